// Threads, process and thread ids and the tick counts.
#pragma once

#include "Win32Types.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// Starts lpStartAddress(lpParameter) on a new thread and answers a waitable
// handle that is signalled when the routine returns; its value is the exit
// code. dwStackSize 0 takes the default size. Only creation flag 0 is supported
// (ERROR_INVALID_PARAMETER otherwise). Closing the handle does not stop the thread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetThreadId(HANDLE Thread);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Milliseconds since the system started (GetTickCount wraps after 49.7 days).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
