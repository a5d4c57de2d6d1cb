#include "CallThreadPool.h"

#include <thread>

#include "Immortal.h"
#include "ObjBase.h"
#include "RemotingHooks.h"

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

void CallThreadPool::SubmitCall(std::function<void()> call) {
  std::function<void(std::function<void()>)> dispatcher;
  {
    std::lock_guard lock(dispatcherMutex_);
    dispatcher = dispatcher_;
  }
  if (dispatcher)
    dispatcher(std::move(call));
  else
    Submit(std::move(call));
}

void CallThreadPool::SetCallDispatcher(std::function<void(std::function<void()>)> dispatcher) {
  std::lock_guard lock(dispatcherMutex_);
  dispatcher_ = std::move(dispatcher);
  hasDispatcher_ = static_cast<bool>(dispatcher_);
}

void SetIncomingCallDispatcher(IncomingCallDispatcher dispatcher) {
  CallThreadPool::Instance().SetCallDispatcher(std::move(dispatcher));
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
