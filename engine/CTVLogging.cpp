/*
 * Configures the transaction logger, collects failed transactions from the transaction manager it
 * observes, and after each midnight switches to the new day's log file, deletes old files and
 * mails a status report. Failures enter ErrorList through put_ModifiedTransaction; the nightly
 * thread turns them, and the counters set against the last mailed snapshot, into the text of the
 * mail. ObjectLock covers the manager and the live statistics, ErrorListLock the failures.
 * Options, Mailer and the logger are created before the thread starts and released after it has
 * ended, so the thread reads those pointers without a lock.
 */
#include "CTVLogging.h"

#include <array>
#include <ctime>
#include <functional>

#include "CMTLockScope.h"
#include "DailyCycle.h"
#include "EngineRoutines.h"
#include "LogRetention.h"
#include "StatusMailText.h"
#include "Win32.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVLogging, CTVLogging)

namespace {

constexpr UINT IDS_SENDING_STATUS_MAIL = 170;
constexpr UINT IDS_STATUS_MAIL_SUBJECT = 209;
constexpr char16_t kSnapshotKey[] = u"Software\\Quenmar Ltd\\Tarvel\\Last Mailed Statistics";
constexpr REGSAM kSnapshotReadAccess = 0x20019;
constexpr REGSAM kSnapshotWriteAccess = 0x2001F;

using CounterGetter = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG*);
using CounterBumper = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG);

// The reported counters in the order of kMailedCounterNames.
constexpr std::array<CounterGetter, kMailedCounterCount> kGetters = {&ITVStatistics::get_AttachmentsDeleted,
                                                                     &ITVStatistics::get_AttachmentsZipped,
                                                                     &ITVStatistics::get_AttachmentsAnalysed,
                                                                     &ITVStatistics::get_MessagesAnalysed,
                                                                     &ITVStatistics::get_ItemsDeleted,
                                                                     &ITVStatistics::get_HTMLFormattingRemoved,
                                                                     &ITVStatistics::get_InternetHeadersRemoved,
                                                                     &ITVStatistics::get_AttachmentsDeletedSS,
                                                                     &ITVStatistics::get_AttachmentsZippedSS,
                                                                     &ITVStatistics::get_ItemsDeletedSS,
                                                                     &ITVStatistics::get_HTMLFormattingRemovedSS,
                                                                     &ITVStatistics::get_InternetHeadersRemovedSS};
// Index i must mean the same counter here, in kGetters and in kMailedCounterNames: the snapshot is
// saved through a getter under the name at i and loaded back through the bumper at i. A new
// counter goes into all three at the same place.
constexpr std::array<CounterBumper, kMailedCounterCount> kBumpers = {&ITVStatistics::BumpAttachmentsDeleted,
                                                                     &ITVStatistics::BumpAttachmentsZipped,
                                                                     &ITVStatistics::BumpAttachmentsAnalysed,
                                                                     &ITVStatistics::BumpMessagesAnalysed,
                                                                     &ITVStatistics::BumpItemsDeleted,
                                                                     &ITVStatistics::BumpHTMLFormattingRemoved,
                                                                     &ITVStatistics::BumpInternetHeadersRemoved,
                                                                     &ITVStatistics::BumpAttachmentsDeletedSS,
                                                                     &ITVStatistics::BumpAttachmentsZippedSS,
                                                                     &ITVStatistics::BumpItemsDeletedSS,
                                                                     &ITVStatistics::BumpHTMLFormattingRemovedSS,
                                                                     &ITVStatistics::BumpInternetHeadersRemovedSS};

MailedCounters ReadCounters(ITVStatistics* statistics) {
  MailedCounters counters{};
  // The first getter that fails raises its HRESULT, so a caller never works with a partly read
  // set.
  for (size_t i = 0; i < kMailedCounterCount; ++i) qn::Check((statistics->*kGetters[i])(&counters[i]));
  return counters;
}

