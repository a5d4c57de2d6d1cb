/*
 * Queues calls from other processes for the thread that owns the target objects and decides who
 * gets that thread to run them. Post accepts a frame on any thread and either queues it, waking
 * the waiting thread or telling the event loop, or passes it to the call pool. The owning thread
 * takes calls off the queue one by one, from an event loop callback or between BeginWait and
 * EndWait, which must be paired and may nest. The mutex guards the queue and the wait state but is
 * released before a call is served, since serving can lead back into this code.
 */
#include "StaApartment.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "CallThreadPool.h"
#include "CallWaiter.h"
#include "Connection.h"
#include "FrameBufferPool.h"
#include "ThreadApi.h"
#include "WireReader.h"

namespace qn {

namespace {
thread_local std::shared_ptr<StaApartment> t_apartment;
}  // namespace

std::shared_ptr<StaApartment> StaApartment::Current() { return t_apartment; }

void StaApartment::Join() { t_apartment = std::make_shared<StaApartment>(); }

void StaApartment::Leave() {
  // Moving the pointer out makes Current() null at once, so callbacks still pending in the event
  // loop find no apartment here and do nothing.
  const std::shared_ptr<StaApartment> apartment = std::move(t_apartment);
  if (!apartment) return;
  std::deque<Call> left;
  {
    qn::MutexScope lock(apartment->m_mutex);
    apartment->m_closed = true;
    apartment->m_eventLoop = nullptr;
    left.swap(apartment->m_queue);
  }
  // Its objects are served as the multithreaded apartment's from now on.
  for (Call& call : left) ServeOnPool(std::move(call));
  if (apartment->m_filter) apartment->m_filter->Release();
  apartment->m_filter = nullptr;
}

StaApartment::~StaApartment() {
  // Reached with a filter only when Leave did not run for this apartment, as Leave clears the
  // pointer after its release.
  if (m_filter) m_filter->Release();
}

void StaApartment::Post(std::shared_ptr<Connection> connection, std::vector<uint8_t> frame) {
  Call call{std::move(connection), std::move(frame)};
  IncomingCallDispatcher eventLoop;
  {
    qn::MutexScope lock(m_mutex);
    // A call is queued only when a waiter or an event loop exists to fetch it; otherwise it could
    // sit in the queue for good.
    if (!m_closed && (m_waiter || m_eventLoop)) {
      m_queue.push_back(std::move(call));
      if (m_waiter && t_apartment.get() == this) {
        // The apartment's thread read the call itself while it waits: it
        // serves the queue before it waits again, so neither a wake-up nor
        // the event loop is needed unless the wait ends first (EndWait).
        ++m_unannounced;
        return;
      }
      if (m_waiter) m_waiter->Wake();
      // Copied so that it can be invoked after unlocking: a dispatcher that ran its callback at
      // once would come back to Take, which locks the same mutex.
      eventLoop = m_eventLoop;
    }
  }
  if (!eventLoop) {
    // A queued call was moved from, which leaves its connection null; a connection still present
    // means the call was not queued.
    if (call.connection) ServeOnPool(std::move(call));
    return;
  }
  Announce(eventLoop);
}

void StaApartment::Announce(const IncomingCallDispatcher& eventLoop) {
  // The callback may outlive the apartment, so it holds only a weak reference. It may also find
  // the queue already emptied by a wait, and RunNext then just returns false.
  eventLoop([weak = weak_from_this()] {
    const std::shared_ptr<StaApartment> apartment = weak.lock();
    if (apartment && apartment == Current()) apartment->RunNext();
  });
}

void StaApartment::SetEventLoop(IncomingCallDispatcher dispatcher) {
  qn::MutexScope lock(m_mutex);
  m_eventLoop = std::move(dispatcher);
}

std::size_t StaApartment::QueuedCalls() {
  qn::MutexScope lock(m_mutex);
  return m_queue.size();
}

bool StaApartment::Take(Call& call, DWORD& callType) {
  qn::MutexScope lock(m_mutex);
  if (m_queue.empty()) return false;
  call = std::move(m_queue.front());
  m_queue.pop_front();
  if (m_waits.empty()) {
    callType = CALLTYPE_TOPLEVEL;
  } else {
    WireReader r(call.frame, kBodyCausalityOffset);
    const uint64_t causality = r.U64();
    // Only the innermost wait is compared: while waits 7 and 9 are open, in that order, a frame
    // carrying 9 is nested.
    callType = causality == m_waits.back() ? CALLTYPE_NESTED : CALLTYPE_TOPLEVEL_CALLPENDING;
  }
  return true;
}

bool StaApartment::RunNext() {
  Call call;
  DWORD callType;
  if (!Take(call, callType)) return false;
  Serve(call, callType);
  return true;
}

bool StaApartment::ServeNext() { return RunNext(); }

void StaApartment::Serve(Call& call, DWORD callType) {
  call.connection->Serve(call.frame, callType);
  FrameBufferPool::Instance().Give(std::move(call.frame));
}

void StaApartment::ServeOnPool(Call call) { call.connection->SubmitServe(std::move(call.frame)); }

void StaApartment::BeginWait(CallWaiter& waiter, uint64_t causality) {
  qn::MutexScope lock(m_mutex);
  m_waiter = &waiter;
  m_waits.push_back(causality);
}

void StaApartment::EndWait() {
  std::deque<Call> left;
  IncomingCallDispatcher eventLoop;
  std::size_t unannounced = 0;
  {
    qn::MutexScope lock(m_mutex);
    m_waits.pop_back();
    // An outer wait still goes on and will serve the queue, so the waiter and the quiet count stay
    // as they are.
    if (!m_waits.empty()) return;
    m_waiter = nullptr;
    // Without an event loop nothing else would serve what came meanwhile;
    // with one, it learns of the calls queued quietly that are still there.
    if (!m_eventLoop) {
      left.swap(m_queue);
    } else {
      // If 3 calls were queued quietly and 1 call is left, one announcement is enough; if 1 was
      // quiet and 4 are left, the other 3 have had theirs.
      unannounced = std::min(m_unannounced, m_queue.size());
      eventLoop = m_eventLoop;
    }
    m_unannounced = 0;
  }
  for (Call& call : left) ServeOnPool(std::move(call));
  for (std::size_t i = 0; i < unannounced; ++i) Announce(eventLoop);
}

void StaApartment::WaitServing(std::chrono::milliseconds time) {
  CallWaiter* waiter = CallWaiter::ForThisThread();
  const auto deadline = std::chrono::steady_clock::now() + time;
  if (waiter) BeginWait(*waiter, 0);
  for (;;) {
    while (ServeNext()) {
    }
    // Rounded up, so that 0.4 ms left becomes a 1 ms poll instead of ending the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // poll ignores a negative descriptor, so without a waiter this is a plain sleep that returns 0
    // and Drain is not reached.
    pollfd fd = {waiter ? waiter->Fd() : -1, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) > 0) waiter->Drain();
  }
  if (waiter) EndWait();
}

