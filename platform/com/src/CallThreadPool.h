// The threads that serve incoming calls (the multithreaded apartment): a call
// that finds no idle thread gets a new one, so a call blocked on a lock or on
// a callback never holds up the others. Idle threads wait for the next call.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "Immortal.h"

namespace qn {

class CallThreadPool {
 public:
  static CallThreadPool& Instance();

  void Submit(std::function<void()> work);

 private:
  friend class Immortal<CallThreadPool>;
  CallThreadPool() = default;
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  size_t m_idle = 0;
};

}  // namespace qn
