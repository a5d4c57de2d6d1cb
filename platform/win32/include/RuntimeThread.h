// The run-time library's thread start (_beginthreadex).
#pragma once

#include <cstdint>

#include "Win32Types.h"

// Starts start_address(arglist) on a new thread and answers its handle (close
// it with CloseHandle; it is signalled when the routine returns), or 0 with
// errno EAGAIN and the last error set when the thread cannot be started.
// Only initflag 0 is supported (EINVAL otherwise).
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr);

namespace qn {

// Tests: after `allowed` more starts, _beginthreadex refuses to start threads,
// as a system without room for another thread does, until
// AllowRuntimeThreadStarts. Only _beginthreadex is affected.
void RefuseRuntimeThreadStartsAfter(unsigned allowed);
void AllowRuntimeThreadStarts();

}  // namespace qn
