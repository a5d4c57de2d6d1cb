/*
 * Merges what happens to transactions into one pending entry per id and hands the entries to
 * observers from a single notifier thread. StartTransaction creates, observes and lists a
 * transaction, whose status changes then come back through put_Modified into Queue; NotifierMain
 * empties the queue through Deliver. Observe and Unobserve stop that thread, change the
 * registration and start it again, because it works on one snapshot of the observers for its whole
 * life. Where locks nest, m_registrationLock and ObserverLock come before ThreadLock, and ListLock
 * before PendingLock.
 */
#include "CQnTransactionManager.h"

#include <atomic>

#include "CMTLockScope.h"
#include "CQnTransaction.h"
#include "Com.h"
#include "FennickCollection.h"
#include "Win32.h"

namespace {

// Connection ids of Observe for all managers of the process; 1 first.
std::atomic<ULONG> NextManagerObserverId{0};

}  // namespace

HRESULT CQnTransactionManager::FinalConstruct() { return S_OK; }

void CQnTransactionManager::FinalRelease() {
  // No thread may outlive its object: a manager released with observers
  // still registered stops its notifier and lets the observers go.
  {
    CMTLockScope registration(m_registrationLock);
    StopNotifier();
    Observers.Clear();
  }
  // Declared outside the locked block, so the references are released only after the lock is free.
  std::map<ULONG, Event> pending;
  {
    CMTLockScope lock(PendingLock);
    pending.swap(Pending);
  }
  std::map<ULONG, Listed> listed;
  {
    CMTLockScope lock(ListLock);
    listed.swap(Transactions);
  }
}

void CQnTransactionManager::Queue(ULONG flags, IQnTransaction* transaction) {
  // Events that happen while nobody observes are not kept.
  if (Observers.IsEmpty() || !transaction) return;
  ULONG id = 0;
  transaction->get_Id(&id);
  size_t queued = 0;
  {
    CMTLockScope lock(PendingLock);
    // An id already queued keeps its entry and only gains flags: an addition (1) and a status
    // change (2) within one interval become one entry with 3.
    auto [entry, added] = Pending.try_emplace(id);
    if (added) entry->second.transaction = transaction;
    entry->second.flags |= flags;
    queued = Pending.size();
  }
  // Slows the producers down while the notifier falls behind.
  if (queued > kThrottleEntries) Sleep(kThrottleMilliseconds);
}

// Observers are called after PendingLock is released, so producers can queue meanwhile; their
// events wait for the next round. The map hands the entries out in ascending id order.
void CQnTransactionManager::Deliver(const Snapshot& observers) {
  std::map<ULONG, Event> taken;
  {
    CMTLockScope lock(PendingLock);
    // The smallest floor belongs to the oldest start. If it is 7, entries up to 7 go out and 8 and
    // above stay queued until that start ends.
    if (m_starting.empty()) {
      taken.swap(Pending);
    } else {
      // A start under way may still queue any id above its floor.
      const auto held = Pending.upper_bound(*m_starting.begin());
      while (Pending.begin() != held) taken.insert(Pending.extract(Pending.begin()));
    }
  }
  for (auto& [id, event] : taken) {
    for (const CComPtr<IQnTransactionManagerObserver>& observer : observers) {
      // The first failure ends this observer's calls for this entry only.
      if (!observer) continue;
      // An entry with all three flags is told as added, modified, removed, in that order, whatever
      // order they were queued in.
      if ((event.flags & kAdded) && FAILED(observer->put_AddedTransaction(event.transaction))) continue;
      if ((event.flags & kModified) && FAILED(observer->put_ModifiedTransaction(event.transaction))) continue;
      if (event.flags & kRemoved) observer->put_RemovedTransaction(event.transaction);
    }
  }
}

DWORD CQnTransactionManager::NotifierMain(LPVOID parameter) {
  auto* self = static_cast<CQnTransactionManager*>(parameter);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Signalled before the snapshot takes ObserverLock, so a starter that holds
  // that lock cannot deadlock with this thread.
  SetEvent(self->StartedEvent);
  {
    // Taken once, so a changed registration needs a new thread. The block releases these
    // references before CoUninitialize. A stop ends the loop without a last delivery; what is
    // queued stays in Pending.
    Snapshot observers = self->Observers.Snapshot();
    while (WaitForSingleObject(self->StopEvent, kDeliveryMilliseconds) == WAIT_TIMEOUT) self->Deliver(observers);
  }
  CoUninitialize();
  return 0;
}

