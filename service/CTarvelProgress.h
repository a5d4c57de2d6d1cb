// How far a run has got: its work items (Max), the items taken (Position) and
// the mailboxes processed (Mailboxes). The workers bump the values; observers
// are told only that something changed, at most once every 20 ms, by a
// notifier thread that runs while observers exist, and read the values back.
// Each observer is called on a thread of its own (CTarvelObserverChannels), so
// that one that answers slowly or never holds up no other.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "Atl.h"
#include "CMTLock.h"
#include "CQnObserverMap.h"
#include "CTarvelObserverChannels.h"
#include "IDispatchImpl.h"
#include "QnTarvLib.h"

class CTarvelProgress : public CComObjectRootEx<CComMultiThreadModel>,
                        public CComCoClass<CTarvelProgress, &CLSID_TarvelProgress>,
                        public IDispatchImpl<ITarvelProgress> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelProgress Class", u"Qn.TarvelProgress.1", u"Qn.TarvelProgress", nullptr)

  BEGIN_COM_MAP(CTarvelProgress)
    COM_INTERFACE_ENTRY(ITarvelProgress)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static constexpr DWORD kNotifyMilliseconds = 20;
  // The name the notifier thread carries (at most 15 characters).
  static constexpr char kNotifierThreadName[] = "qn-progress";

  void FinalRelease();

  STDMETHOD(get_Max)(ULONG* pVal) override;
  STDMETHOD(put_Max)(ULONG newVal) override;
  STDMETHOD(get_Position)(ULONG* pVal) override;
  STDMETHOD(put_Position)(ULONG newVal) override;
  STDMETHOD(Observe)(ITarvelProgressObserver* pObserver, ULONG* pulConnection) override;
  STDMETHOD(Unobserve)(ULONG ulConnection) override;
  STDMETHOD(BumpPosition)(ULONG ulIncrement) override;
  STDMETHOD(get_Mailboxes)(ULONG* pVal) override;
  STDMETHOD(put_Mailboxes)(ULONG newVal) override;
  STDMETHOD(BumpMailboxes)(ULONG ulIncrement) override;

  // For tests: the 20 ms waits the notifiers of this object have ended (an
  // observer is called at most once per tick), and whether one runs now.
  ULONGLONG GetNotifierTicksForTesting() const { return m_notifierTicks.load(); }
  bool IsNotifierRunningForTesting();

 private:
  HRESULT GetValue(const ULONG& field, ULONG* pVal);
  HRESULT PutValue(ULONG& field, ULONG newVal);
  void SetChanged();
  bool TakeChanged();

  HRESULT StartNotifyThread() QN_REQUIRES(m_registrationLock);
  void StopNotifyThread() QN_REQUIRES(m_registrationLock);
  HRESULT StartNotifyThreadIfObserved() QN_REQUIRES(m_registrationLock);
  static DWORD NotifyThreadProc(LPVOID parameter);
  void NotifyThreadLoop();

  CMTLock m_valueLock;
  ULONG m_max QN_GUARDED_BY(m_valueLock) = 0;
  ULONG m_position QN_GUARDED_BY(m_valueLock) = 0;
  ULONG m_mailboxes QN_GUARDED_BY(m_valueLock) = 0;
  CMTLock m_changeLock;
  bool m_changed QN_GUARDED_BY(m_changeLock) = false;
  CMTLock m_observerLock;
  CQnObserverMap<ITarvelProgressObserver> m_observers{m_observerLock};
  std::atomic<ULONG> m_connectionCounter{0};
  // Serialises Observe, Unobserve and the final release, so that the running
  // notifier's snapshot always holds every registered observer. The notifier
  // never takes it, so a registration may wait for the notifier to end.
  CMTLock m_registrationLock;
  CHandle m_notifyThread QN_GUARDED_BY(m_registrationLock);
  // Made under the registration lock before the notifier starts and closed
  // after it has ended: the notifier reads them without a lock.
  CHandle m_startedEvent;
  CHandle m_stopEvent;
  std::atomic<ULONGLONG> m_notifierTicks{0};
  // The notifier's own (one runs at a time, each started after the last
  // ended): for each observer, whether a change waits to be told, and the
  // tick its last call ended in.
  struct Telling {
    bool untold = false;
    std::shared_ptr<std::atomic<ULONGLONG>> endedTick = std::make_shared<std::atomic<ULONGLONG>>(0);
  };
  std::map<ULONG, Telling> m_telling;
  // Last: its destructor waits for the deliveries, which use the members
  // above. An observer that does not answer is dropped: the running
  // notifier's snapshot still names it, and posts to it go nowhere.
  CTarvelObserverChannels m_channels{[this](ULONG id) { m_observers.Unobserve(id); }};
};
