#include "ThreadObject.h"

#include "WaitDispatcher.h"

namespace qn {

void ThreadObject::Started(DWORD threadId) {
  {
    std::lock_guard lock(WaitDispatcher::Mutex());
    threadId_ = threadId;
  }
  WaitDispatcher::NotifyAll();
}

void ThreadObject::Finished(DWORD exitCode) {
  {
    std::lock_guard lock(WaitDispatcher::Mutex());
    exitCode_ = exitCode;
    finished_ = true;
  }
  WaitDispatcher::NotifyAll();
}

DWORD ThreadObject::WaitForId() const {
  std::unique_lock lock(WaitDispatcher::Mutex());
  WaitDispatcher::Condition().wait(lock, [this] { return threadId_ != 0; });
  return threadId_;
}

DWORD ThreadObject::ExitCode() const {
  std::lock_guard lock(WaitDispatcher::Mutex());
  return exitCode_;
}

}  // namespace qn