// Now by the system's clock (which tests may replace), in whole seconds.
std::time_t CurrentTime() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // A FILETIME counts 100 ns ticks from 1601: 25,000,000 ticks are 2 seconds, the half second
  // being dropped. The cast to a signed type comes before the subtraction, so a clock set before
  // 1970 gives a negative time instead of a huge one.
  return static_cast<std::time_t>(static_cast<LONGLONG>(qn::FileTimeToU64(now) / 10000000ULL) -
                                  qn::kFileTimeUnixEpochSeconds);
}

CComBSTR MakeBstr(const std::u16string& text) {
  CComBSTR value{std::u16string_view(text)};
  if (!value) AtlThrow(E_OUTOFMEMORY);
  return value;
}

// Takes the length from the BSTR itself, so embedded null characters survive; a null BSTR reads as
// an empty string.
std::u16string Text(BSTR value) { return value ? std::u16string(value, ::SysStringLen(value)) : std::u16string(); }

bool ReadSwitch(ITVLoggingOptions* options, HRESULT (STDMETHODCALLTYPE ITVLoggingOptions::*getter)(VARIANT_BOOL*)) {
  VARIANT_BOOL value = VARIANT_FALSE;
  qn::Check((options->*getter)(&value));
  // Just VARIANT_TRUE (-1) counts as on; a getter that answers 1 would read as off.
  return value == VARIANT_TRUE;
}

}  // namespace

// Clearing the handle makes a second Close do nothing.
void CTVLogging::OwnedHandle::Close() {
  if (m_handle) ::CloseHandle(m_handle);
  m_handle = nullptr;
}

// --- lifetime ----------------------------------------------------------------

HRESULT CTVLogging::FinalConstruct() {
  HRESULT hr = CreateEngineObject(CLSID_TVLoggingOptions, &Options);
  if (SUCCEEDED(hr)) hr = CreateEngineObject(CLSID_TVMailer, &Mailer);
  if (SUCCEEDED(hr)) hr = CreateEngineObject(CLSID_TransactionLogger, &TransactionLogger);
  if (SUCCEEDED(hr)) hr = CreateEngineObject(CLSID_TVStatistics, &LastMailedStatistics);
  // Needs both Options and TransactionLogger, so it comes after their creation.
  if (SUCCEEDED(hr)) hr = ApplyLoggerOptions();
  if (FAILED(hr)) {
    TransactionLogger.Release();
    LastMailedStatistics.Release();
    Mailer.Release();
    Options.Release();
    return hr;
  }
  // Started last, because the thread uses the objects created above and a failed construction must
  // not leave it running.
  StartWorkerThread();
  return S_OK;
}

void CTVLogging::FinalRelease() {
  // Has to come first: the thread uses the members released below without holding references of
  // its own to them. It also must run outside ObjectLock, which the thread may be waiting for.
  StopWorkerThread();
  if (TransactionLogger) TransactionLogger->put_Started(VARIANT_FALSE);  // a refusal changes nothing here
  TransactionLogger.Release();
  {
    CMTLockScope scope(ObjectLock);
    Statistics.Release();
  }
  LastMailedStatistics.Release();
  Options.Release();
  Mailer.Release();
}

CTVLogging::~CTVLogging() {
  // Returns at once if FinalRelease has already stopped the thread.
  StopWorkerThread();
  TransactionManager.Release();
  CMTLockScope scope(ErrorListLock);
  ErrorList.clear();
}

// --- ITVLogging ----------------------------------------------------------------

STDMETHODIMP CTVLogging::get_Options(ITVLoggingOptions** pVal) {
  if (!pVal) return E_POINTER;
  return Options.CopyTo(pVal);
}

STDMETHODIMP CTVLogging::get_Mailer(ITVMailer** pVal) {
  if (!pVal) return E_POINTER;
  return Mailer.CopyTo(pVal);
}

STDMETHODIMP CTVLogging::get_TransactionLogger(ITransactionLogger** pVal) {
  if (!pVal) return E_POINTER;
  return TransactionLogger.CopyTo(pVal);
}

