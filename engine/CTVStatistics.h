// The running counters of the engine's work. Bumps come from the workers on
// any thread and only raise a flag; a notifier thread of the object tells the
// observers at most once every 20 ms that something changed.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "Atl.h"
#include "CMTLock.h"
#include "CQnAutoPtr.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"
#include "Win32.h"

class CTVStatistics : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CTVStatistics, &CLSID_TVStatistics>,
                      public IDispatchImpl<ITVStatistics> {
 public:
  DECLARE_REGISTRY_CLASS(u"TVStatistics Class", u"Qn.TVStatistics.1", u"Qn.TVStatistics", u"Free")

  BEGIN_COM_MAP(CTVStatistics)
    COM_INTERFACE_ENTRY(ITVStatistics)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static constexpr DWORD kNotifyMilliseconds = 20;

  HRESULT FinalConstruct();
  void FinalRelease();

  STDMETHOD(get_AttachmentsZipped)(ULONGLONG* pVal) override;
  STDMETHOD(get_AttachmentsDeleted)(ULONGLONG* pVal) override;
  STDMETHOD(get_ItemsDeleted)(ULONGLONG* pVal) override;
  STDMETHOD(get_Errors)(ULONGLONG* pVal) override;
  STDMETHOD(Observe)(ITVStatisticsObserver* pObserver, ULONG* ppConnection) override;
  STDMETHOD(Unobserve)(ULONG ulConnection) override;
  STDMETHOD(Clear)() override;
  STDMETHOD(get_InternetHeadersRemoved)(ULONGLONG* pVal) override;
  STDMETHOD(get_HTMLFormattingRemoved)(ULONGLONG* pVal) override;
  STDMETHOD(get_AttachmentsDeletedSS)(ULONGLONG* pVal) override;
  STDMETHOD(get_AttachmentsZippedSS)(ULONGLONG* pVal) override;
  STDMETHOD(get_HTMLFormattingRemovedSS)(ULONGLONG* pVal) override;
  STDMETHOD(get_InternetHeadersRemovedSS)(ULONGLONG* pVal) override;
  STDMETHOD(get_ItemsDeletedSS)(ULONGLONG* pVal) override;
  STDMETHOD(BumpAttachmentsZipped)(ULONGLONG newVal) override;
  STDMETHOD(BumpAttachmentsDeleted)(ULONGLONG newVal) override;
  STDMETHOD(BumpItemsDeleted)(ULONGLONG newVal) override;
  STDMETHOD(BumpErrors)(ULONGLONG newVal) override;
  STDMETHOD(BumpInternetHeadersRemoved)(ULONGLONG newVal) override;
  STDMETHOD(BumpHTMLFormattingRemoved)(ULONGLONG newVal) override;
  STDMETHOD(BumpAttachmentsDeletedSS)(ULONGLONG newVal) override;
  STDMETHOD(BumpAttachmentsZippedSS)(ULONGLONG newVal) override;
  STDMETHOD(BumpHTMLFormattingRemovedSS)(ULONGLONG newVal) override;
  STDMETHOD(BumpInternetHeadersRemovedSS)(ULONGLONG newVal) override;
  STDMETHOD(BumpItemsDeletedSS)(ULONGLONG newVal) override;
  STDMETHOD(get_MessagesAnalysed)(ULONGLONG* pVal) override;
  STDMETHOD(put_MessagesAnalysed)(ULONGLONG newVal) override;
  STDMETHOD(BumpMessagesAnalysed)(ULONGLONG ulIncrement) override;
  STDMETHOD(get_AttachmentsAnalysed)(ULONGLONG* pVal) override;
  STDMETHOD(put_AttachmentsAnalysed)(ULONGLONG newVal) override;
  STDMETHOD(BumpAttachmentsAnalysed)(ULONGLONG ulIncrement) override;
  STDMETHOD(InitializeFrom)(ITVStatistics* pOther) override;

  // For tests: how many 20 ms waits the notifiers of this object have ended.
  // An observer is called at most once per tick.
  ULONGLONG GetNotifierTicksForTesting() const { return m_notifierTicks.load(); }

 private:
  using Holder = CQnAutoPtr<CComGITPtr<ITVStatisticsObserver>, ItemAlloc<CComGITPtr<ITVStatisticsObserver>>>;

  // What a notifier thread is handed: copies of the holders registered when it
  // started. The thread fetches the observers from the global interface table
  // itself, holding no lock of the object, so a registration that waits for
  // the notifier to end can never wait on the notifier in turn.
  struct NotifierStart {
    CTVStatistics* owner;
    std::vector<Holder> holders;
  };

  HRESULT GetCounter(const ULONGLONG& counter, ULONGLONG* pVal);
  HRESULT BumpCounter(ULONGLONG& counter, ULONGLONG increment);
  void SetChanged();
  bool TakeChanged();

  // Under ObserverLock.
  HRESULT StartNotifier() QN_REQUIRES(ObserverLock);
  void StopNotifier() QN_REQUIRES(ObserverLock);
  void RestartNotifierIfObserved() QN_REQUIRES(ObserverLock);
  static DWORD NotifierMain(LPVOID parameter);
  void RunNotifier(const std::vector<Holder>& holders);

  CMTLock ChangedLock;
  std::map<ULONG, Holder> Observers QN_GUARDED_BY(ObserverLock);
  HANDLE NotifierThread QN_GUARDED_BY(ObserverLock) = nullptr;
  HANDLE StartedEvent = nullptr;
  HANDLE StopEvent = nullptr;
  ULONGLONG AttachmentsZipped QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG AttachmentsDeleted QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG ItemsDeleted QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG InternetHeadersRemoved QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG HTMLFormattingRemoved QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG AttachmentsZippedSS QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG AttachmentsDeletedSS QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG ItemsDeletedSS QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG InternetHeadersRemovedSS QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG HTMLFormattingRemovedSS QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG MessagesAnalysed QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG AttachmentsAnalysed QN_GUARDED_BY(CounterLock) = 0;
  ULONGLONG Errors QN_GUARDED_BY(CounterLock) = 0;
  std::atomic<ULONG> NextObserverId{0};
  CMTLock ObserverLock;
  CMTLock CounterLock;
  bool Changed QN_GUARDED_BY(ChangedLock) = false;
  std::atomic<ULONGLONG> m_notifierTicks{0};
};
