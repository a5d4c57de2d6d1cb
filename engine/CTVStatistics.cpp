/*
 * Adds up work counters under CounterLock and reports changes to registered observers from a
 * thread of its own. A bump or a put changes the number and raises the Changed flag; the notifier
 * wakes at a fixed interval, takes the flag and calls the observers. The thread works on a list
 * fixed at its start, so adding or removing an observer stops it, changes the map and starts a new
 * one, all under ObserverLock. The notifier's own code takes no ObserverLock, because the stopping
 * thread holds that lock while it waits for the notifier to end.
 */
#include "CTVStatistics.h"

#include <memory>

#include "CMTLockScope.h"
#include "Com.h"
#include "SynchApi.h"
#include "ThreadApi.h"

OBJECT_ENTRY_AUTO(CLSID_TVStatistics, CTVStatistics)

HRESULT CTVStatistics::FinalConstruct() {
  // From creation the notifier runs with nobody to tell, clearing the flag.
  CMTLockScope scope(ObserverLock);
  // A failed start is passed on, which makes the creation of the object fail.
  return StartNotifier();
}

// The notifier has a plain pointer to this object and no reference, so it must have ended before
// the members are destroyed.
void CTVStatistics::FinalRelease() {
  CMTLockScope scope(ObserverLock);
  StopNotifier();
}

// ---------------------------------------------------------------- counters

HRESULT CTVStatistics::GetCounter(const ULONGLONG& counter, ULONGLONG* pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    // The counter comes in by reference, so its value is first read here, under the lock. On a
    // 32-bit build an unlocked read could combine halves of two different 64-bit values.
    CMTLockScope scope(CounterLock);
    *pVal = counter;
    return S_OK;
  });
}

HRESULT CTVStatistics::BumpCounter(ULONGLONG& counter, ULONGLONG increment) {
  return qn::ComGuard([&] {
    CMTLockScope scope(CounterLock);
    counter += increment;  // wraps modulo 2^64
    // Raised after the addition, so whoever sees the flag can already read the new value. The lock
    // order is CounterLock, then ChangedLock; TakeChanged takes ChangedLock alone and so cannot
    // close a cycle.
    SetChanged();
  });
}

void CTVStatistics::SetChanged() {
  CMTLockScope scope(ChangedLock);
  Changed = true;
}

// Tests and resets the flag in one locked step. A change that arrives afterwards raises it again
// and is left for the next tick instead of being wiped by the reset.
bool CTVStatistics::TakeChanged() {
  CMTLockScope scope(ChangedLock);
  const bool changed = Changed;
  Changed = false;
  return changed;
}

STDMETHODIMP CTVStatistics::get_AttachmentsZipped(ULONGLONG* pVal) { return GetCounter(AttachmentsZipped, pVal); }
STDMETHODIMP CTVStatistics::get_AttachmentsDeleted(ULONGLONG* pVal) { return GetCounter(AttachmentsDeleted, pVal); }
STDMETHODIMP CTVStatistics::get_ItemsDeleted(ULONGLONG* pVal) { return GetCounter(ItemsDeleted, pVal); }
STDMETHODIMP CTVStatistics::get_Errors(ULONGLONG* pVal) { return GetCounter(Errors, pVal); }
STDMETHODIMP CTVStatistics::get_InternetHeadersRemoved(ULONGLONG* pVal) {
  return GetCounter(InternetHeadersRemoved, pVal);
}
STDMETHODIMP CTVStatistics::get_HTMLFormattingRemoved(ULONGLONG* pVal) {
  return GetCounter(HTMLFormattingRemoved, pVal);
}
STDMETHODIMP CTVStatistics::get_AttachmentsDeletedSS(ULONGLONG* pVal) { return GetCounter(AttachmentsDeletedSS, pVal); }
STDMETHODIMP CTVStatistics::get_AttachmentsZippedSS(ULONGLONG* pVal) { return GetCounter(AttachmentsZippedSS, pVal); }
STDMETHODIMP CTVStatistics::get_HTMLFormattingRemovedSS(ULONGLONG* pVal) {
  return GetCounter(HTMLFormattingRemovedSS, pVal);
}
STDMETHODIMP CTVStatistics::get_InternetHeadersRemovedSS(ULONGLONG* pVal) {
  return GetCounter(InternetHeadersRemovedSS, pVal);
}
STDMETHODIMP CTVStatistics::get_ItemsDeletedSS(ULONGLONG* pVal) { return GetCounter(ItemsDeletedSS, pVal); }
STDMETHODIMP CTVStatistics::get_MessagesAnalysed(ULONGLONG* pVal) { return GetCounter(MessagesAnalysed, pVal); }
STDMETHODIMP CTVStatistics::get_AttachmentsAnalysed(ULONGLONG* pVal) { return GetCounter(AttachmentsAnalysed, pVal); }

