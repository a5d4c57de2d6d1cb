// Keeps the transactions of one kind of run and tells its observers, from a
// notifier thread, which transactions were added, changed status or removed.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "Atl.h"
#include "CMTLock.h"
#include "CQnObserverMap.h"
#include "LedgerlineLib.h"
#include "LedgerlineLib_info.h"
#include "IDispatchImpl.h"

// Producers on many threads only queue one event entry per transaction; the
// notifier delivers what is queued every 20 ms, so slow observers (or ones in
// another process) never hold the producers up. The manager observes its own
// transactions through its second interface, IQnTransactionObserver.
class CQnTransactionManager : public CComObjectRootEx<CComMultiThreadModel>,
                              public CComCoClass<CQnTransactionManager, &CLSID_QnTransactionManager>,
                              public IDispatchImpl<IQnTransactionManager2>,
                              public IQnTransactionObserver,
                              public IQnTransactionManagerLoggers {
 public:
  DECLARE_REGISTRY_CLASS(u"QnTransactionManager Class", u"Qnm.QnTransactionManager.1", u"Qnm.QnTransactionManager",
                         u"Free")

  BEGIN_COM_MAP(CQnTransactionManager)
    COM_INTERFACE_ENTRY(IQnTransactionManager)
    COM_INTERFACE_ENTRY(IQnTransactionManager2)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IQnTransactionObserver)
    COM_INTERFACE_ENTRY(IQnTransactionManagerLoggers)
  END_COM_MAP()

  // Event flags, OR-combined per transaction until the next delivery.
  static constexpr ULONG kAdded = 1;
  static constexpr ULONG kModified = 2;
  static constexpr ULONG kRemoved = 4;

  // The list never holds more after a start; the oldest go first.
  static constexpr size_t kMaxTransactions = 4096;
  // Beyond this many queued entries producers are slowed down.
  static constexpr size_t kThrottleEntries = 10240;
  static constexpr DWORD kThrottleMilliseconds = 100;
  static constexpr DWORD kDeliveryMilliseconds = 20;

  HRESULT FinalConstruct();
  void FinalRelease();

  // IQnTransactionManager
  STDMETHOD(Observe)(IQnTransactionManagerObserver* pObserver, ULONG* ulConnectionId) override;
  STDMETHOD(Unobserve)(ULONG ulConnection) override;
  STDMETHOD(StartTransaction)(IQnTransaction** pVal) override;
  STDMETHOD(get_Transaction)(ULONG ulTransactionId, IQnTransaction** pVal) override;
  STDMETHOD(Close)() override;
  STDMETHOD(get_Transactions)(IUnknown** pVal) override;

  // IQnTransactionManager2
  STDMETHOD(Clear)() override;

  // IQnTransactionObserver: a listed transaction's status was set.
  STDMETHOD(put_Modified)(IQnTransaction* pTransaction) override;

  // IQnTransactionManagerLoggers
  STDMETHOD(get_Logger)(ITransactionLogger** pVal) override;

 private:
  using Snapshot = std::vector<CComPtr<IQnTransactionManagerObserver>>;

  struct Listed {
    CComPtr<IQnTransaction> transaction;
    ULONG connection = 0;  // the id under which the manager observes it
  };
  struct Event {
    ULONG flags = 0;
    CComPtr<IQnTransaction> transaction;
  };

  void Queue(ULONG flags, IQnTransaction* transaction);
  void Deliver(const Snapshot& observers);
  // Under ListLock: unobserves the transaction, queues its removal, unlists it.
  HRESULT RemoveListed(std::map<ULONG, Listed>::iterator entry) QN_REQUIRES(ListLock);
  void StartNotifier();
  void StopNotifier();
  void RestartNotifierIfObserved();
  static DWORD NotifierMain(LPVOID parameter);

  // A start under way, from before its transaction's creation (which gives
  // the id) until its addition is queued: delivery holds back every event
  // above the last id given when the oldest start began, so observers learn
  // of this manager's transactions in id order, and a logger that has written
  // past an id never hears of it later, while starts run side by side.
  ULONG BeginStart();
  void EndStart(ULONG floor);

  CMTLock ThreadLock;
  CMTLock ObserverLock;
  CMTLock PendingLock;
  CMTLock ListLock;
  // Serialises Observe and Unobserve as wholes, so that the notifier's
  // snapshot always matches the registered observers; delivery never takes it.
  CMTLock m_registrationLock;
  CQnObserverMap<IQnTransactionManagerObserver> Observers{ObserverLock};
  std::map<ULONG, Listed> Transactions QN_GUARDED_BY(ListLock);
  std::map<ULONG, Event> Pending QN_GUARDED_BY(PendingLock);
  std::multiset<ULONG> m_starting QN_GUARDED_BY(PendingLock);  // the last id given as each start began
  HANDLE NotifierThread QN_GUARDED_BY(ThreadLock) = nullptr;
  HANDLE StartedEvent = nullptr;
  HANDLE StopEvent = nullptr;
};
