// An observer for the tests of where incoming calls run: it records the
// thread of its first call and how many came, and runs `during` inside each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "RemotingTestLib.h"
#include "RtRefCounted.h"

class CRtCallObserver final : public IRtObserver, public RtRefCounted<CRtCallObserver> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IRtObserver) return E_NOINTERFACE;
    *ppv = static_cast<IRtObserver*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
  STDMETHODIMP OnEvent(LONG, IUnknown*) override {
    if (during) during();
    std::lock_guard lock(mutex_);
    if (calls_++ == 0) thread_ = std::this_thread::get_id();
    called_.notify_all();
    return S_OK;
  }
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The thread of the first call; a default id when none came within a generous time.
  std::thread::id WaitForCall() {
    std::unique_lock lock(mutex_);
    called_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ > 0; });
    return thread_;
  }

  std::function<void()> during;

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  std::thread::id thread_;
  int calls_ = 0;
};