STDMETHODIMP CTVLogging::get_TransactionManager(IQnTransactionManager2** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  CMTLockScope scope(ObjectLock);
  // No manager is a valid answer: S_OK with a null pointer.
  if (!TransactionManager) return S_OK;
  const HRESULT hr = TransactionManager->QueryInterface(IID_IQnTransactionManager2, reinterpret_cast<void**>(pVal));
  // A manager that lacks the newer interface is reported like no manager at all; other failures
  // are passed on.
  return hr == E_NOINTERFACE ? S_OK : hr;
}

STDMETHODIMP CTVLogging::put_TransactionManager(IQnTransactionManager2* newVal) {
  return qn::ComGuard([&]() -> HRESULT {
    // Held for the whole exchange. get_TransactionManager below takes ObjectLock again on this
    // thread, so the method relies on the lock being re-entrant.
    CMTLockScope scope(ObjectLock);
    if (!TransactionLogger) return E_POINTER;
    // Must run while TransactionManager is still the old one, since the connection number belongs
    // to that manager.
    UnobserveTransactionManager();
    VARIANT_BOOL started = VARIANT_FALSE;
    qn::Check(TransactionLogger->get_Started(&started));
    if (started == VARIANT_TRUE) qn::Check(TransactionLogger->put_Started(VARIANT_FALSE));

    CComPtr<IQnTransactionManager> manager;
    // The result is not checked because a failed query leaves manager null, which is then treated
    // like a null from the host.
    if (newVal) newVal->QueryInterface(IID_IQnTransactionManager, reinterpret_cast<void**>(&manager));
    TransactionManager = manager;

    CComPtr<IQnTransactionManager2> manager2;
    qn::Check(get_TransactionManager(&manager2));
    qn::Check(TransactionLogger->put_TransactionManager(manager2));
    ObserveTransactionManager();
    // Without a manager the logger refuses to start (E_NOTIMPL): that is how
    // the host's null ends the observation.
    return TransactionLogger->put_Started(VARIANT_TRUE);
  });
}

void CTVLogging::UnobserveTransactionManager() {
  if (ObserverConnection == kNotObserving) return;
  if (!TransactionManager) AtlThrow(E_POINTER);
  const HRESULT hr = TransactionManager->Unobserve(ObserverConnection);
  // Forgotten before the result is checked, so that a failed Unobserve is not tried again with the
  // same number.
  ObserverConnection = kNotObserving;
  qn::Check(hr);
}

void CTVLogging::ObserveTransactionManager() {
  // Keeps at most one observation open; a second one would overwrite the number needed to end the
  // first.
  if (ObserverConnection != kNotObserving || !TransactionManager) return;
  ULONG connection = kNotObserving;
  qn::Check(TransactionManager->Observe(static_cast<IQnTransactionManagerObserver*>(this), &connection));
  ObserverConnection = connection;
}

STDMETHODIMP CTVLogging::ReloadOptions() { return ApplyLoggerOptions(); }

STDMETHODIMP CTVLogging::get_Statistics(ITVStatistics** pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope scope(ObjectLock);
  // Until put_Statistics has been called this answers S_OK with a null pointer.
  return Statistics.CopyTo(pVal);
}

STDMETHODIMP CTVLogging::put_Statistics(ITVStatistics* newVal) {
  CMTLockScope scope(ObjectLock);
  Statistics = newVal;  // takes the new reference before it lets the old one go
  return S_OK;
}

// --- the logger's settings -----------------------------------------------------

HRESULT CTVLogging::ApplyLoggerOptions() {
  // Shared by construction, ReloadOptions and the nightly run. Any failing step raises and ends
  // the sequence with its HRESULT.
  return qn::ComGuard([&]() -> HRESULT {
    if (!TransactionLogger || !Options) return E_POINTER;
    // Paused, the logger writes what waits to the old file before the switch.
    qn::Check(TransactionLogger->put_Paused(VARIANT_TRUE));
    VARIANT_BOOL value = VARIANT_FALSE;
    qn::Check(Options->get_LogErrors(&value));
    qn::Check(TransactionLogger->put_LogErrors(value));
    qn::Check(TransactionLogger->AddPropToLog(MakeBstr(u"Mailbox")));
    qn::Check(Options->get_LogTransactions(&value));
    qn::Check(TransactionLogger->put_LogTransactions(value));
    // The name is built from the current time, so running this again after midnight is what moves
    // the logger to the new day's file.
    qn::Check(TransactionLogger->put_FileName(MakeBstr(GetLogFileName())));
    return TransactionLogger->put_Paused(VARIANT_FALSE);
  });
}

