#include "CallThreadPool.h"

#include <thread>

#include "Immortal.h"
#include "ObjBase.h"

namespace qn {

namespace {
// Threads kept waiting for work beyond this many end when idle.
constexpr size_t kMaxIdleThreads = 8;
}  // namespace

CallThreadPool& CallThreadPool::Instance() { return Immortal<CallThreadPool>(); }

void CallThreadPool::Submit(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(work));
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  lock.unlock();
  std::thread([this] { Run(); }).detach();
}

void CallThreadPool::Run() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty()) {
      if (idle_ >= kMaxIdleThreads) {
        lock.unlock();
        CoUninitialize();
        return;
      }
      ++idle_;
      wake_.wait(lock);
      --idle_;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
}

}  // namespace qn
