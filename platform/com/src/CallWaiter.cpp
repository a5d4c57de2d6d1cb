#include "CallWaiter.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace qn {

namespace {

// The thread's waiter lives as long as the thread's other objects; a call made
// after they are gone (from a static object's destructor at exit) gets one
// that is never freed rather than a destroyed one.
thread_local CallWaiter* t_waiter = nullptr;
thread_local bool t_ownerGone = false;

struct WaiterOwner {
  std::unique_ptr<CallWaiter> waiter;
  ~WaiterOwner() {
    t_waiter = nullptr;
    t_ownerGone = true;
  }
};
thread_local WaiterOwner t_owner;

}  // namespace

CallWaiter* CallWaiter::ForThisThread() {
  // Connections post only while the thread is registered as waiting.
  if (t_waiter == nullptr) {
    auto waiter = std::make_unique<CallWaiter>();
    if (!waiter->Valid()) return nullptr;
    t_waiter = waiter.get();
    if (t_ownerGone)
      (void)waiter.release();
    else
      t_owner.waiter = std::move(waiter);
  }
  return t_waiter;
}

CallWaiter::CallWaiter() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CallWaiter::~CallWaiter() {
  if (m_fd >= 0) close(m_fd);
}

void CallWaiter::Post(CallEvent event) {
  {
    qn::MutexScope lock(m_mutex);
    m_events.push_back(std::move(event));
  }
  Wake();
}

void CallWaiter::Wake() {
  const uint64_t one = 1;
  (void)!write(m_fd, &one, sizeof one);
}

bool CallWaiter::HasEvents() {
  qn::MutexScope lock(m_mutex);
  return !m_events.empty();
}

std::optional<CallEvent> CallWaiter::TryTake() {
  qn::MutexScope lock(m_mutex);
  if (m_events.empty()) return std::nullopt;
  CallEvent event = std::move(m_events.front());
  m_events.pop_front();
  return event;
}

void CallWaiter::Drain() {
  uint64_t count;
  (void)!read(m_fd, &count, sizeof count);
}

}  // namespace qn