std::u16string CTVLogging::GetLogFileName() {
  CComBSTR location;
  qn::Check(Options->get_Location(&location));
  const std::u16string name = DailyLogFileName(CurrentTime());
  if (name.empty()) AtlThrow(E_UNEXPECTED);
  // The two parts are joined as they stand; no separator is added here.
  return Text(location) + name;
}

// --- collecting the day's failures -------------------------------------------

STDMETHODIMP CTVLogging::put_ModifiedTransaction(IQnTransaction* pTransaction) {
  return qn::ComGuard([&]() -> HRESULT {
    CMTLockScope scope(ErrorListLock);
    // Tested before anything else: once the list is full, each further notification, even one with
    // a null transaction, returns S_OK without being looked at.
    if (ErrorList.size() >= kMaxMailedErrors) return S_OK;
    if (!pTransaction) return E_POINTER;
    TransactionStatus status = TSPending;
    qn::Check(pTransaction->get_Status(&status));
    // Does not remove an earlier entry: a transaction that once failed stays listed even if its
    // status changes later.
    if (status != TSError) return S_OK;
    ULONG id = 0;
    qn::Check(pTransaction->get_Id(&id));
    CComPtr<IQnTransaction2> transaction;
    qn::Check(pTransaction->QueryInterface(IID_IQnTransaction2, reinterpret_cast<void**>(&transaction)));
    // Keyed by id, so a transaction reported three times in the error state still gives one line
    // in the mail. The stored reference keeps it alive until ClearErrors.
    ErrorList[id] = transaction;
    return S_OK;
  });
}

STDMETHODIMP CTVLogging::put_AddedTransaction(IQnTransaction*) { return S_OK; }

STDMETHODIMP CTVLogging::put_RemovedTransaction(IQnTransaction*) { return S_OK; }

// --- the midnight thread -------------------------------------------------------

void CTVLogging::StartWorkerThread() {
  if (WorkerThread) return;
  StartedEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Manual-reset, so a stop request stays signalled until the thread looks, even if it is busy
  // with the night's work at that moment.
  StopEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (StartedEvent && StopEvent)
    WorkerThread.Reset(::CreateThread(nullptr, 0, &CTVLogging::WorkerMain, this, 0, nullptr));
  if (!WorkerThread) {
    // No daily cycle for this object; everything else works.
    StartedEvent.Close();
    StopEvent.Close();
    return;
  }
  ::WaitForSingleObject(StartedEvent.Get(), INFINITE);
}

// Waits without limit, so a stop during the nightly run lasts until that run ends. The caller must
// not be the worker thread itself, nor hold ObjectLock or ErrorListLock, which the thread takes;
// either would deadlock.
void CTVLogging::StopWorkerThread() {
  if (!WorkerThread) return;
  ::SetEvent(StopEvent.Get());
  ::WaitForSingleObject(WorkerThread.Get(), INFINITE);
  // The handles are closed after the wait, since the thread uses both events until it ends.
  WorkerThread.Close();
  StopEvent.Close();
  StartedEvent.Close();
}

DWORD CTVLogging::WorkerMain(LPVOID parameter) {
  const HRESULT hrInit = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // An exception that left a thread procedure would end the whole process.
  try {
    static_cast<CTVLogging*>(parameter)->WorkerLoop();
  } catch (...) {
    // The thread ends quietly; the object lives on without its daily cycle.
  }
  // Balances a successful initialisation alone; S_FALSE, for COM already initialised on the
  // thread, counts as one.
  if (SUCCEEDED(hrInit)) ::CoUninitialize();
  return 0;
}