HRESULT StaApartment::RegisterMessageFilter(IMessageFilter* filter, IMessageFilter** old) {
  // The new filter is referenced before the old one is released, so registering the same filter
  // again cannot destroy it. The old filter's reference passes to the caller when `old` is given.
  if (filter) filter->AddRef();
  IMessageFilter* previous = std::exchange(m_filter, filter);
  if (old)
    *old = previous;
  else if (previous)
    previous->Release();
  return S_OK;
}

HRESULT SetIncomingCallDispatcher(IncomingCallDispatcher dispatcher) {
  const std::shared_ptr<StaApartment> apartment = StaApartment::Current();
  if (!apartment) return CO_E_NOT_SUPPORTED;
  apartment->SetEventLoop(std::move(dispatcher));
  return S_OK;
}

std::size_t QueuedIncomingCalls() {
  const std::shared_ptr<StaApartment> apartment = StaApartment::Current();
  return apartment ? apartment->QueuedCalls() : 0;
}

// Goes on until the queue is empty, including calls that arrive while earlier ones are served.
void ServeQueuedIncomingCalls() {
  if (const std::shared_ptr<StaApartment> apartment = StaApartment::Current())
    while (apartment->RunNext()) {
    }
}

}  // namespace qn

HRESULT CoRegisterMessageFilter(LPMESSAGEFILTER lpMessageFilter, LPMESSAGEFILTER* lplpMessageFilter) {
  // Cleared first, so a thread without an apartment gets null along with the error.
  if (lplpMessageFilter) *lplpMessageFilter = nullptr;
  const std::shared_ptr<qn::StaApartment> apartment = qn::StaApartment::Current();
  if (!apartment) return CO_E_NOT_SUPPORTED;
  return apartment->RegisterMessageFilter(lpMessageFilter, lplpMessageFilter);
}
