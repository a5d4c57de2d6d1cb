/*
 * Maps critical sections to pthread mutexes, and events and waits to kernel objects that share one
 * mutex and one condition. A wait resolves its handles first, then tests the objects under that
 * mutex and sleeps until something is signalled. Testing and consuming happen under the same lock,
 * so two waiters can't take one signal.
 */
#include "SynchApi.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "EventObject.h"
#include "HandleTable.h"
#include "LastError.h"
#include "WaitDispatcher.h"

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owner of a critical section may enter it again, which would deadlock on a default mutex.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->mutex) == 0; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  if (lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Callers of CreateEventW may test for ERROR_ALREADY_EXISTS after success, so an older error
  // must not remain.
  SetLastError(ERROR_SUCCESS);
  return qn::HandleTable::Instance().Insert(
      std::make_shared<qn::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

namespace {
std::shared_ptr<qn::EventObject> LookupEvent(HANDLE h) {
  auto event = qn::HandleTable::Instance().LookupAs<qn::EventObject>(h);
  if (!event) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}
}  // namespace

BOOL SetEvent(HANDLE hEvent) {
  auto event = LookupEvent(hEvent);
  if (!event) return FALSE;
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = LookupEvent(hEvent);
  if (!event) return FALSE;
  event->Reset();
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Holding the objects themselves keeps them alive if another thread closes a handle during the
  // wait.
  std::vector<std::shared_ptr<qn::KernelObject>> objects;
  objects.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = qn::HandleTable::Instance().Lookup(lpHandles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Compares objects, not handle values, so two handles to one object count as a duplicate.
    // Waiting for all would otherwise consume one signal twice.
    if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }

  // Fixed once, so that wake-ups meant for other objects do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
  qn::MutexScope lock(qn::WaitDispatcher::Mutex());
  for (;;) {
    if (bWaitAll) {
      bool all = true;
      for (const auto& o : objects) all = all && o->IsSignaled();
      if (all) {
        // Nothing is consumed until all are signalled; a partial set stays available to other
        // waiters.
        for (auto& o : objects) o->Consume();
        return WAIT_OBJECT_0;
      }
    } else {
      // When several are signalled the lowest index wins, and only that object is consumed.
      for (DWORD i = 0; i < nCount; ++i) {
        if (objects[i]->IsSignaled()) {
          objects[i]->Consume();
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    if (dwMilliseconds == INFINITE) {
      // The condition serves every object, so a wake-up proves nothing and the loop tests again.
      lock.Wait(qn::WaitDispatcher::Condition());
    } else if (lock.WaitUntil(qn::WaitDispatcher::Condition(), deadline) == std::cv_status::timeout) {
      // One last look: a signal may have come with the time-out.
      dwMilliseconds = 0;
    }
  }
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
