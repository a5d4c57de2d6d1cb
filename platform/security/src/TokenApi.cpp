/*
 * Win32 calls that put a token's identity on the calling thread, take it off again and report the
 * user name the thread acts as; the state itself lives in qn::ThreadIdentity.
 */
#include "TokenApi.h"

#include <string>

#include "AccessToken.h"
#include "HandleTable.h"
#include "LastError.h"

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
  auto token = qn::HandleTable::Instance().LookupAs<qn::AccessToken>(hToken);
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  qn::ThreadIdentity::Impersonate(token->Identity());
  return TRUE;
}

BOOL RevertToSelf() {
  qn::ThreadIdentity::Revert();
  return TRUE;
}

BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  if (pcbBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string account = qn::ThreadIdentity::Current().Account();
  std::u16string user = account.substr(account.find(u'\\') + 1);  // npos + 1 is 0: no domain
  // Counts the NUL, and is reported on success as well as on a short buffer: TARVEL\svc gives svc,
  // so 4.
  DWORD needed = static_cast<DWORD>(user.size() + 1);
  if (lpBuffer == nullptr || *pcbBuffer < needed) {
    *pcbBuffer = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  user.copy(lpBuffer, user.size());
  lpBuffer[user.size()] = u'\0';
  *pcbBuffer = needed;
  return TRUE;
}
