/*
 * Changes an event's flag under the dispatcher's mutex; setting it also notifies the dispatcher,
 * after unlocking.
 */
#include "EventObject.h"

#include "WaitDispatcher.h"

namespace qn {

void EventObject::Set() {
  {
    MutexScope lock(WaitDispatcher::Mutex());
    m_signaled = true;
  }
  WaitDispatcher::NotifyAll();
}

void EventObject::Reset() {
  MutexScope lock(WaitDispatcher::Mutex());
  m_signaled = false;
}

}  // namespace qn
