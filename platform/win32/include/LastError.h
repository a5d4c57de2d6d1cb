// The calling thread's last-error code.
#pragma once

#include "Win32Types.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

namespace qn {

// How a failing call of these libraries ends: it sets the thread's last-error
// code and gives back its failure value (FALSE unless another is given).
template <typename T = BOOL>
T FailWith(DWORD error, T result = FALSE) {
  SetLastError(error);
  return result;
}

}  // namespace qn