STDMETHODIMP CTVStatistics::BumpAttachmentsZipped(ULONGLONG newVal) { return BumpCounter(AttachmentsZipped, newVal); }
STDMETHODIMP CTVStatistics::BumpAttachmentsDeleted(ULONGLONG newVal) { return BumpCounter(AttachmentsDeleted, newVal); }
STDMETHODIMP CTVStatistics::BumpItemsDeleted(ULONGLONG newVal) { return BumpCounter(ItemsDeleted, newVal); }
STDMETHODIMP CTVStatistics::BumpErrors(ULONGLONG newVal) { return BumpCounter(Errors, newVal); }
STDMETHODIMP CTVStatistics::BumpInternetHeadersRemoved(ULONGLONG newVal) {
  return BumpCounter(InternetHeadersRemoved, newVal);
}
STDMETHODIMP CTVStatistics::BumpHTMLFormattingRemoved(ULONGLONG newVal) {
  return BumpCounter(HTMLFormattingRemoved, newVal);
}
STDMETHODIMP CTVStatistics::BumpAttachmentsDeletedSS(ULONGLONG newVal) {
  return BumpCounter(AttachmentsDeletedSS, newVal);
}
STDMETHODIMP CTVStatistics::BumpAttachmentsZippedSS(ULONGLONG newVal) {
  return BumpCounter(AttachmentsZippedSS, newVal);
}
STDMETHODIMP CTVStatistics::BumpHTMLFormattingRemovedSS(ULONGLONG newVal) {
  return BumpCounter(HTMLFormattingRemovedSS, newVal);
}
STDMETHODIMP CTVStatistics::BumpInternetHeadersRemovedSS(ULONGLONG newVal) {
  return BumpCounter(InternetHeadersRemovedSS, newVal);
}
STDMETHODIMP CTVStatistics::BumpItemsDeletedSS(ULONGLONG newVal) { return BumpCounter(ItemsDeletedSS, newVal); }

STDMETHODIMP CTVStatistics::put_MessagesAnalysed(ULONGLONG newVal) {
  return qn::ComGuard([&] {
    CMTLockScope scope(CounterLock);
    MessagesAnalysed = newVal;
    SetChanged();
  });
}

STDMETHODIMP CTVStatistics::put_AttachmentsAnalysed(ULONGLONG newVal) {
  return qn::ComGuard([&] {
    CMTLockScope scope(CounterLock);
    AttachmentsAnalysed = newVal;
    SetChanged();
  });
}

// Read and write through the object's own properties, under CounterLock
// throughout so that no concurrent bump is lost in between.
STDMETHODIMP CTVStatistics::BumpMessagesAnalysed(ULONGLONG ulIncrement) {
  return qn::ComGuard([&] {
    CMTLockScope scope(CounterLock);
    ULONGLONG value = 0;
    // Both accessors take CounterLock again on this thread, so the code relies on the lock being
    // re-entrant. With 7 stored and an increment of 3, the put writes 10, and a second thread's
    // bump waits until then before it reads.
    qn::Check(get_MessagesAnalysed(&value));
    qn::Check(put_MessagesAnalysed(value + ulIncrement));
  });
}

STDMETHODIMP CTVStatistics::BumpAttachmentsAnalysed(ULONGLONG ulIncrement) {
  return qn::ComGuard([&] {
    CMTLockScope scope(CounterLock);
    ULONGLONG value = 0;
    qn::Check(get_AttachmentsAnalysed(&value));
    qn::Check(put_AttachmentsAnalysed(value + ulIncrement));
  });
}