void CQnTransactionManager::StartNotifier() {
  CMTLockScope lock(ThreadLock);
  if (NotifierThread) return;
  StartedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (StartedEvent && StopEvent) NotifierThread = CreateThread(nullptr, 0, NotifierMain, this, 0, nullptr);
  // After a failure no handle is kept, so the next call begins afresh.
  if (!NotifierThread) {
    if (StartedEvent) CloseHandle(StartedEvent);
    if (StopEvent) CloseHandle(StopEvent);
    StartedEvent = StopEvent = nullptr;
    return;
  }
  WaitForSingleObject(StartedEvent, INFINITE);
}

// Must not run on the notifier thread, which it waits for, nor under ObserverLock, which that
// thread needs for its snapshot.
void CQnTransactionManager::StopNotifier() {
  CMTLockScope lock(ThreadLock);
  if (!NotifierThread) return;
  SetEvent(StopEvent);
  WaitForSingleObject(NotifierThread, INFINITE);
  CloseHandle(NotifierThread);
  CloseHandle(StartedEvent);
  CloseHandle(StopEvent);
  NotifierThread = StartedEvent = StopEvent = nullptr;
}

// Called with m_registrationLock held and the notifier stopped, so the new thread's snapshot
// includes the change just made.
void CQnTransactionManager::RestartNotifierIfObserved() {
  CMTLockScope lock(ObserverLock);
  if (!Observers.IsEmpty()) StartNotifier();
}

STDMETHODIMP CQnTransactionManager::Observe(IQnTransactionManagerObserver* pObserver, ULONG* ulConnectionId) {
  if (!ulConnectionId) return E_POINTER;
  return qn::ComGuard([&] {
    CMTLockScope registration(m_registrationLock);
    // Entries still pending are kept for the new thread, so the new observer may also hear of
    // events queued shortly before it joined.
    StopNotifier();
    HRESULT hr = Observers.Observe(pObserver, ulConnectionId, NextManagerObserverId);
    // Also after a failure: the observers that remain keep being served.
    RestartNotifierIfObserved();
    return hr;
  });
}

// Runs the last callbacks on the calling thread, so the caller must hold no lock that they need.
// Entries held back by a start under way stay queued for the observers that remain.
STDMETHODIMP CQnTransactionManager::Unobserve(ULONG ulConnection) {
  return qn::ComGuard([&] {
    CMTLockScope registration(m_registrationLock);
    StopNotifier();
    // Everything queued so far reaches every observer, the leaving one too.
    Deliver(Observers.Snapshot());
    HRESULT hr = Observers.Unobserve(ulConnection);
    RestartNotifierIfObserved();
    return hr;
  });
}

HRESULT CQnTransactionManager::RemoveListed(std::map<ULONG, Listed>::iterator entry) {
  CComPtr<IQnTransaction> transaction = entry->second.transaction;
  // On a failure the entry stays listed, and the callers must leave their loops, as they would
  // otherwise meet the same first entry again.
  HRESULT hr = transaction ? transaction->Unobserve(entry->second.connection) : E_POINTER;
  // A transaction that was closed no longer holds the manager: nothing to undo.
  if (FAILED(hr) && hr != E_INVALIDARG) return hr;
  Queue(kRemoved, transaction);
  Transactions.erase(entry);
  return S_OK;
}

ULONG CQnTransactionManager::BeginStart() {
  CMTLockScope lock(PendingLock);
  // Read and recorded under one lock: a delivery in between could pass on a higher id before this
  // start's own transaction is queued.
  const ULONG floor = CQnTransaction::LastIdGiven();
  m_starting.insert(floor);
  return floor;
}

void CQnTransactionManager::EndStart(ULONG floor) {
  CMTLockScope lock(PendingLock);
  // Erases a single element by iterator. Two starts may share floor 7, and erasing by value would
  // end the hold of both.
  m_starting.erase(m_starting.find(floor));
}

