// The calling thread's identity as Windows' calls see it.
#pragma once

#include "Win32Types.h"

// The calling thread acts as the token's user until RevertToSelf
// (ERROR_INVALID_HANDLE when hToken is not a logon token).
BOOL ImpersonateLoggedOnUser(HANDLE hToken);
// Ends the calling thread's impersonation (also when there is none).
BOOL RevertToSelf();

// The user name (without domain) of the identity the thread acts under.
// *pcbBuffer is in characters and counts the NUL, before and after; a buffer
// too small fails with ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
