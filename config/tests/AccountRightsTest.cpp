// The account's SID from its directory object: taken as the directory hands
// it, and refused before a byte is copied when the attribute is malformed.
#include <functional>

#include "AccountRights.h"
#include "AdsHlp.h"
#include "Atl.h"
#include "CAtlException.h"
#include "ConfigFixture.h"
#include "Directory.h"
#include "OleAuto.h"

namespace {

// A directory object whose "objectSid" is whatever the test makes of it.
class CFakeUser : public CComObjectRootEx<CComMultiThreadModel>, public IADsUser {
 public:
  // Queries for the base interfaces IADs and IDispatch succeed as well, each answered by the same
  // object.
  BEGIN_COM_MAP(CFakeUser)
    COM_INTERFACE_ENTRY(IADsUser)
    COM_INTERFACE_ENTRY(IADs)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  std::function<HRESULT(VARIANT*)> objectSid;

  // The attribute name is ignored, so each Get receives the test's answer. The other methods
  // refuse, which leaves Get as the one way to obtain a SID from this object.
  STDMETHODIMP Get(BSTR, VARIANT* value) override { return objectSid(value); }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP get_Name(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_Class(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_GUID(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_ADsPath(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_Parent(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_Schema(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInfo() override { return E_NOTIMPL; }
  STDMETHODIMP SetInfo() override { return E_NOTIMPL; }
  STDMETHODIMP Put(BSTR, VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP GetEx(BSTR, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP PutEx(LONG, BSTR, VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP GetInfoEx(VARIANT, LONG) override { return E_NOTIMPL; }
};

// Turns a thrown COM error into its HRESULT so that the tests can compare codes. The assignment
// happens only after GetObjectSid has returned, so `sid` keeps its old content when the call
// throws.
HRESULT SidOf(CComPtr<IADsUser> user, std::vector<BYTE>& sid) {
  return qn::ComGuard([&] { sid = GetObjectSid(std::move(user)); });
}

// An array answer of the given element type holding the bytes.
std::function<HRESULT(VARIANT*)> Bytes(std::vector<BYTE> bytes, VARTYPE element = VT_UI1) {
  // The bytes are captured by copy, since the answer is given long after the arguments of Bytes
  // are gone.
  return [bytes, element](VARIANT* value) {
    // Elements are counted, not bytes: the 16 bytes of DomainSid(2, 2) become 16 elements of
    // VT_UI1 but 4 of VT_I4, holding the same memory content.
    const ULONG count = static_cast<ULONG>(element == VT_UI1 ? bytes.size() : bytes.size() / 4);
    SAFEARRAY* array = SafeArrayCreateVector(element, 0, count);
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::copy(bytes.begin(), bytes.begin() + (element == VT_UI1 ? count : count * 4), static_cast<BYTE*>(data));
    SafeArrayUnaccessData(array);
    // The array now belongs to the VARIANT, and whoever receives it has to clear it.
    value->vt = VT_ARRAY | element;
    value->parray = array;
    return S_OK;
  };
}

// Revision 1, the given count, authority 5, then the given number of sub-authorities.
std::vector<BYTE> DomainSid(BYTE count, size_t subAuthorities) {
  // The count byte and the real number of sub-authorities are separate so that a test can make
  // them disagree. The length is 8 + 4 for each sub-authority, so DomainSid(5, 5) has 28 bytes and
  // DomainSid(5, 4) has 24 while claiming 28.
  std::vector<BYTE> sid = {1, count, 0, 0, 0, 0, 0, 5};
  for (size_t i = 0; i < subAuthorities; ++i) sid.insert(sid.end(), {BYTE(21 + i), 0, 0, 0});
  return sid;
}

using AccountSid = ConfigFixture;

TEST_F(AccountSid, IsTheDirectorysObjectSid) {
  const qn::DirectoryAccount account = qn::Directory::Open().AddAccount({.samAccountName = u"svc-tarvel"}, u"Secret#1");
  CComPtr<IADsUser> user;
  const std::u16string path = u"LDAP://" + account.distinguishedName;
  ASSERT_EQ(ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_SECURE_AUTHENTICATION, IID_IADsUser,
                          reinterpret_cast<void**>(&user)),
            S_OK);
  std::vector<BYTE> sid;
  ASSERT_EQ(SidOf(user, sid), S_OK);
  EXPECT_EQ(sid, account.objectSid);
  // A null object is reported as an error code like the other failures, and not dereferenced.
  EXPECT_EQ(SidOf(nullptr, sid), E_POINTER);
}

TEST_F(AccountSid, MalformedValuesAreRefused) {
  // Each malformed SID aims at one rule. DomainSid(16, 16) has the 72 bytes its count calls for,
  // so only the limit of 15 can refuse it; the revision 2 value has the right length for a count
  // of 0; and the array of longs holds a well-formed SID in the wrong element type. The
  // directory's own failure must come through unchanged.
  const struct {
    const char* what;
    std::function<HRESULT(VARIANT*)> objectSid;
    HRESULT hr;
  } cases[] = {
      {"a well-formed SID", Bytes(DomainSid(5, 5)), S_OK},
      {"no sub-authority", Bytes(DomainSid(0, 0)), S_OK},
      {"shorter than 8 bytes", Bytes({1, 1, 0, 0, 0}), E_INVALIDARG},
      {"empty", Bytes({}), E_INVALIDARG},
      {"count above 15", Bytes(DomainSid(16, 16)), E_INVALIDARG},
      {"count above the bytes", Bytes(DomainSid(5, 4)), E_INVALIDARG},
      {"bytes beyond the count", Bytes(DomainSid(4, 5)), E_INVALIDARG},
      {"revision 2", Bytes({2, 0, 0, 0, 0, 0, 0, 5}), E_INVALIDARG},
      {"an array of longs", Bytes(DomainSid(2, 2), VT_I4), E_INVALIDARG},
      {"a number",
       [](VARIANT* value) {
         // There is no array behind a VT_I4, so reading the union as one would follow a stray
         // pointer; the type has to be tested first.
         value->vt = VT_I4;
         value->lVal = 0x0501;
         return S_OK;
       },
       E_INVALIDARG},
      {"the directory fails", [](VARIANT*) { return E_ADS_PROPERTY_NOT_FOUND; }, E_ADS_PROPERTY_NOT_FOUND},
  };
  for (const auto& c : cases) {
    CComObject<CFakeUser>* fake = nullptr;
    ASSERT_EQ(CComObject<CFakeUser>::CreateInstance(&fake), S_OK);
    // CreateInstance returns an object with a reference count of zero. This pointer takes the
    // first reference and deletes the object at the end of the round, so `fake` is valid only
    // while `user` lives.
    CComPtr<IADsUser> user(fake);
    fake->objectSid = c.objectSid;
    // The marker byte shows whether a refused value has touched the output: after a failure it
    // must still be the only content.
    std::vector<BYTE> sid = {0xEE};
    EXPECT_EQ(SidOf(user, sid), c.hr) << c.what;
    if (FAILED(c.hr)) {
      EXPECT_EQ(sid, std::vector<BYTE>{0xEE}) << c.what;
    }
  }
}

}  // namespace
