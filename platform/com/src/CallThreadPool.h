// The threads that serve incoming calls (the multithreaded apartment): a call
// that finds no idle thread gets a new one, so a call blocked on a lock or on
// a callback never holds up the others. Idle threads wait for the next call.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qn {

class CallThreadPool {
 public:
  static CallThreadPool& Instance();

  void Submit(std::function<void()> work);

 private:
  template <class T>
  friend T& Immortal();
  CallThreadPool() = default;
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
};

}  // namespace qn
