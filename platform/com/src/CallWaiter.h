// What a thread blocked in an outgoing call waits for: the reply, the news
// that its connection died, or a call made back into this process on behalf
// of the same logical call (which it serves itself, nested).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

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
  // The calling thread's waiter.
  static CallWaiter& ForThisThread();

  void Post(CallEvent event);
  CallEvent Wait();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CallEvent> events_;
};

}  // namespace qn
