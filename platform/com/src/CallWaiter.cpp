#include "CallWaiter.h"

namespace qn {

CallWaiter& CallWaiter::ForThisThread() {
  // Connections post only while the thread is registered as waiting.
  thread_local CallWaiter waiter;
  return waiter;
}

void CallWaiter::Post(CallEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  ready_.notify_one();
}

CallEvent CallWaiter::Wait() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !events_.empty(); });
  CallEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace qn
