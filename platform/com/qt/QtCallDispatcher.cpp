#include "QtCallDispatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "Error.h"
#include "ObjBase.h"
#include "RemotingHooks.h"
#include "QnMutex.h"

namespace qn {

// Shared with the installed dispatcher: the runtime may still invoke a copy
// of it on another thread after the QtCallDispatcher is gone.
//
// The GUI thread learns of work from an event counter its event loop
// watches, one count per item, rather than from events posted to it: Qt
// hands posted events between threads with synchronisation of its own,
// which thread checkers cannot see, and this way nothing but the queue
// under its lock passes between the threads.
struct QtCallDispatcher::Queue {
  qn::Mutex mutex;
  std::deque<std::function<void()>> work QN_GUARDED_BY(mutex);
  // False once the dispatcher is gone.
  bool open QN_GUARDED_BY(mutex) = true;
  const int counter;

  Queue() : counter(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
    if (counter < 0) throw qn::Error(E_FAIL, std::string("eventfd: ") + std::strerror(errno));
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() { close(counter); }

  // Work that comes once the dispatcher is gone is dropped: the runtime
  // serves what it was for elsewhere.
  void Post(std::function<void()> item) {
    qn::MutexScope lock(mutex);
    if (!open) return;
    work.push_back(std::move(item));
    const uint64_t one = 1;
    (void)!write(counter, &one, sizeof one);
  }

  // One item per count: the loop's other events get their turn in between.
  void RunNext() {
    std::function<void()> item;
    {
      qn::MutexScope lock(mutex);
      uint64_t one = 0;
      if (read(counter, &one, sizeof one) != sizeof one || work.empty()) return;
      item = std::move(work.front());
      work.pop_front();
    }
    item();
  }
};

QtCallDispatcher::QtCallDispatcher() : m_queue(std::make_shared<Queue>()) {
  if (FAILED(
          SetIncomingCallDispatcher([queue = m_queue](std::function<void()> item) { queue->Post(std::move(item)); })))
    throw qn::Error(CO_E_NOT_SUPPORTED, "QtCallDispatcher: the thread is in no single-threaded apartment");
  m_notifier = std::make_unique<QSocketNotifier>(m_queue->counter, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                   [queue = m_queue.get()] { queue->RunNext(); });
}

QtCallDispatcher::~QtCallDispatcher() {
  SetIncomingCallDispatcher({});
  {
    qn::MutexScope lock(m_queue->mutex);
    m_queue->open = false;
    m_queue->work.clear();
  }
  m_notifier.reset();
  ServeQueuedIncomingCalls();
}

std::size_t QtCallDispatcher::QueuedCalls() const { return QueuedIncomingCalls(); }

}  // namespace qn
