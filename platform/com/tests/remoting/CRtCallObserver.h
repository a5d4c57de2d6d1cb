// An observer for the tests of where incoming calls run: it records the
// thread of its first call and how many came, and runs `during` inside each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "RemotingTestLib.h"
#include "RtObserver.h"

class CRtCallObserver final : public RtObserver<CRtCallObserver> {
 public:
  STDMETHODIMP OnEvent(LONG, IUnknown*) override {
    if (during) during();
    std::lock_guard lock(m_mutex);
    if (m_calls++ == 0) m_thread = std::this_thread::get_id();
    m_called.notify_all();
    return S_OK;
  }
  int Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // The thread of the first call; a default id when none came within a generous time.
  std::thread::id WaitForCall() {
    std::unique_lock lock(m_mutex);
    m_called.wait_for(lock, std::chrono::seconds(20), [&] { return m_calls > 0; });
    return m_thread;
  }

  std::function<void()> during;

 private:
  std::mutex m_mutex;
  std::condition_variable m_called;
  std::thread::id m_thread;
  int m_calls = 0;
};
