// Delivers one notifier's notifications to each of its observers on a thread
// of that observer's own, in the order they were posted, so that an observer
// that is slow or never answers holds up no other observer and no notifier
// (nor the lock it posts under). An observer whose call is not answered (the
// process's call time-out, or its process gone) is dropped, as a dead sink
// is. Each caller (the client's account) keeps a bounded number of observers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "QnMutex.h"
#include "ThreadSafety.h"
#include "Win32Types.h"

class CTarvelObserverChannels {
 public:
  // Observers one caller may keep registered with one notifier.
  static constexpr size_t kObserversPerCaller = 16;
  // How long WaitDelivered waits for observers that answer slowly.
  static constexpr std::chrono::milliseconds kDeliveryWait{2000};
  // How long an observer's thread waits for more before it ends: a run's
  // notifications and changes come closer than that, and each would
  // otherwise start a thread.
  static constexpr std::chrono::milliseconds kLinger{1000};

  using Call = std::function<HRESULT()>;

  // `drop` unregisters an observer that did not answer; it runs on that
  // observer's thread.
  explicit CTarvelObserverChannels(std::function<void(ULONG id)> drop);
  // Waits for the deliveries under way, each bounded by the call time-out.
  ~CTarvelObserverChannels();
  CTarvelObserverChannels(const CTarvelObserverChannels&) = delete;
  CTarvelObserverChannels& operator=(const CTarvelObserverChannels&) = delete;

  // The account of the client whose call this thread serves; empty for a
  // call from within the process.
  static std::u16string Caller();
  // Counts one more observer of `caller` in; false when it has its share
  // (the registration is then refused). Open or Withdraw follows.
  bool Admit(const std::u16string& caller);
  // The registration made under `id` belongs to `caller`.
  void Open(ULONG id, const std::u16string& caller);
  // The registration admitted for `caller` failed.
  void Withdraw(const std::u16string& caller);
  // The observer `id` is unregistered: what waits for it is dropped.
  void Close(ULONG id);

  // Queues `call` for the observer `id`, to run after those posted before it.
  // An id that is not open is left out.
  void Post(ULONG id, Call call);
  // Queues `call` only when the observer has none waiting or under way;
  // whether it did.
  bool PostIfIdle(ULONG id, Call call);
  // Waits until every call posted before has been made, at most
  // kDeliveryWait, and not for an observer whose call under way has lasted
  // longer than that, nor for the one this thread is calling (a switch made
  // from within a notification).
  void WaitDelivered();

 private:
  struct Channel {
    std::u16string caller;
    std::deque<Call> calls;
    uint64_t posted = 0;
    uint64_t made = 0;
    bool running = false;
    // Since when the call under way runs, and on which thread.
    std::optional<std::chrono::steady_clock::time_point> callStarted;
    std::thread::id thread;
  };

  void Queue(Channel& channel, ULONG id, Call call) QN_REQUIRES(m_mutex);
  void Run(ULONG id);
  // Takes the observer out; what it held is handed to `dropped`.
  void Erase(std::map<ULONG, Channel>::iterator channel, std::deque<Call>& dropped) QN_REQUIRES(m_mutex);

  const std::function<void(ULONG)> m_drop;
  qn::Mutex m_mutex;
  // Signalled when a call has been made or an observer goes (WaitDelivered,
  // the destructor), and when calls come or the object ends (the threads).
  std::condition_variable m_changed;
  std::condition_variable m_work;
  bool m_ending QN_GUARDED_BY(m_mutex) = false;
  std::map<ULONG, Channel> m_channels QN_GUARDED_BY(m_mutex);
  std::map<std::u16string, size_t> m_perCaller QN_GUARDED_BY(m_mutex);
  // The observers' threads running; the destructor waits for none to be left.
  size_t m_threads QN_GUARDED_BY(m_mutex) = 0;
};
