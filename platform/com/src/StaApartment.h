// A single-threaded apartment: one thread and the objects it handed to other
// processes. Calls to those objects are queued here and run on that thread
// only, one at a time, after its message filter has been asked: by the thread
// itself while it waits in an outgoing call (whatever logical call they
// belong to), through its event loop when it is idle and has one, and on the
// call pool when it has neither (such a thread could not be reached at all).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ObjIdl.h"
#include "RemotingHooks.h"
#include "QnMutex.h"

namespace qn {

class CallWaiter;
class Connection;

class StaApartment : public std::enable_shared_from_this<StaApartment> {
 public:
  // The calling thread's apartment; null in the multithreaded one.
  static std::shared_ptr<StaApartment> Current();
  // The calling thread joins (CoInitializeEx) or leaves (its last
  // CoUninitialize) a single-threaded apartment.
  static void Join();
  static void Leave();

  ~StaApartment();

  // From any thread: a request frame addressed to one of its objects.
  void Post(std::shared_ptr<Connection> connection, std::vector<uint8_t> frame);

  // The rest from the apartment's own thread.
  void SetEventLoop(IncomingCallDispatcher dispatcher);
  // Runs the next queued call as one that found the thread idle; false when none waits.
  bool RunNext();
  std::size_t QueuedCalls();

  // The thread waits in an outgoing call of logical call `causality`, woken
  // through `waiter` when a call is queued; ServeNext serves one meanwhile.
  void BeginWait(CallWaiter& waiter, uint64_t causality);
  void EndWait();
  bool ServeNext();
  // Waits for `time` serving the queued calls (a rejected call's pause).
  void WaitServing(std::chrono::milliseconds time);

  HRESULT RegisterMessageFilter(IMessageFilter* filter, IMessageFilter** old);
  // The thread's filter (borrowed), or null.
  IMessageFilter* Filter() const { return m_filter; }

 private:
  struct Call {
    std::shared_ptr<Connection> connection;
    std::vector<uint8_t> frame;
  };
  // Takes the next call; its call type for the filter.
  bool Take(Call& call, DWORD& callType);
  static void Serve(Call& call, DWORD callType);
  static void ServeOnPool(Call call);
  // Has the event loop run the next queued call.
  void Announce(const IncomingCallDispatcher& eventLoop);

  qn::Mutex m_mutex;
  std::deque<Call> m_queue QN_GUARDED_BY(m_mutex);
  IncomingCallDispatcher m_eventLoop QN_GUARDED_BY(m_mutex);
  CallWaiter* m_waiter QN_GUARDED_BY(m_mutex) = nullptr;
  // Calls queued by the thread itself while it waited, not told to the event loop.
  std::size_t m_unannounced QN_GUARDED_BY(m_mutex) = 0;
  // The logical calls waited for, innermost last.
  std::vector<uint64_t> m_waits QN_GUARDED_BY(m_mutex);
  bool m_closed QN_GUARDED_BY(m_mutex) = false;
  IMessageFilter* m_filter = nullptr;  // touched by the thread only
};

}  // namespace qn
