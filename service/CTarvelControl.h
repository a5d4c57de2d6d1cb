// The one object through which everything reaches the service, the COM front
// of the roles that do the work: the engine objects and the objects of the
// two modes, the settings store (the run modes, the selection flags that the
// lists do not keep, the saved configuration and the product key's values),
// the activation (the switch, the work list and the worker pool), the answers
// to the engine's questions, the pass record and its log, and the notifier of
// its observers. The roles reach the engine objects and the current mode's
// objects through its COM methods. One instance serves every activation in
// the service process.
#pragma once

#include <string>
#include <utility>

#include "Atl.h"
#include "CTarvelActivation.h"
#include "CTarvelControlNotifier.h"
#include "CTarvelEngineObjects.h"
#include "CTarvelPassLog.h"
#include "CTarvelPassRecord.h"
#include "CTarvelSelectionAnswers.h"
#include "CTarvelSettingsStore.h"
#include "CTarvelWorkList.h"
#include "CTarvelWorkerPool.h"
#include "IDispatchImpl.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"
#include "QnTarvelLib.h"

class CTarvelControl : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CTarvelControl, &CLSID_TarvelControl>,
                       public IDispatchImpl<ITarvelControl>,
                       public ITVMailboxProcessorAdvise,
                       public ITarvelPassState {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelControl Class", u"Qn.TarvelControl.1", u"Qn.TarvelControl", nullptr)
  DECLARE_CLASSFACTORY_SINGLETON(CTarvelControl)

  BEGIN_COM_MAP(CTarvelControl)
    COM_INTERFACE_ENTRY(ITarvelControl)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ITVMailboxProcessorAdvise)
    COM_INTERFACE_ENTRY(ITarvelPassState)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // ITarvelControl
  STDMETHOD(get_TransactionManager)(IQnTransactionManager** pVal) override;
  STDMETHOD(get_Servers)(ITarvelServerList** pVal) override;
  STDMETHOD(get_PublicFolders)(ITarvelFolderList** pVal) override;
  STDMETHOD(get_AttachmentProcessor)(ITVAttachmentProcessor** pVal) override;
  STDMETHOD(get_BestPractises)(ITVBestPractises** pVal) override;
  STDMETHOD(get_Logging)(ITVLogging** pVal) override;
  STDMETHOD(SaveConfiguration)() override;
  STDMETHOD(LoadConfiguration)() override;
  STDMETHOD(get_Active)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_Active)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_AnalysisMode)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_AnalysisMode)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_ContinuousMode)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_ContinuousMode)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_Mailboxes)(ITarvelMailboxList** pVal) override;
  STDMETHOD(get_ServiceContextClassFactory)(IServiceContextClassFactory** pVal) override;
  STDMETHOD(get_PublicFoldersSelectedForProcessing)(ProcessingStatus* pVal) override;
  STDMETHOD(put_PublicFoldersSelectedForProcessing)(ProcessingStatus newVal) override;
  STDMETHOD(Observe)(ITarvelControlObserver* pObserver, ULONG* pulConnection) override;
  STDMETHOD(Unobserve)(ULONG ulConnection) override;
  STDMETHOD(get_Statistics)(ITVStatistics** pVal) override;
  STDMETHOD(get_MailboxProcessors)(IUnknown** pVal) override;
  STDMETHOD(get_Progress)(ITarvelProgress** pVal) override;
  STDMETHOD(get_WizardCompleted)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_WizardCompleted)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_Volatile)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_Volatile)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_Activated)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_Activated)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_ProfileName)(BSTR* pVal) override;
  STDMETHOD(put_ProfileName)(BSTR newVal) override;
  STDMETHOD(CreateProfile)() override;
  STDMETHOD(DeleteProfile)() override;
  STDMETHOD(get_MailSession)(IFennickMailSession2** pVal) override;
  STDMETHOD(get_MyMailboxSelectedForProcessing)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_MyMailboxSelectedForProcessing)(VARIANT_BOOL newVal) override;

  // ITVMailboxProcessorAdvise
  STDMETHOD(QueryContinue)(VARIANT_BOOL* pfContinue) override;
  STDMETHOD(QueryProcessMailbox)(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessFolder)
  (IFennickMailStore* pStore, IFennickMailFolder* pFolder, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessUser)(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) override;
  STDMETHOD(QueryProcessSubFolders)
  (IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder, VARIANT_BOOL* pfProcess) override;

  // ITarvelPassState
  STDMETHOD(get_State)(PassState* pVal) override;
  STDMETHOD(get_Number)(ULONG* pVal) override;
  STDMETHOD(get_Ended)(DATE* pVal) override;
  STDMETHOD(get_LogFile)(BSTR* pVal) override;
  STDMETHOD(get_LogResult)(LONG* pVal) override;

  // Rewrites the running totals of normal work below "Settings" alone, as the
  // workers do after each mailbox; a failure is swallowed.
  void SaveStatisticsNow() noexcept { m_settings.SaveStatisticsNow(); }

  // The workers' pauses (after a processed mailbox, after a round that
  // processed nothing, after an environmental problem) wait on the stop event
  // through this function when one is set, so that a test can run them on a
  // clock of its own. Set while processing is off.
  void SetStopWaitForTesting(CTarvelWorkerPool::StopWait wait) { m_activation.SetStopWait(std::move(wait)); }

 private:
  // Made in FinalConstruct and let go of in FinalRelease, before the control
  // is shared and after: read without a lock.
  CTarvelEngineObjects m_objects;
  // The roles, each guarding its own state. The activation's locks come
  // before every role's (see CTarvelActivation).
  CTarvelSettingsStore m_settings;
  CTarvelSelectionAnswers m_answers;
  CTarvelWorkList m_workList;
  CTarvelPassRecord m_pass;
  CTarvelControlNotifier m_notifier;
  CTarvelWorkerPool m_workers{*this, m_workList, m_settings, [this] { m_activation.LastWorkerEnded(); }};
  CTarvelPassLog m_passLog{*this, m_settings, m_objects, m_pass};
  CTarvelActivation m_activation{*this, m_settings, m_answers, m_workList, m_pass, m_notifier, m_workers, m_passLog};
};
