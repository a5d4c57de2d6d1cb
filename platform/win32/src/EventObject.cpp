#include "EventObject.h"

#include "WaitDispatcher.h"

namespace qn {

void EventObject::Set() {
  {
    std::lock_guard lock(WaitDispatcher::Mutex());
    signaled_ = true;
  }
  WaitDispatcher::NotifyAll();
}

void EventObject::Reset() {
  std::lock_guard lock(WaitDispatcher::Mutex());
  signaled_ = false;
}

}  // namespace qn
