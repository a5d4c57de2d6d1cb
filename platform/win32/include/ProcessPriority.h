// The calling process's priority class (SetPriorityClass, GetPriorityClass).
//
// Linux has no priority for a whole process: a class is a nice value given
// to every thread of the process, and threads started later inherit it from
// the thread that starts them:
//
//   IDLE_PRIORITY_CLASS          19
//   BELOW_NORMAL_PRIORITY_CLASS  10
//   NORMAL_PRIORITY_CLASS         0
//   ABOVE_NORMAL_PRIORITY_CLASS  -5
//   HIGH_PRIORITY_CLASS         -10
//
// REALTIME_PRIORITY_CLASS is taken as HIGH, as Windows does for a process
// without the privilege to raise itself that far.
#pragma once

#include "Win32Types.h"

constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;

// The pseudo handle of the calling process; closing it does nothing.
HANDLE GetCurrentProcess();

// Only the calling process is supported: any handle other than
// GetCurrentProcess() fails with ERROR_INVALID_HANDLE; a class not listed
// above with ERROR_INVALID_PARAMETER. When the kernel refuses to raise the
// threads (lowering a nice value needs CAP_SYS_NICE), the class is still
// recorded and answered and the threads keep what they had.
BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);
// The class last set (NORMAL_PRIORITY_CLASS at first); 0 with
// ERROR_INVALID_HANDLE for another handle.
DWORD GetPriorityClass(HANDLE hProcess);

namespace qn {

// The nice value that a priority class gives; false for an unknown class.
bool NiceOfPriorityClass(DWORD priorityClass, int& nice);

}  // namespace qn
