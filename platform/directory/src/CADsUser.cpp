/*
 * Serves one account's attributes over COM from a copy taken at binding. Create fills the object
 * before anyone else can reach it; the getters and Get then answer from that copy under m_mutex,
 * and GetInfo replaces the whole copy with a fresh read of the directory. Name and parent are not
 * stored but cut out of the distinguished name at its first unescaped comma. The setters answer
 * E_NOTIMPL, so nothing here writes to the directory.
 */
#include "CADsUser.h"

#include <cstring>
#include <mutex>

#include "AdsHlp.h"
#include "Directory.h"
#include "DirectoryError.h"
#include "OleAuto.h"
#include "WideString.h"

namespace qn {
namespace {

HRESULT Answer(std::u16string_view text, BSTR* retval) {
  // The caller owns the string answered and frees it with SysFreeString.
  if (retval == nullptr) return E_POINTER;
  *retval = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *retval ? S_OK : E_OUTOFMEMORY;
}

// Where the first relative name of a DN ends: its first comma that is not escaped.
size_t FirstRdnEnd(std::u16string_view dn) {
  // A backslash skips the character after it: in "CN=Doe\, John,CN=Users" the comma after "Doe" is
  // passed over and the one after "John" ends the name. A DN without such a comma is one relative
  // name, and its full length is returned.
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == u'\\')
      ++i;
    else if (dn[i] == u',')
      return i;
  }
  return dn.size();
}

}  // namespace

HRESULT CADsUser::Create(const DirectoryAccount& account, std::u16string adsPath, REFIID riid, void** ppObject) {
  CComObject<CADsUser>* object = nullptr;
  HRESULT hr = CComObject<CADsUser>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  // CreateInstance gives an object without a reference. This one keeps it alive through
  // QueryInterface and destroys it if riid is not supported.
  CComPtr<IUnknown> hold(object->GetUnknown());
  {
    // Not shared yet; held so that every write of the account is under its lock.
    qn::MutexScope lock(object->m_mutex);
    object->m_account = account;
  }
  // Works only while adsPath ends in the account's DN, and must come before adsPath is moved from
  // on the next line.
  object->m_pathPrefix = adsPath.substr(0, adsPath.size() - account.distinguishedName.size());
  object->m_adsPath = std::move(adsPath);
  return hold->QueryInterface(riid, ppObject);
}

STDMETHODIMP CADsUser::get_Name(BSTR* retval) {
  qn::MutexScope lock(m_mutex);
  std::u16string_view dn = m_account.distinguishedName;
  return Answer(dn.substr(0, FirstRdnEnd(dn)), retval);
}

STDMETHODIMP CADsUser::get_Class(BSTR* retval) { return Answer(u"user", retval); }

STDMETHODIMP CADsUser::get_GUID(BSTR* retval) {
  if (retval) *retval = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CADsUser::get_ADsPath(BSTR* retval) {
  qn::MutexScope lock(m_mutex);
  return Answer(m_adsPath, retval);
}

STDMETHODIMP CADsUser::get_Parent(BSTR* retval) {
  qn::MutexScope lock(m_mutex);
  std::u16string_view dn = m_account.distinguishedName;
  size_t end = FirstRdnEnd(dn);
  return Answer(m_pathPrefix + std::u16string(end < dn.size() ? dn.substr(end + 1) : std::u16string_view()), retval);
}

STDMETHODIMP CADsUser::get_Schema(BSTR* retval) { return Answer(u"LDAP://schema/user", retval); }

STDMETHODIMP CADsUser::GetInfo() {
  return ComGuard([&]() -> HRESULT {
    qn::MutexScope lock(m_mutex);
    std::optional<DirectoryAccount> fresh;
    try {
      // The lock is held across the database read, so getters of this object wait until it is
      // done.
      fresh = Directory::Open().FindByDistinguishedName(m_account.distinguishedName);
    } catch (const DirectoryError&) {
      return HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN);
    }
    // On this and the failure above, the old attributes stay in place and can still be read.
    if (!fresh) return HRESULT_FROM_WIN32(ERROR_DS_NO_SUCH_OBJECT);
    m_account = std::move(*fresh);
    return S_OK;
  });
}

STDMETHODIMP CADsUser::SetInfo() { return E_NOTIMPL; }

STDMETHODIMP CADsUser::Get(BSTR bstrName, VARIANT* pvProp) {
  if (pvProp == nullptr) return E_POINTER;
  // Done before any failure below, so the caller can clear the variant whatever the result.
  VariantInit(pvProp);
  if (bstrName == nullptr) return E_ADS_PROPERTY_NOT_FOUND;
  return ComGuard([&]() -> HRESULT {
    qn::MutexScope lock(m_mutex);
    // The length comes from the BSTR itself, not from a terminating NUL.
    std::u16string_view name(bstrName, SysStringLen(bstrName));
    if (EqualsIgnoreCase(name, u"objectSid")) {
      // The SID goes out as a byte array counted from 0, a copy that the caller's VariantClear
      // frees.
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(m_account.objectSid.size()));
      if (array == nullptr) return E_OUTOFMEMORY;
      void* data = nullptr;
      SafeArrayAccessData(array, &data);
      std::memcpy(data, m_account.objectSid.data(), m_account.objectSid.size());
      SafeArrayUnaccessData(array);
      pvProp->vt = VT_ARRAY | VT_UI1;
      pvProp->parray = array;
      return S_OK;
    }
    const std::u16string* text = nullptr;
    std::u16string cn;
    if (EqualsIgnoreCase(name, u"mail"))
      text = &m_account.mail;
    else if (EqualsIgnoreCase(name, u"sAMAccountName"))
      text = &m_account.samAccountName;
    else if (EqualsIgnoreCase(name, u"displayName"))
      text = &m_account.displayName;
    else if (EqualsIgnoreCase(name, u"userPrincipalName"))
      text = &m_account.userPrincipalName;
    else if (EqualsIgnoreCase(name, u"distinguishedName"))
      text = &m_account.distinguishedName;
    // An attribute the account has no value of is not there, as in the directory.
    if (text == nullptr || text->empty()) return E_ADS_PROPERTY_NOT_FOUND;
    // The type is set only once the string exists; after a failed allocation the variant is still
    // VT_EMPTY.
    pvProp->bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    if (pvProp->bstrVal == nullptr) return E_OUTOFMEMORY;
    pvProp->vt = VT_BSTR;
    return S_OK;
  });
}

// The directory is read-only through its objects: accounts are managed with Directory.
STDMETHODIMP CADsUser::Put(BSTR, VARIANT) { return E_NOTIMPL; }

STDMETHODIMP CADsUser::GetEx(BSTR, VARIANT* pvProp) {
  if (pvProp) VariantInit(pvProp);
  return E_NOTIMPL;
}

STDMETHODIMP CADsUser::PutEx(LONG, BSTR, VARIANT) { return E_NOTIMPL; }

STDMETHODIMP CADsUser::GetInfoEx(VARIANT, LONG) { return GetInfo(); }

}  // namespace qn
