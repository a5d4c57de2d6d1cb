/*
 * Implements the two text properties of an account object. Three accessors go through shared
 * helpers that are handed the object's lock, while the password setter locks for itself because it
 * overwrites the old text before replacing it.
 */
#include "CTVServiceAccount.h"

#include <algorithm>

#include "CMTLockScope.h"
#include "TextAccess.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVServiceAccount, CTVServiceAccount)

CTVServiceAccount::~CTVServiceAccount() {
  // The password does not outlive the object in freed memory.
  std::fill(Password.begin(), Password.end(), u'\0');
}

STDMETHODIMP CTVServiceAccount::get_Account(BSTR* pVal) { return GetLockedText(ObjectLock, Account, pVal); }
STDMETHODIMP CTVServiceAccount::put_Account(BSTR newVal) { return PutLockedText(ObjectLock, Account, newVal); }
STDMETHODIMP CTVServiceAccount::get_Password(BSTR* pVal) { return GetLockedText(ObjectLock, Password, pVal); }
STDMETHODIMP CTVServiceAccount::put_Password(BSTR newVal) {
  return qn::ComGuard([&] {
    // Built before the lock is taken, so a failed allocation leaves the old password in place.
    std::u16string text = TextUpToNul(newVal);
    CMTLockScope scope(ObjectLock);
    std::fill(Password.begin(), Password.end(), u'\0');
    // Swapping allocates nothing, so no step can fail once the old text has been overwritten.
    Password.swap(text);
  });
}
