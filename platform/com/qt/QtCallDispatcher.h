// Serves the calls of other processes on a Qt GUI thread, the thread of a
// single-threaded apartment (OleInitialize). While one exists, calls to the
// objects that thread handed out are run by its event loop when it is idle,
// one at a time between its other events. While the thread waits in an
// outgoing call the runtime has it serve those calls itself, nested, and its
// event loop (timers, posted events, input, paint) waits until the call
// returns.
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
  // (CO_E_NOT_SUPPORTED) when the thread is in no single-threaded apartment,
  // and when the process is out of file descriptors.
  QtCallDispatcher();
  // Stops serving through the event loop; the calls still queued run here,
  // on the GUI thread, before it returns.
  ~QtCallDispatcher();
  QtCallDispatcher(const QtCallDispatcher&) = delete;
  QtCallDispatcher& operator=(const QtCallDispatcher&) = delete;

  // Calls queued for the thread that have not started yet.
  std::size_t QueuedCalls() const;

 private:
  struct Queue;
  std::shared_ptr<Queue> m_queue;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace qn
