#include "ThreadObject.h"

#include "WaitDispatcher.h"

namespace qn {

void ThreadObject::Started(DWORD threadId) {
  {
    std::lock_guard lock(WaitDispatcher::Mutex());
    m_threadId = threadId;
  }
  WaitDispatcher::NotifyAll();
}

void ThreadObject::Finished(DWORD exitCode) {
  {
    std::lock_guard lock(WaitDispatcher::Mutex());
    m_exitCode = exitCode;
    m_finished = true;
  }
  WaitDispatcher::NotifyAll();
}

DWORD ThreadObject::WaitForId() const {
  std::unique_lock lock(WaitDispatcher::Mutex());
  WaitDispatcher::Condition().wait(lock, [this] { return m_threadId != 0; });
  return m_threadId;
}

DWORD ThreadObject::ExitCode() const {
  std::lock_guard lock(WaitDispatcher::Mutex());
  return m_exitCode;
}

}  // namespace qn
