// What a thread blocked in an outgoing call waits for: the reply, the news
// that its connection died, or a call made back into this process on behalf
// of the same logical call (which it serves itself, nested). Posting also
// signals a descriptor, so that the waiting thread can wait for its events
// and for its connection's socket at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include "QnMutex.h"

namespace qn {

class Connection;

struct CallEvent {
  enum Kind { kReply, kRequest, kDead };
  Kind kind;
  uint64_t callId;  // kReply, kDead
  std::shared_ptr<Connection> connection;
  std::vector<uint8_t> frame;
};

class CallWaiter {
 public:
  // The calling thread's waiter; null when the process is out of file
  // descriptors (the next call tries again).
  static CallWaiter* ForThisThread();

  // Check Valid() before use.
  CallWaiter();
  ~CallWaiter();
  CallWaiter(const CallWaiter&) = delete;
  CallWaiter& operator=(const CallWaiter&) = delete;

  void Post(CallEvent event);
  // Wakes the waiting thread without an event (it has other work queued).
  void Wake();
  // Events are queued (the owning thread's view may be stale at once).
  bool HasEvents();
  // The next event, if one has come.
  std::optional<CallEvent> TryTake();
  // Readable while events may be waiting; Drain() before looking again.
  int Fd() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Drain();

 private:
  const int m_fd;
  qn::Mutex m_mutex;
  std::deque<CallEvent> m_events QN_GUARDED_BY(m_mutex);
};

}  // namespace qn
