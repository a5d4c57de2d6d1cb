// What a BOOL call left as the thread's last-error code, ERROR_SUCCESS when it
// succeeded: one value for a test to compare with the code it expects.
#pragma once

#include "LastError.h"

inline DWORD LastErrorOf(BOOL ok) { return ok ? ERROR_SUCCESS : GetLastError(); }