STDMETHODIMP CQnTransactionManager::StartTransaction(IQnTransaction** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return qn::ComGuard([&] {
    CComPtr<IQnTransaction> transaction;
    {
      // The destructor ends the start on every way out of the block, failures and exceptions
      // included; a floor left behind would hold back all later ids for good.
      struct Started {
        CQnTransactionManager& manager;
        const ULONG floor;
        ~Started() { manager.EndStart(floor); }
      } started{*this, BeginStart()};
      CComPtr<IUnknown> unknown;
      HRESULT hr =
          CoCreateInstance(CLSID_QnTransaction, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
      if (FAILED(hr)) return hr;
      hr = OleRun(unknown);
      if (FAILED(hr)) return hr;
      hr = unknown->QueryInterface(IID_IQnTransaction, reinterpret_cast<void**>(&transaction));
      if (FAILED(hr)) return hr;
      unknown.Release();

      ULONG connection = 0;
      hr = transaction->Observe(static_cast<IQnTransactionObserver*>(this), &connection);
      if (FAILED(hr)) return hr;
      ULONG id = 0;
      transaction->get_Id(&id);
      {
        CMTLockScope lock(ListLock);
        Transactions[id] = Listed{transaction, connection};
      }
      // Once listed, the transaction can be found and its status set by another thread. That entry
      // is above the floor and still held, so kAdded joins it and observers hear of the addition
      // first.
      Queue(kAdded, transaction);
    }
    {
      CMTLockScope lock(ListLock);
      // The map is ordered by id, so the first entry is the oldest: with 4097 listed, one is
      // removed.
      while (Transactions.size() > kMaxTransactions) {
        const HRESULT hr = RemoveListed(Transactions.begin());
        if (FAILED(hr)) return hr;
      }
    }
    *pVal = transaction.Detach();
    return S_OK;
  });
}

// An unknown id is no error: the answer is S_OK with a null pointer. The reference is added under
// ListLock, before a removal can release the list's own.
STDMETHODIMP CQnTransactionManager::get_Transaction(ULONG ulTransactionId, IQnTransaction** pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope lock(ListLock);
  auto it = Transactions.find(ulTransactionId);
  *pVal = nullptr;
  if (it != Transactions.end() && it->second.transaction) {
    *pVal = it->second.transaction;
    (*pVal)->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CQnTransactionManager::Close() {
  return qn::ComGuard([&] {
    {
      CMTLockScope lock(ListLock);
      // The first failure ends the call with the observers still registered. Closed transactions
      // stay in the list.
      for (auto& [id, listed] : Transactions) {
        HRESULT hr = listed.transaction ? listed.transaction->Close() : E_POINTER;
        if (FAILED(hr)) return hr;
      }
    }
    Observers.Clear();
    return S_OK;
  });
}

// Fills a new collection in id order; later starts and removals do not change it. The caller gets
// it only when every item was added.
STDMETHODIMP CQnTransactionManager::get_Transactions(IUnknown** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return qn::ComGuard([&] {
    CMTLockScope lock(ListLock);
    CComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_FennickCollection, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    hr = OleRun(unknown);
    if (FAILED(hr)) return hr;
    CComPtr<IFennickCollection> collection;
    hr = unknown->QueryInterface(IID_IFennickCollection, reinterpret_cast<void**>(&collection));
    if (FAILED(hr)) return hr;
    for (auto& [id, listed] : Transactions) {
      if (!listed.transaction) return E_POINTER;
      CComVariant item(static_cast<IDispatch*>(listed.transaction.p));
      hr = collection->Add(item);
      if (FAILED(hr)) return hr;
    }
    *pVal = unknown.Detach();
    return S_OK;
  });
}

STDMETHODIMP CQnTransactionManager::get_Logger(ITransactionLogger** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return qn::ComGuard([&] {
    // Asked outside the observers' lock; the newest connection first.
    const auto observers = Observers.SnapshotById();
    // With connections 3, 5 and 9, 9 is asked first, and the first observer offering the interface
    // wins. If none does, the answer is S_OK with null.
    for (auto it = observers.rbegin(); it != observers.rend() && !*pVal; ++it)
      if (it->second) it->second->QueryInterface(IID_ITransactionLogger, reinterpret_cast<void**>(pVal));
    return S_OK;
  });
}

STDMETHODIMP CQnTransactionManager::Clear() {
  return qn::ComGuard([&] {
    CMTLockScope lock(ListLock);
    if (!Observers.IsEmpty()) {
      // Each observer later learns of each removal.
      while (!Transactions.empty()) {
        HRESULT hr = RemoveListed(Transactions.begin());
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    Transactions.clear();
    // Taken inside ListLock, the same order as when RemoveListed queues a removal.
    CMTLockScope pending(PendingLock);
    Pending.clear();
    return S_OK;
  });
}

// Runs on the thread that sets the status, so it only queues. A null transaction is ignored and
// still answers S_OK.
STDMETHODIMP CQnTransactionManager::put_Modified(IQnTransaction* pTransaction) {
  return qn::ComGuard([&] {
    Queue(kModified, pTransaction);
    return S_OK;
  });
}

OBJECT_ENTRY_AUTO(CLSID_QnTransactionManager, CQnTransactionManager)
