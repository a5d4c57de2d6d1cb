// Serves the calls of other processes on a Qt GUI thread. While one exists,
// each incoming call is queued for the thread that created it, whose event
// loop runs the calls one at a time between its other events. A GUI thread
// blocked in an outgoing call still serves the calls made back on behalf of
// that call: the runtime hands those to the waiting thread itself, not
// through the event loop.
//
// Create and destroy it on the GUI thread, which must run a Qt event loop.
#pragma once

#include <cstddef>
#include <memory>

class QSocketNotifier;

namespace qn {

class QtCallDispatcher {
 public:
  // Installs the dispatcher for the calling thread. Throws qn::Error
  // when the process is out of file descriptors.
  QtCallDispatcher();
  // Gives incoming calls back to the pool; the calls still queued run here,
  // on the GUI thread, before it returns.
  ~QtCallDispatcher();
  QtCallDispatcher(const QtCallDispatcher&) = delete;
  QtCallDispatcher& operator=(const QtCallDispatcher&) = delete;

  // Calls queued for the event loop that have not started yet.
  std::size_t QueuedCalls() const;

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qn