STDMETHODIMP CTVStatistics::Clear() {
  return qn::ComGuard([&] {
    // One hold of the lock covers all thirteen counters, so no bump can land halfway through. A
    // new counter has to be added here and to the table in InitializeFrom.
    CMTLockScope scope(CounterLock);
    AttachmentsZipped = AttachmentsDeleted = ItemsDeleted = InternetHeadersRemoved = HTMLFormattingRemoved = 0;
    AttachmentsZippedSS = AttachmentsDeletedSS = ItemsDeletedSS = InternetHeadersRemovedSS = 0;
    HTMLFormattingRemovedSS = MessagesAnalysed = AttachmentsAnalysed = Errors = 0;
  });
}

STDMETHODIMP CTVStatistics::InitializeFrom(ITVStatistics* pOther) {
  return qn::ComGuard([&]() -> HRESULT {
    // Clearing comes before the null test, so a null source also leaves this object at zero.
    qn::Check(Clear());
    if (!pOther) return E_POINTER;
    using Getter = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG*);
    using Bumper = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG);
    static constexpr struct {
      Getter get;
      Bumper bump;
    } kCounters[] = {
        {&ITVStatistics::get_AttachmentsZipped, &ITVStatistics::BumpAttachmentsZipped},
        {&ITVStatistics::get_AttachmentsDeleted, &ITVStatistics::BumpAttachmentsDeleted},
        {&ITVStatistics::get_ItemsDeleted, &ITVStatistics::BumpItemsDeleted},
        {&ITVStatistics::get_Errors, &ITVStatistics::BumpErrors},
        {&ITVStatistics::get_InternetHeadersRemoved, &ITVStatistics::BumpInternetHeadersRemoved},
        {&ITVStatistics::get_HTMLFormattingRemoved, &ITVStatistics::BumpHTMLFormattingRemoved},
        {&ITVStatistics::get_AttachmentsDeletedSS, &ITVStatistics::BumpAttachmentsDeletedSS},
        {&ITVStatistics::get_AttachmentsZippedSS, &ITVStatistics::BumpAttachmentsZippedSS},
        {&ITVStatistics::get_HTMLFormattingRemovedSS, &ITVStatistics::BumpHTMLFormattingRemovedSS},
        {&ITVStatistics::get_InternetHeadersRemovedSS, &ITVStatistics::BumpInternetHeadersRemovedSS},
        {&ITVStatistics::get_ItemsDeletedSS, &ITVStatistics::BumpItemsDeletedSS},
        {&ITVStatistics::get_MessagesAnalysed, &ITVStatistics::BumpMessagesAnalysed},
        {&ITVStatistics::get_AttachmentsAnalysed, &ITVStatistics::BumpAttachmentsAnalysed},
    };
    ITVStatistics* self = this;
    // No lock of this object spans the loop. Values are added by bumps, so work that other threads
    // count after the Clear is kept. The first failing call ends the copy, with the earlier
    // counters already taken over.
    for (const auto& counter : kCounters) {
      ULONGLONG value = 0;
      HRESULT hr = (pOther->*counter.get)(&value);
      if (FAILED(hr)) return hr;
      hr = (self->*counter.bump)(value);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

// ---------------------------------------------------------------- observers

STDMETHODIMP CTVStatistics::Observe(ITVStatisticsObserver* pObserver, ULONG* ppConnection) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!ppConnection) return E_POINTER;
    CMTLockScope scope(ObserverLock);
    // Identifiers count up from 1, and a failed registration uses one up as well.
    const ULONG id = ++NextObserverId;
    *ppConnection = id;
    // The running thread cannot learn of a new observer, so it is ended here and replaced once the
    // map has changed.
    StopNotifier();
    Holder holder;
    HRESULT hr = holder.Allocate() ? holder->Attach(pObserver) : E_OUTOFMEMORY;
    // The earlier observers get their notifier back before the call fails. The caller sees
    // E_UNEXPECTED whatever the underlying error was.
    if (FAILED(hr)) {
      holder.Release();
      RestartNotifierIfObserved();
      return E_UNEXPECTED;
    }
    Observers[id] = holder;
    hr = StartNotifier();
    return hr;
  });
}

