// The one object through which everything reaches the service: it owns the
// engine objects, the transaction managers, the statistics, the selection
// lists and the progress object, holds the run modes and the selection flags
// that the lists do not keep, and answers the engine's questions. One
// instance serves every activation in the service process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Atl.h"
#include "CMTLock.h"
#include "CQnObserverMap.h"
#include "IDispatchImpl.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"
#include "QnTarvelLib.h"
#include "RegTreeSnapshot.h"
#include "Registry.h"

struct IExchangeManageStore;
struct IMAPITable;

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

  // Rewrites the running totals of normal work below "Settings" alone, for
  // the workers after each mailbox; a failure is swallowed.
  void SaveStatisticsNow() noexcept;

  // The workers' pauses (after a processed mailbox, after a round that
  // processed nothing, after an environmental problem) wait on the stop event
  // through this function when one is set, so that a test can run them on a
  // clock of its own. Set while processing is off.
  using StopWait = std::function<void(HANDLE stopEvent, DWORD milliseconds)>;
  void SetStopWaitForTesting(StopWait wait);

 private:
  // One candidate of a run.
  struct WorkItem {
    enum class Kind { ServerMailbox, OwnMailbox, PublicFolders };
    Kind kind = Kind::ServerMailbox;
    std::u16string account;  // display name, lower-cased (server mailbox only)
    std::u16string email;    // as the mailbox table gives it (server mailbox only)
  };
  // The items of one server; the own mailbox and the public folders are in
  // the entry with empty names.
  struct WorkListEntry {
    std::u16string server;  // lower-cased
    std::u16string store;   // the private store's distinguished name, lower-cased
    std::vector<WorkItem> items;
  };
  // What GetNextWorkItem hands out.
  struct NextWorkItem {
    std::u16string server;
    std::u16string store;
    WorkItem item;
    // The cursor wrapped after a round in which no item was processed.
    bool afterIdleRound = false;
  };

  // Switching on and off, under the activation lock.
  void Activate();
  void Deactivate();
  // Leaves nothing of an activation that failed: no worker, the list empty,
  // the priority normal, the stop event closed.
  void AbandonActivation() noexcept QN_REQUIRES(m_activationLock);
  void StopWorkers();
  void StartWorkers() QN_REQUIRES(m_activationLock);
  DWORD GetWorkerThreadCount();
  // Counts under the work-list lock, which it takes.
  DWORD CountSelectedMailboxes(DWORD limit);
  void WaitForWorkers() QN_REQUIRES(m_activationLock);
  static unsigned WorkerThreadProc(void* control);
  void WorkerMain();
  void ProcessItems(ITVMailboxProcessor* processor);
  bool ProcessItem(ITVMailboxProcessor* processor, const NextWorkItem& next);
  // The end of a worker of this activation; the last one sends Complete.
  void WorkerEnded();
  CComPtr<ITVMailboxProcessor> CreateMailboxProcessor();
  void ReleaseMailboxProcessor(ITVMailboxProcessor* processor) noexcept;
  void HandleProcessingError(ULONG failureCount, HRESULT hr);
  // The mail store of a new session logged on to the service's profile.
  CComPtr<IFennickMailStore> NewSessionStore();
  bool Stopping();
  // Waits on the stop event; a switch-off ends the wait at once.
  void WaitForStop(DWORD milliseconds);
  // A TSError row: the string's title and "HRESULT".
  void LogErrorById(UINT id, HRESULT hr) noexcept;
  void LogEnvironmentalProblem(HRESULT hr) noexcept;
  // A new row of the mode's manager titled with a string of the table.
  CComPtr<IQnTransaction2> StartTransaction(UINT titleId);
  static void SetTransactionError(IQnTransaction2* row, HRESULT hr);
  void NotifyActive(VARIANT_BOOL value);
  void NotifyComplete();
  // The pass's end, recorded before Complete goes out: complete, or switched
  // off when a stop cut the workers short.
  void RecordPassEnd();
  // "Activated" as a stop would record it now: a crash then resumes what ran.
  void RecordActivated(bool active) noexcept;

  // The work list, under the work-list lock.
  void BuildWorkList();
  void ScanServer(IExchangeManageStore* manageStore, BSTR serverName, BSTR serverDN, ULONG& count)
      QN_REQUIRES(m_workListLock);
  void ScanMailboxTable(const WorkListEntry& key, IMAPITable* table, ULONG& count) QN_REQUIRES(m_workListLock);
  static bool IsSystemMailbox(std::u16string_view serverName, std::u16string_view displayName);
  WorkListEntry& EntryOf(const WorkListEntry& key) QN_REQUIRES(m_workListLock);
  std::optional<NextWorkItem> GetNextWorkItem();
  void ClearWorkList();
  // Takes the work-list lock, which its caller may hold.
  void EmptyWorkList();

  // The engine's questions.
  CComPtr<ITarvelMailbox> FindSelectionEntry(IFennickMailStore2* store);
  CComPtr<ITarvelFolder> FindExcludedFolderEntry(IFennickMailStore2* store, IFennickMailFolder* folder);
  bool IsServerSelected(BSTR serverName);
  bool IsMailboxEntrySelected(ITarvelMailbox* entry, BSTR serverName);
  bool IsUserSelected(BSTR userName, BSTR serverName);
  HRESULT AnswerFolderQuestion(IFennickMailStore* pStore, IFennickMailFolder* pFolder, bool subFolders,
                               VARIANT_BOOL* pfProcess);

  void CreateSubObjects();
  void ReleaseSubObjects();
  // Ends the logging object's watch of the normal manager (writing out what
  // its logger still holds) and lets it go.
  void ReleaseLogging();
  // Under the property lock: the objects of the current mode.
  CComPtr<IQnTransactionManager> ModeTransactionManager();
  CComPtr<ITVStatistics> ModeStatistics();
  // Under the activation and property locks: puts the engine objects on the
  // given mode's statistics and transaction manager.
  void SwitchEngineObjects(bool analysis) QN_REQUIRES(m_activationLock, m_propertyLock);

  // One pass of SaveConfiguration: the whole "Settings" tree, built in
  // memory and put in place in one registry transaction, then the logging
  // options applied.
  void SaveConfigurationPass();
  // The sections of the "Settings" tree, written from and read into the
  // control's objects; each raises a COM error on failure.
  void SaveSettingsSections(qn::RegTreeSnapshot& settings);
  void LoadSettingsSections(const qn::RegTreeSnapshot& settings);
  void ReloadLoggingOptions();
  // An error record in the event log with the reason the load failed.
  static void ReportLoadFailure(const std::string& what) noexcept;
  // ProfileName, read under the property lock.
  std::u16string CurrentProfileName();

  // The flags of the product key: "WizardComplete" and "Activated".
  static HRESULT ReadProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL* pVal);
  static HRESULT WriteProductFlag(LPCWSTR name, bool retryAsClient, VARIANT_BOOL value);

  CMTLock m_activationLock;
  CMTLock m_stopLock;
  CMTLock m_workListLock;
  CMTLock m_propertyLock;
  ProcessingStatus m_publicFoldersSelected QN_GUARDED_BY(m_propertyLock) = PSNotChecked;
  CMTLock m_completingLock;
  bool m_completing QN_GUARDED_BY(m_completingLock) = false;
  bool m_volatile = false;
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
  // Changed under the activation lock once a switch has completed; read
  // without it, so that an observer may ask during a notification.
  std::atomic<bool> m_active{false};
  CHandle m_stopEvent;     // activation lock; workers only wait on it
  StopWait m_stopWait;     // changed only while no worker runs
  CHandle m_startedEvent;  // activation lock, while StartWorkers runs
  std::vector<CHandle> m_workers QN_GUARDED_BY(m_activationLock);
  // Set on a worker's thread when the engine, which asks on the thread it
  // works on, was told not to go on.
  static thread_local bool m_toldToStop;
  // Workers of this activation that have not ended yet.
  std::atomic<DWORD> m_workersLeft{0};
  std::vector<WorkListEntry> m_workList QN_GUARDED_BY(m_workListLock);
  size_t m_cursorEntry QN_GUARDED_BY(m_workListLock) = 0;
  size_t m_cursorItem QN_GUARDED_BY(m_workListLock) = 0;
  // The cursor went back to the first item.
  bool m_wrapped QN_GUARDED_BY(m_workListLock) = false;
  // Whether an item was processed since the cursor last wrapped.
  std::atomic<bool> m_processedThisRound{false};
  bool m_continuousMode QN_GUARDED_BY(m_propertyLock) = true;
  bool m_stopping QN_GUARDED_BY(m_stopLock) = false;
  bool m_myMailboxSelected QN_GUARDED_BY(m_propertyLock) = false;
  bool m_analysisMode QN_GUARDED_BY(m_propertyLock) = false;
  CMTLock m_processorSetLock;
  std::set<CComPtr<ITVMailboxProcessor>> m_processors QN_GUARDED_BY(m_processorSetLock);
  CMTLock m_observerLock;
  CQnObserverMap<ITarvelControlObserver> m_observers{m_observerLock};
  std::atomic<ULONG> m_connectionCounter{0};
  std::u16string m_profileName QN_GUARDED_BY(m_propertyLock);
  // The last switch-on's pass, for ITarvelPassState.
  CMTLock m_passLock;
  PassState m_passState QN_GUARDED_BY(m_passLock) = PassIdle;
  ULONG m_passNumber QN_GUARDED_BY(m_passLock) = 0;
  DATE m_passEnded QN_GUARDED_BY(m_passLock) = 0;
};