void CTVLogging::WorkerLoop() {
  ::SetEvent(StartedEvent.Get());
  const HANDLE stop = StopEvent.Get();
  // The wait re-reads the clock whenever it wakes, so an early wake (the clock
  // set back, a day of 25 hours) waits again for the rest instead of running
  // the night's work a day early.
  const auto waitStopped = [stop](DWORD milliseconds) {
    // Everything but a timeout means stop. A failed wait therefore ends the loop too, instead of
    // letting it spin without pausing.
    return ::WaitForSingleObject(stop, milliseconds) != WAIT_TIMEOUT;
  };
  while (WaitForNextMidnight(&CurrentTime, waitStopped)) RunMidnight();
}

void CTVLogging::RunMidnight() {
  // A failure skips the rest of this night only.
  qn::ComGuard([&] {
    // Goes first so that the logger has left yesterday's file before old files are deleted and the
    // mail's own transaction begins.
    qn::Check(ApplyLoggerOptions());
    DeleteOldLogFiles();
    qn::Check(SendDailyStatusUpdate());
  });
}

void CTVLogging::DeleteOldLogFiles() {
  CComPtr<IQnTransactionManager> manager;
  {
    // The lock is held just long enough to take a reference, so setting the manager from another
    // thread need not wait for the file deletion.
    CMTLockScope scope(ObjectLock);
    manager = TransactionManager;
  }
  CComBSTR location;
  qn::Check(Options->get_Location(&location));
  LONG retentionDays = 0;
  qn::Check(Options->get_RetentionPeriod(&retentionDays));
  qn::engine::DeleteOldLogFiles(manager, Text(location), retentionDays, CurrentTime());
}

// --- the daily status mail -----------------------------------------------------

HRESULT CTVLogging::SendDailyStatusUpdate() {
  CComPtr<IQnTransactionManager> manager;
  {
    CMTLockScope scope(ObjectLock);
    manager = TransactionManager;
  }
  // Without a manager there is no transaction to report on, so no mail is built and the figures
  // and errors stay unreported.
  if (!manager) return E_POINTER;
  CComPtr<IQnTransaction> started;
  HRESULT hr = manager->StartTransaction(&started);
  if (FAILED(hr)) return hr;
  if (!started) return E_POINTER;
  CComPtr<IQnTransaction2> transaction;
  hr = started->QueryInterface(IID_IQnTransaction2, reinterpret_cast<void**>(&transaction));
  if (FAILED(hr)) return hr;

  // The guard turns an exception from any step into an HRESULT, which the block below records on
  // the transaction.
  hr = qn::ComGuard([&] {
    qn::Check(transaction->put_Title(MakeBstr(LoadEngineString(IDS_SENDING_STATUS_MAIL))));
    qn::Check(transaction->put_Status(TSPending));
    LoadLastMailedStatistics();
    std::vector<ULONG> listed;
    const std::u16string errorsText = BuildErrorsSection(listed);
    const std::u16string statisticsText = BuildStatisticsSection();
    // Runs after BuildStatisticsSection, which moves the snapshot forward, and before ClearErrors:
    // if saving raises, the errors stay listed for the next night.
    SaveLastMailedStatistics();
    // From here the day's figures and errors count as reported, so that a
    // failing mail does not report them twice.
    ClearErrors(listed);
    // Set before the mail goes out; a failed send is then overwritten with TSError below.
    qn::Check(transaction->put_Status(TSComplete));
    SendStatusMail(statisticsText, errorsText);
  });
  if (FAILED(hr)) {
    CComBSTR key(u"HRESULT");
    // The results of these calls are ignored so that the caller gets the original failure and not
    // one from recording it.
    if (key) transaction->put_Property(key, CComVariant(static_cast<LONG>(hr)));
    transaction->put_Status(TSError);
  }
  return hr;
}

