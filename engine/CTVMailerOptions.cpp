/*
 * Holds the mail settings behind property calls, each handing the object's one lock and a single
 * field to a shared access helper. No lock spans two calls, so a reader of several settings can
 * meet a change made in between. FinalConstruct fills in the server and user through the same
 * setters that callers use; the other defaults come from the field initialisers.
 */
#include "CTVMailerOptions.h"

#include "NamingApi.h"
#include "PropertyAccess.h"
#include "TextAccess.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVMailerOptions, CTVMailerOptions)

// The defaults that depend on the machine: this computer as the server and
// the process's own account as the user. A name that cannot be read stays empty.
HRESULT CTVMailerOptions::FinalConstruct() {
  // One buffer serves both names; the first is copied into a BSTR before the second call
  // overwrites it.
  OLECHAR name[260];
  DWORD size = 260;
  if (GetComputerNameExW(ComputerNameNetBIOS, name, &size)) put_Server(CComBSTR(std::u16string_view(name, size)));
  ULONG userSize = 260;
  if (GetUserNameExW(NameSamCompatible, name, &userSize)) put_User(CComBSTR(std::u16string_view(name, userSize)));
  // Neither lookup can fail the creation; the object then simply starts with an empty setting.
  return S_OK;
}

STDMETHODIMP CTVMailerOptions::get_Server(BSTR* pVal) { return GetLockedText(ObjectLock, Server, pVal); }
STDMETHODIMP CTVMailerOptions::put_Server(BSTR newVal) { return PutLockedText(ObjectLock, Server, newVal); }
STDMETHODIMP CTVMailerOptions::get_UseSSL(VARIANT_BOOL* pVal) { return GetLockedBool(ObjectLock, UseSSL, pVal); }
STDMETHODIMP CTVMailerOptions::put_UseSSL(VARIANT_BOOL newVal) { return PutLockedBool(ObjectLock, UseSSL, newVal); }
STDMETHODIMP CTVMailerOptions::get_Port(USHORT* pVal) { return GetLocked(ObjectLock, Port, pVal); }
STDMETHODIMP CTVMailerOptions::put_Port(USHORT newVal) { return PutLocked(ObjectLock, Port, newVal); }
STDMETHODIMP CTVMailerOptions::get_AuthenticationMethod(MailerAuthenticationMethod* pVal) {
  return GetLocked(ObjectLock, AuthenticationMethod, pVal);
}
STDMETHODIMP CTVMailerOptions::put_AuthenticationMethod(MailerAuthenticationMethod newVal) {
  return PutLocked(ObjectLock, AuthenticationMethod, newVal);
}
STDMETHODIMP CTVMailerOptions::get_User(BSTR* pVal) { return GetLockedText(ObjectLock, User, pVal); }
STDMETHODIMP CTVMailerOptions::put_User(BSTR newVal) { return PutLockedText(ObjectLock, User, newVal); }
// The password goes out as readable text in a BSTR that the caller must free; CTVMailer::Send
// receives it in a wrapper that wipes it first.
STDMETHODIMP CTVMailerOptions::get_Password(BSTR* pVal) { return GetLockedText(ObjectLock, Password, pVal); }
STDMETHODIMP CTVMailerOptions::put_Password(BSTR newVal) { return PutLockedText(ObjectLock, Password, newVal); }
STDMETHODIMP CTVMailerOptions::get_Timeout(LONG* pVal) { return GetLocked(ObjectLock, Timeout, pVal); }
STDMETHODIMP CTVMailerOptions::put_Timeout(LONG newVal) { return PutLocked(ObjectLock, Timeout, newVal); }
