#include "WaitDispatcher.h"

#include "Immortal.h"

namespace qn {

std::mutex& WaitDispatcher::Mutex() {
  static Immortal<std::mutex> mutex;
  return mutex.get();
}

std::condition_variable& WaitDispatcher::Condition() {
  static Immortal<std::condition_variable> condition;
  return condition.get();
}

void WaitDispatcher::NotifyAll() { Condition().notify_all(); }

}  // namespace qn
