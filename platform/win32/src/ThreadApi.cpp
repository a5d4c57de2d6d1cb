/*
 * Runs Win32 threads on detached pthreads and answers questions about thread ids and tick counts.
 * CreateThread hands a heap block to ThreadMain, which publishes the id, runs the routine and
 * records its exit code in a ThreadObject shared with the handle table. Handles are looked up
 * there, so the object can outlive the thread itself.
 */
#include "ThreadApi.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "HandleTable.h"
#include "LastError.h"
#include "ThreadObject.h"

namespace {

struct StartBlock {
  std::shared_ptr<qn::ThreadObject> thread;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

void* ThreadMain(void* arg) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  block->thread->Started(GetCurrentThreadId());
  const DWORD exitCode = block->routine(block->parameter);
  block->thread->Finished(exitCode);
  return nullptr;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  // Creation flags, a suspended start among them, are refused and not ignored.
  if (!lpStartAddress || dwCreationFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<qn::ThreadObject>();
  auto block = std::make_unique<StartBlock>(StartBlock{thread, lpStartAddress, lpParameter});

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, so small requests are raised
  // to it.
  if (dwStackSize != 0) pthread_attr_setstacksize(&attr, std::max<SIZE_T>(dwStackSize, PTHREAD_STACK_MIN));
  pthread_t id;
  // The block stays owned here during the call, so a failed start frees it on return.
  const int rc = pthread_create(&id, &attr, ThreadMain, block.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The thread may already have deleted the block; release() only forgets the pointer and does not
  // touch the memory.
  block.release();  // owned by the new thread now
  if (lpThreadId) *lpThreadId = thread->WaitForId();
  return qn::HandleTable::Instance().Insert(thread);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = qn::HandleTable::Instance().LookupAs<qn::ThreadObject>(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

DWORD GetThreadId(HANDLE Thread) {
  auto thread = qn::HandleTable::Instance().LookupAs<qn::ThreadObject>(Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return thread->WaitForId();
}

DWORD GetCurrentThreadId() {
  // Kept per thread, so the system call is made once in each.
  thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

ULONGLONG GetTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000;
}

// Keeps the low 32 bits, so the count wraps to zero after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
