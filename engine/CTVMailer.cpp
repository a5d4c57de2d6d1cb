/*
 * Send takes the options one property at a time, writes them as named fields of a new CDO
 * configuration, commits those, then ties the configuration to a new message and sends it. The
 * helpers above it report failure by throwing, through qn::Check or AtlThrow, which is why Send
 * runs its whole body inside qn::ComGuard. Only the options object outlives a call; FinalConstruct
 * creates it.
 */
#include "CTVMailer.h"

#include <cstring>
#include <string>

#include "CDO.h"
#include "EngineRoutines.h"
#include "MsFormat.h"
#include "NamingApi.h"
#include "StringTable.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVMailer, CTVMailer)

namespace {

constexpr UINT IDS_MAIL_SENDER = 210;
constexpr char16_t kFieldNamespace[] = u"http://schemas.microsoft.com/cdo/configuration/";

// "Quenmar Tarvel" at this computer's DNS name; a computer without one sends
// as localhost so that the sender is still an address.
std::u16string SenderAddress() {
  std::u16string format = qn::LoadModuleString(IDS_MAIL_SENDER);
  if (format.empty()) AtlThrow(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  OLECHAR name[256];
  // Goes in as the room in characters and comes back, on success, as the length without the
  // terminator, so assign can use it unchanged.
  DWORD size = 256;
  std::u16string host = u"localhost";
  if (GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size) && size > 0) host.assign(name, size);
  return qn::MsFormat(format, host);
}

void PutField(Fields* fields, const char16_t* segment, const VARIANT& value) {
  CComBSTR name(std::u16string_view(std::u16string(kFieldNamespace) + segment));
  if (!name) AtlThrow(E_OUTOFMEMORY);
  CComPtr<Field> field;
  qn::Check(fields->get_Item(CComVariant(name), &field));
  if (!field) AtlThrow(E_POINTER);
  qn::Check(field->put_Value(value));
}

// The password's copy is wiped before its memory goes back to the heap.
class ScrubbedBSTR {
 public:
  ~ScrubbedBSTR() {
    // The byte length is read from the BSTR's own prefix, so this must come before the free;
    // embedded nulls are covered too.
    if (m_str) std::memset(m_str, 0, ::SysStringByteLen(m_str));
    ::SysFreeString(m_str);
  }
  // Hands out the bare slot without freeing what it holds, so fill an instance only once.
  BSTR* operator&() { return &m_str; }
  operator BSTR() const { return m_str; }

 private:
  BSTR m_str = nullptr;
};

template <class I>
CComPtr<I> CreateCdoObject(REFCLSID clsid) {
  CComPtr<IUnknown> unknown;
  qn::Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  qn::Check(OleRun(unknown));
  // A missing interface shows at the object's first use.
  CComPtr<I> object;
  // The result is not checked here: on failure the caller gets a null pointer, and Send tests both
  // of its objects for that.
  unknown->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&object));
  return object;
}

}  // namespace

HRESULT CTVMailer::FinalConstruct() {
  HRESULT hr = CreateEngineObject(CLSID_TVMailerOptions, &Options);
  if (FAILED(hr)) Options.Release();
  return hr;
}

void CTVMailer::FinalRelease() { Options.Release(); }

STDMETHODIMP CTVMailer::get_Options(ITVMailerOptions** pVal) {
  if (!pVal) return E_POINTER;
  // The caller gets the live object, not a copy: a setting changed through it applies to the next
  // Send.
  return Options.CopyTo(pVal);
}

STDMETHODIMP CTVMailer::Send(BSTR bszTo, BSTR bszSubject, BSTR bszBody) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!Options) return E_POINTER;
    CComPtr<IMessage> message = CreateCdoObject<IMessage>(CLSID_Message);
    CComPtr<IConfiguration> configuration = CreateCdoObject<IConfiguration>(CLSID_Configuration);
    if (!configuration) return E_POINTER;
    CComPtr<Fields> fields;
    qn::Check(configuration->get_Fields(&fields));
    if (!fields) return E_POINTER;

    CComBSTR server;
    qn::Check(Options->get_Server(&server));
    PutField(fields, u"smtpserver", CComVariant(server));
    // The administrator's port reaches the connection; 0 means the standard one.
    USHORT port = 0;
    qn::Check(Options->get_Port(&port));
    if (port != 0) PutField(fields, u"smtpserverport", CComVariant(static_cast<LONG>(port)));
    LONG timeout = 0;
    qn::Check(Options->get_Timeout(&timeout));
    PutField(fields, u"smtpconnectiontimeout", CComVariant(timeout));
    CComBSTR user;
    qn::Check(Options->get_User(&user));
    PutField(fields, u"sendusername", CComVariant(user));
    {
      ScrubbedBSTR password;
      qn::Check(Options->get_Password(&password));
      // A plain VARIANT, because CComVariant would make its own copy of the password and free it
      // without wiping. Ownership stays with the ScrubbedBSTR, which ends with this block.
      VARIANT value;
      value.vt = VT_BSTR;
      value.bstrVal = password;  // lent to the field, which copies it
      PutField(fields, u"sendpassword", value);
    }
    MailerAuthenticationMethod method = NoAuth;
    qn::Check(Options->get_AuthenticationMethod(&method));
    // CDO's codes: 2 is NTLM, 1 is basic, 0 is anonymous. CredAuth thus gives 1, and a value
    // outside the two named ones falls back to 0.
    const LONG authenticate = method == WinAuth ? 2 : method == CredAuth ? 1 : 0;
    PutField(fields, u"smtpauthenticate", CComVariant(authenticate, VT_INT));
    VARIANT_BOOL useSsl = VARIANT_FALSE;
    qn::Check(Options->get_UseSSL(&useSsl));
    // Only exactly VARIANT_TRUE (-1) turns SSL on; a caller's 1 would end up as 0.
    PutField(fields, u"smtpusessl", CComVariant(static_cast<SHORT>(useSsl == VARIANT_TRUE ? -1 : 0)));
    // Field changes take effect in the configuration only with Update, so it must follow the last
    // PutField and precede the message's use of it.
    qn::Check(fields->Update());

    if (!message) return E_POINTER;
    qn::Check(message->putref_Configuration(configuration));
    qn::Check(message->put_Subject(bszSubject));
    qn::Check(message->put_TextBody(bszBody));
    const std::u16string senderText = SenderAddress();
    CComBSTR sender{std::u16string_view(senderText)};
    if (!sender) return E_OUTOFMEMORY;
    qn::Check(message->put_From(sender));
    qn::Check(message->put_To(bszTo));
    return message->Send();
  });
}
