#include "CallThreadPool.h"

#include <thread>

#include "Immortal.h"
#include "ObjBase.h"

namespace qn {

namespace {
// Threads kept waiting for work beyond this many end when idle.
constexpr size_t kMaxIdleThreads = 8;
}  // namespace

CallThreadPool& CallThreadPool::Instance() { return ImmortalInstance<CallThreadPool>(); }

void CallThreadPool::Submit(std::function<void()> work) {
  std::unique_lock lock(m_mutex);
  m_queue.push_back(std::move(work));
  if (m_idle >= m_queue.size()) {
    m_wake.notify_one();
    return;
  }
  lock.unlock();
  std::thread([this] { Run(); }).detach();
}

void CallThreadPool::Run() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::unique_lock lock(m_mutex);
  for (;;) {
    while (m_queue.empty()) {
      if (m_idle >= kMaxIdleThreads) {
        lock.unlock();
        CoUninitialize();
        return;
      }
      ++m_idle;
      m_wake.wait(lock);
      --m_idle;
    }
    std::function<void()> work = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
}

}  // namespace qn
