#include "EventObject.h"

#include "WaitDispatcher.h"

namespace qn {

void EventObject::Set() {
  {
    std::lock_guard lock(WaitDispatcher::Mutex());
    m_signaled = true;
  }
  WaitDispatcher::NotifyAll();
}

void EventObject::Reset() {
  std::lock_guard lock(WaitDispatcher::Mutex());
  m_signaled = false;
}

}  // namespace qn
