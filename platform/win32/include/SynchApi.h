// Critical sections, events, waits and Sleep with Windows semantics.
#pragma once

#include <pthread.h>

#include "Win32Types.h"

// A recursive lock: the owning thread may enter again and leaves as often.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Events: manual reset (stays signalled until ResetEvent) or auto reset (one
// satisfied wait consumes the signal). Named events are not supported
// (lpName must be null: ERROR_NOT_SUPPORTED otherwise).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Waits on events, threads and every other waitable handle of the process.
// Answers WAIT_OBJECT_0 + i, WAIT_TIMEOUT, or WAIT_FAILED with GetLastError
// ERROR_INVALID_HANDLE (a handle that is not open or cannot be waited on) or
// ERROR_INVALID_PARAMETER (no handles, more than MAXIMUM_WAIT_OBJECTS, or one
// handle twice in a wait for all). A wait for all consumes the auto-reset
// signals only when every object is signalled at once.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

void Sleep(DWORD dwMilliseconds);
