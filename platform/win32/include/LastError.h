// The calling thread's last-error code.
#pragma once

#include "Win32Types.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
