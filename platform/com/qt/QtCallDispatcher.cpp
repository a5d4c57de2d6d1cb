#include "QtCallDispatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "Error.h"
#include "ObjBase.h"
#include "RemotingHooks.h"

namespace qn {

namespace {

// A call that arrives once the dispatcher is gone runs as the pool would run
// it, on a thread of the multithreaded apartment: never on the thread that
// read it, which may be waiting for a call of its own.
void RunInMultithreadedApartment(std::function<void()> call) {
  std::thread([call = std::move(call)] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call();
    CoUninitialize();
  }).detach();
}

}  // namespace

// Shared with the installed dispatcher: the runtime may still invoke a copy
// of it on another thread after the QtCallDispatcher is gone.
//
// The GUI thread learns of calls from an event counter its event loop
// watches, one count per call, rather than from events posted to it: Qt
// hands posted events between threads with synchronisation of its own,
// which thread checkers cannot see, and this way nothing but the queue
// under its lock passes between the threads.
struct QtCallDispatcher::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  bool open = true;  // false once the dispatcher is gone
  const int counter;

  Queue() : counter(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
    if (counter < 0) throw qn::Error(E_FAIL, std::string("eventfd: ") + std::strerror(errno));
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() { close(counter); }

  void Post(std::function<void()> call) {
    std::unique_lock lock(mutex);
    if (!open) {
      lock.unlock();
      RunInMultithreadedApartment(std::move(call));
      return;
    }
    calls.push_back(std::move(call));
    const uint64_t one = 1;
    (void)!write(counter, &one, sizeof one);
  }

  // One call per count: the loop's other events get their turn in between.
  void RunNext() {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex);
      uint64_t one = 0;
      if (read(counter, &one, sizeof one) != sizeof one || calls.empty()) return;
      call = std::move(calls.front());
      calls.pop_front();
    }
    call();
  }
};

QtCallDispatcher::QtCallDispatcher() : queue_(std::make_shared<Queue>()) {
  notifier_ = std::make_unique<QSocketNotifier>(queue_->counter, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [queue = queue_.get()] { queue->RunNext(); });
  SetIncomingCallDispatcher([queue = queue_](std::function<void()> call) { queue->Post(std::move(call)); });
}

QtCallDispatcher::~QtCallDispatcher() {
  SetIncomingCallDispatcher({});
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->open = false;
    left.swap(queue_->calls);
  }
  notifier_.reset();
  for (auto& call : left) call();
}

std::size_t QtCallDispatcher::QueuedCalls() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->calls.size();
}

}  // namespace qn
