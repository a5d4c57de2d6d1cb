/*
 * Publishes a thread's id and exit code under the dispatcher's mutex, then wakes the waiters,
 * WaitForId among them; exit code and finished flag change under one lock, so no reader sees them
 * half updated.
 */
#include "ThreadObject.h"

#include "WaitDispatcher.h"

namespace qn {

void ThreadObject::Started(DWORD threadId) {
  {
    MutexScope lock(WaitDispatcher::Mutex());
    m_threadId = threadId;
  }
  WaitDispatcher::NotifyAll();
}

void ThreadObject::Finished(DWORD exitCode) {
  {
    MutexScope lock(WaitDispatcher::Mutex());
    m_exitCode = exitCode;
    m_finished = true;
  }
  WaitDispatcher::NotifyAll();
}

DWORD ThreadObject::WaitForId() const {
  MutexScope lock(WaitDispatcher::Mutex());
  while (m_threadId == 0) lock.Wait(WaitDispatcher::Condition());
  return m_threadId;
}

DWORD ThreadObject::ExitCode() const {
  MutexScope lock(WaitDispatcher::Mutex());
  return m_exitCode;
}

}  // namespace qn
