#include "WaitDispatcher.h"

namespace qn {

std::mutex& WaitDispatcher::Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::condition_variable& WaitDispatcher::Condition() {
  static std::condition_variable condition;
  return condition;
}

void WaitDispatcher::NotifyAll() { Condition().notify_all(); }

}  // namespace qn