STDMETHODIMP CTVStatistics::Unobserve(ULONG ulConnection) {
  return qn::ComGuard([&]() -> HRESULT {
    CMTLockScope scope(ObserverLock);
    // Ending the thread first also ends its copies of the holders, so the erase below drops the
    // last share, and the removed observer gets no call after this method returns.
    StopNotifier();
    auto entry = Observers.find(ulConnection);
    if (entry == Observers.end()) {
      RestartNotifierIfObserved();
      return E_INVALIDARG;
    }
    Observers.erase(entry);  // the last share revokes the cookie
    RestartNotifierIfObserved();
    return S_OK;
  });
}

// With no observers left no thread is started, so a later change stays flagged and the next
// observer to register is told of it at its first tick.
void CTVStatistics::RestartNotifierIfObserved() {
  if (!Observers.empty()) StartNotifier();
}

HRESULT CTVStatistics::StartNotifier() {
  if (NotifierThread) return S_OK;
  auto start = std::make_unique<NotifierStart>();
  start->owner = this;
  start->holders.reserve(Observers.size());
  for (const auto& [id, holder] : Observers) start->holders.push_back(holder);

  StartedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // If any of the three creations fails, NotifierThread stays null and the cleanup below runs.
  if (StartedEvent && StopEvent) {
    NotifierThread = CreateThread(nullptr, 0, &CTVStatistics::NotifierMain, start.get(), 0, nullptr);
  }
  if (!NotifierThread) {
    // Read before CloseHandle can alter the last error. If only the first event failed, the second
    // one's success may have set the error to 0, which converts to S_OK; the fallback to
    // E_UNEXPECTED keeps that from passing as a start.
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    if (StartedEvent) CloseHandle(StartedEvent);
    if (StopEvent) CloseHandle(StopEvent);
    StartedEvent = StopEvent = nullptr;
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  start.release();  // the thread owns it now
  WaitForSingleObject(StartedEvent, INFINITE);
  return S_OK;
}

// Waits for a put_Changed call in progress to return. It must not be reached from inside such a
// call on the notifier thread, which would then wait for its own end.
void CTVStatistics::StopNotifier() {
  if (!NotifierThread) return;
  SetEvent(StopEvent);
  WaitForSingleObject(NotifierThread, INFINITE);
  // The handles are closed only after the thread has ended, since it waits on StopEvent until
  // then. The nulls let StartNotifier begin afresh.
  CloseHandle(NotifierThread);
  CloseHandle(StartedEvent);
  CloseHandle(StopEvent);
  NotifierThread = StartedEvent = StopEvent = nullptr;
}

DWORD CTVStatistics::NotifierMain(LPVOID parameter) {
  std::unique_ptr<NotifierStart> start(static_cast<NotifierStart*>(parameter));
  const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  start->owner->RunNotifier(start->holders);
  start.reset();  // gives up the holder shares while the apartment is still joined
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return 0;
}

void CTVStatistics::RunNotifier(const std::vector<Holder>& holders) {
  // Signalled before any observer is fetched: StartNotifier is waiting under ObserverLock, in a
  // wait that pumps no messages, and a fetch that needed the waiting thread's apartment could not
  // finish.
  SetEvent(StartedEvent);
  std::vector<CComPtr<ITVStatisticsObserver>> observers;
  observers.reserve(holders.size());
  for (const Holder& holder : holders) {
    CComPtr<ITVStatisticsObserver> observer;
    if (holder) holder->CopyTo(&observer);  // an empty slot is skipped below
    observers.push_back(std::move(observer));
  }
  // The wait is also the timer: a timeout is a tick, and any other result ends the loop. After 500
  // bumps within one interval TakeChanged answers true once, so each observer gets one call.
  while (WaitForSingleObject(StopEvent, kNotifyMilliseconds) == WAIT_TIMEOUT) {
    ++m_notifierTicks;
    if (!TakeChanged()) continue;
    // No lock of the object is held here, so an observer may read or bump counters from within the
    // call.
    for (const auto& observer : observers) {
      if (observer) observer->put_Changed(VARIANT_TRUE);  // failures are the observer's business
    }
  }
}