void CTVLogging::LoadLastMailedStatistics() {
  CRegKey key;
  // When the key cannot be opened, as before the first save, the figures already in memory stay in
  // use.
  if (key.Open(HKEY_LOCAL_MACHINE, kSnapshotKey, kSnapshotReadAccess) != ERROR_SUCCESS) return;
  // The values are put in by bumping, so the counters have to be cleared first or the old figures
  // would remain in the sums.
  qn::Check(LastMailedStatistics->Clear());
  for (size_t i = 0; i < kMailedCounterCount; ++i) {
    ULONGLONG value = 0;
    DWORD type = REG_NONE;
    // Set anew in each round, because the query overwrites it with the size it found.
    DWORD size = sizeof(value);
    const LSTATUS status =
        ::RegQueryValueExW(key, kMailedCounterNames[i], nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    // A missing value, another type or another size counts as 0: a 4-byte REG_DWORD, for example,
    // is not widened but dropped.
    if (status != ERROR_SUCCESS || type != REG_QWORD || size != sizeof(value)) value = 0;
    qn::Check((LastMailedStatistics->*kBumpers[i])(value));
  }
}

void CTVLogging::SaveLastMailedStatistics() {
  CRegKey key;
  const LSTATUS status = key.Create(HKEY_LOCAL_MACHINE, kSnapshotKey, kSnapshotWriteAccess);
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  const MailedCounters counters = ReadCounters(LastMailedStatistics);
  for (size_t i = 0; i < kMailedCounterCount; ++i) {
    // One value that cannot be written leaves the others to be written.
    ::RegSetValueExW(key, kMailedCounterNames[i], 0, REG_QWORD, reinterpret_cast<const BYTE*>(&counters[i]),
                     sizeof(counters[i]));
  }
}

std::u16string CTVLogging::BuildErrorsSection(std::vector<ULONG>& listed) {
  const bool mailErrors = ReadSwitch(Options, &ITVLoggingOptions::get_MailErrors);
  CMTLockScope scope(ErrorListLock);
  listed.clear();
  // Filled even when errors are not mailed, so that ClearErrors still empties the list and it does
  // not stay full at kMaxMailedErrors.
  for (const auto& entry : ErrorList) listed.push_back(entry.first);
  if (!mailErrors) return {};
  std::vector<std::u16string> lines;
  lines.reserve(ErrorList.size());
  for (const auto& entry : ErrorList) {
    CComBSTR line;
    // Called with ErrorListLock held, so new failures wait until all lines are built.
    qn::Check(TransactionLogger->get_LoggerLine(entry.second, &line));
    lines.push_back(Text(line));
  }
  return BuildErrorsText(lines, true);
}

std::u16string CTVLogging::BuildStatisticsSection() {
  // A copy that no worker changes while the text is built: the mailed figures
  // and the new snapshot are the same numbers.
  CComPtr<ITVStatistics> copy;
  qn::Check(CreateEngineObject(CLSID_TVStatistics, &copy));
  CComPtr<ITVStatistics> live;
  {
    CMTLockScope scope(ObjectLock);
    live = Statistics;
  }
  qn::Check(copy->InitializeFrom(live));
  std::u16string text;
  // With the switch off the text stays empty, yet the snapshot still moves on below; switching it
  // on later reports from the last night, not from the last mail.
  if (ReadSwitch(Options, &ITVLoggingOptions::get_MailStatistics))
    text = BuildStatisticsText(ReadCounters(copy), ReadCounters(LastMailedStatistics), true);
  // Must follow the text, which needs the old snapshot. With 100 in the snapshot and 130 in the
  // copy, the text is built from 130 and 100, and the next night starts from 130.
  qn::Check(LastMailedStatistics->InitializeFrom(copy));
  return text;
}

void CTVLogging::ClearErrors(const std::vector<ULONG>& listed) {
  CMTLockScope scope(ErrorListLock);
  // Erases by the listed ids instead of clearing the map, so a transaction that first failed while
  // the text was being built is kept for the next mail.
  for (ULONG id : listed) ErrorList.erase(id);
}

void CTVLogging::SendStatusMail(const std::u16string& statisticsText, const std::u16string& errorsText) {
  // Nothing to report means no mail, and the transaction keeps its TSComplete status.
  if (statisticsText.empty() && errorsText.empty()) return;
  CComBSTR recipient;
  qn::Check(Options->get_MailRecipient(&recipient));
  qn::Check(Mailer->Send(recipient, MakeBstr(LoadEngineString(IDS_STATUS_MAIL_SUBJECT)),
                         MakeBstr(BuildStatusMailBody(statisticsText, errorsText))));
}
