/*
 * Hands out one process-wide mutex and one condition variable, each built on first use, and wakes
 * every waiter.
 */
#include "WaitDispatcher.h"

#include "Immortal.h"

namespace qn {

qn::Mutex& WaitDispatcher::Mutex() {
  static Immortal<qn::Mutex> mutex;
  return mutex.get();
}

std::condition_variable& WaitDispatcher::Condition() {
  static Immortal<std::condition_variable> condition;
  return condition.get();
}

void WaitDispatcher::NotifyAll() { Condition().notify_all(); }

}  // namespace qn
