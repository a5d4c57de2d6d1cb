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
  const std::shared_ptr<StaApartment> apartment = std::move(t_apartment);
  if (!apartment) return;
  std::deque<Call> left;
  {
    std::lock_guard lock(apartment->mutex_);
    apartment->closed_ = true;
    apartment->eventLoop_ = nullptr;
    left.swap(apartment->queue_);
  }
  // Its objects are served as the multithreaded apartment's from now on.
  for (Call& call : left) ServeOnPool(std::move(call));
  if (apartment->filter_) apartment->filter_->Release();
  apartment->filter_ = nullptr;
}

StaApartment::~StaApartment() {
  if (filter_) filter_->Release();
}

void StaApartment::Post(std::shared_ptr<Connection> connection, std::vector<uint8_t> frame) {
  Call call{std::move(connection), std::move(frame)};
  IncomingCallDispatcher eventLoop;
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && (waiter_ || eventLoop_)) {
      queue_.push_back(std::move(call));
      if (waiter_) waiter_->Wake();
      eventLoop = eventLoop_;
    }
  }
  if (!eventLoop) {
    if (call.connection) ServeOnPool(std::move(call));
    return;
  }
  eventLoop([weak = weak_from_this()] {
    const std::shared_ptr<StaApartment> apartment = weak.lock();
    if (apartment && apartment == Current()) apartment->RunNext();
  });
}

void StaApartment::SetEventLoop(IncomingCallDispatcher dispatcher) {
  std::lock_guard lock(mutex_);
  eventLoop_ = std::move(dispatcher);
}

std::size_t StaApartment::QueuedCalls() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool StaApartment::Take(Call& call, DWORD& callType) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return false;
  call = std::move(queue_.front());
  queue_.pop_front();
  if (waits_.empty()) {
    callType = CALLTYPE_TOPLEVEL;
  } else {
    WireReader r(call.frame, kBodyCausalityOffset);
    const uint64_t causality = r.U64();
    callType = causality == waits_.back() ? CALLTYPE_NESTED : CALLTYPE_TOPLEVEL_CALLPENDING;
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
  std::lock_guard lock(mutex_);
  waiter_ = &waiter;
  waits_.push_back(causality);
}

void StaApartment::EndWait() {
  std::deque<Call> left;
  {
    std::lock_guard lock(mutex_);
    waits_.pop_back();
    if (!waits_.empty()) return;
    waiter_ = nullptr;
    // Without an event loop nothing else would serve what came meanwhile.
    if (!eventLoop_) left.swap(queue_);
  }
  for (Call& call : left) ServeOnPool(std::move(call));
}

void StaApartment::WaitServing(std::chrono::milliseconds time) {
  CallWaiter* waiter = CallWaiter::ForThisThread();
  const auto deadline = std::chrono::steady_clock::now() + time;
  if (waiter) BeginWait(*waiter, 0);
  for (;;) {
    while (ServeNext()) {
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd = {waiter ? waiter->Fd() : -1, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) > 0) waiter->Drain();
  }
  if (waiter) EndWait();
}

HRESULT StaApartment::RegisterMessageFilter(IMessageFilter* filter, IMessageFilter** old) {
  if (filter) filter->AddRef();
  IMessageFilter* previous = std::exchange(filter_, filter);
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

void ServeQueuedIncomingCalls() {
  if (const std::shared_ptr<StaApartment> apartment = StaApartment::Current())
    while (apartment->RunNext()) {
    }
}

}  // namespace qn

HRESULT CoRegisterMessageFilter(LPMESSAGEFILTER lpMessageFilter, LPMESSAGEFILTER* lplpMessageFilter) {
  if (lplpMessageFilter) *lplpMessageFilter = nullptr;
  const std::shared_ptr<qn::StaApartment> apartment = qn::StaApartment::Current();
  if (!apartment) return CO_E_NOT_SUPPORTED;
  return apartment->RegisterMessageFilter(lpMessageFilter, lplpMessageFilter);
}
