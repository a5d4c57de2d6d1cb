// The one object through which everything reaches the service: it owns the
// engine objects, the transaction managers, the statistics, the selection
// lists and the progress object, and is the COM front of the roles that do
// the work: the settings store (the run modes, the selection flags that the
// lists do not keep, and the saved configuration), the work list, the worker
// pool, the answers to the engine's questions, the pass record and the
// notifier of its observers. It switches processing on and off; the roles
// reach the engine objects and the current mode's objects through its COM
// methods. One instance serves every activation in the service process.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "CTarvelControlNotifier.h"
#include "CTarvelPassRecord.h"
#include "CTarvelSelectionAnswers.h"
#include "CTarvelSettingsStore.h"
#include "CTarvelWorkList.h"
#include "CTarvelWorkerPool.h"
#include "IDispatchImpl.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"
#include "QnTarvelLib.h"
#include "Registry.h"
#include "ThreadSafety.h"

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

  // The product key under HKEY_LOCAL_MACHINE.
  static constexpr const char16_t* kProductKey = u"Software\\Quenmar Ltd\\Tarvel";
  // The saved configuration, below the product key.
  static constexpr const char16_t* kSettingsKey = u"Software\\Quenmar Ltd\\Tarvel\\Settings";
  // The event source of the service, its service name.
  static constexpr const char16_t* kEventSource = u"QnTarv";
  // What the control writes with (0x2001F).
  static constexpr REGSAM kWriteAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  // The profile name of a configuration that names none.
  static constexpr const char16_t* kDefaultProfileName = u"Quenmar TV";
  // PR_LAST_MODIFICATION_TIME: completed tasks are aged by it unless the
  // product key's "TaskDateProperty" names another property.
  static constexpr ULONG kDefaultTaskDateProperty = 0x30080040;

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

  // A REG_DWORD of the product key, or the default when the value is missing
  // or not a REG_DWORD. A product key that cannot be opened raises the
  // Windows error as an HRESULT.
  static DWORD ReadProductDword(LPCWSTR name, DWORD defaultValue);
  // A boolean of the product key: TRUE only for a value whose low 16 bits are
  // 0xFFFF (a VARIANT_BOOL sign-extended), so a stored 1 reads as FALSE.
  static bool ReadProductBool(LPCWSTR name, bool defaultValue);
  // A number of seconds of the product key as milliseconds for a wait,
  // computed in 64 bits and kept below INFINITE.
  static DWORD ReadProductWait(LPCWSTR name, DWORD defaultSeconds);

  // Rewrites the running totals of normal work below "Settings" alone, as the
  // workers do after each mailbox; a failure is swallowed.
  void SaveStatisticsNow() noexcept { m_settings.SaveStatisticsNow(); }

  // The workers' pauses (after a processed mailbox, after a round that
  // processed nothing, after an environmental problem) wait on the stop event
  // through this function when one is set, so that a test can run them on a
  // clock of its own. Set while processing is off.
  using StopWait = CTarvelWorkerPool::StopWait;
  void SetStopWaitForTesting(StopWait wait);

 private:
  using WorkItem = CTarvelWorkList::WorkItem;
  using WorkListEntry = CTarvelWorkList::WorkListEntry;

  // Switching on and off, under the activation lock.
  void Activate() QN_REQUIRES(m_activationLock);
  void Deactivate() QN_REQUIRES(m_activationLock);
  // Leaves nothing of an activation that failed: no worker, the list empty,
  // the priority normal, the stop event closed.
  void AbandonActivation() noexcept QN_REQUIRES(m_activationLock);
  DWORD GetWorkerThreadCount();
  // The pass's end recorded, then Complete sent: the last worker's end.
  void NotifyComplete();
  // The log a pass writes: in analysis mode "Analysis.txt" of the log
  // folder, which a client's logger writes (the service account must be
  // able to write it), else the daily log, whose folder is made when it is
  // missing. Whether it can be written is checked when the pass starts and
  // again at its end (`cut`: a stop cut the pass short, which a one-off
  // pass's log then says); a log that cannot be is an error of the pass.
  void BeginPassLog() noexcept;
  void EndPassLog(bool cut) noexcept;
  // The error row, the error count and the event-log line of a log that
  // cannot be written.
  void ReportUnwrittenLog(const std::u16string& file, HRESULT hr) noexcept;
  // "Activated" as a stop would record it now: a crash then resumes what ran.
  void RecordActivated() noexcept;

  // QueryProcessFolder and QueryProcessSubFolders.
  HRESULT AnswerFolderQuestion(IFennickMailStore* pStore, IFennickMailFolder* pFolder, bool subFolders,
                               VARIANT_BOOL* pfProcess);

  void CreateSubObjects();
  // Ends the logging object's watch of the normal manager (writing out what
  // its logger still holds) and lets it go.
  void ReleaseLogging();
  // The objects of a mode, and of the current one.
  CComPtr<IQnTransactionManager> TransactionManagerOf(bool analysis);
  CComPtr<ITVStatistics> StatisticsOf(bool analysis);
  CComPtr<IQnTransactionManager> ModeTransactionManager();
  CComPtr<ITVStatistics> ModeStatistics();
  // Puts the engine objects on the given mode's statistics and transaction
  // manager.
  void SwitchEngineObjects(bool analysis);

  // The flags of the product key: "WizardComplete" and "Activated".
  static HRESULT ReadProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL* pVal);
  static HRESULT WriteProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL value);

  // The order of the locks, where one is taken while another is held (the
  // control's own lock, then the roles'):
  //   activation lock -> the pool's thread lock -> the pool's stop lock, the
  //     pass record's, the notifier's (a start that fails ends the pass)
  //   activation lock -> work list -> settings store -> the selection lists'
  //   activation lock -> the pass record's, the pool's stop lock, the notifier's
  //   activation lock -> the record's lock -> settings store
  // No role's lock is held while the activation lock is taken. The workers
  // (the pool's loop) never take the activation lock or the pool's thread
  // lock, which a switch-off holds while it joins them. The work list's build
  // and the workers reach the control through its COM getters, which take the
  // settings store's lock at most, and hold no lock of theirs meanwhile. The
  // pool's stop and processor-set locks, the pass record's and the notifier's
  // are held over no other lock and no call out of the control.
  CMTLock m_activationLock;
  // Changed under the activation lock once a switch has completed; read
  // without it, so that an observer may ask during a notification.
  std::atomic<bool> m_active{false};
  // Serialises the writes of "Activated" (RecordActivated), which a switch and
  // a change of the continuous mode both make.
  CMTLock m_recordLock;
  // Set during construction and released at destruction: read without a lock.
  CComPtr<IQnTransactionManager2> m_normalManager;
  CComPtr<IQnTransactionManager2> m_analysisManager;
  CComPtr<ITarvelMailboxList> m_mailboxes;
  CComPtr<ITarvelServerList> m_servers;
  CComPtr<ITarvelFolderList> m_publicFolders;
  CComPtr<ITVAttachmentProcessor> m_attachmentProcessor;
  CComPtr<ITVBestPractises> m_bestPractises;
  CComPtr<ITVLogging> m_logging;
  CComPtr<ITVStatistics> m_normalStatistics;
  CComPtr<ITVStatistics> m_analysisStatistics;
  CComPtr<ITarvelProgress> m_progress;
  // The roles, each guarding its own state.
  CTarvelSettingsStore m_settings;
  CTarvelSelectionAnswers m_answers;
  CTarvelWorkList m_workList;
  CTarvelPassRecord m_pass;
  CTarvelControlNotifier m_notifier;
  CTarvelWorkerPool m_workers{*this, m_workList, m_settings, [this] { NotifyComplete(); }};
};
