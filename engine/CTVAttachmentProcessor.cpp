/*
 * Drives a run over a mailbox or the public folders. RunProcess checks the switches, opens a scan
 * transaction, fills an AttachmentRun and hands the root folder to ProcessSubFolders, which calls
 * ProcessFolder for each child and is called back by it to go deeper. COM failures in the walk are
 * contained near where they occur: the store is reset, a transaction is marked, the error count
 * goes up and the walk carries on. Properties that other threads may change are read through small
 * accessors under ObjectLock, while run state is passed along by reference. With a switch on, a
 * run needs a transaction manager set beforehand.
 */
#include "CTVAttachmentProcessor.h"

#include <algorithm>

#include "CMTLockScope.h"
#include "CZipEventSink.h"
#include "EngineRoutines.h"
#include "PropertyAccess.h"
#include "TransactionSteps.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVAttachmentProcessor, CTVAttachmentProcessor)

namespace {

constexpr ULONG kContentCount = 0x36020003;  // PR_CONTENT_COUNT

// String-table ids.
constexpr UINT kScanningMailbox = 103, kScanningSubFolders = 108, kProcessingSubFolders = 150,
               kProcessingPublicFolders = 155;

// Folds only A to Z, so "00AF" equals "00af" while accented letters must match exactly. The sizes
// are compared first because std::equal reads as many characters from b as a has.
bool SameAsciiIgnoringCase(const std::u16string& a, const std::u16string& b) {
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

}  // namespace

// --------------------------------------------------------------- the run

CTVAttachmentProcessor::AttachmentRun::AttachmentRun() = default;

// The order matters: Unadvise comes first, while the component is still held. The raw zipSink
// pointer is cleared before zipSinkObject is released, since that reference is what keeps the sink
// alive. zipSink is null when the run ended before the sink was created.
CTVAttachmentProcessor::AttachmentRun::~AttachmentRun() {
  if (zipSink) zipSink->Unadvise();
  zipComponent.Release();
  zipSink = nullptr;
  zipSinkObject.Release();
}

// ------------------------------------------------------------------ lifetime

HRESULT CTVAttachmentProcessor::FinalConstruct() {
  KeepFreedAttachmentBuffers();
  Options.Release();
  HRESULT hr = CreateEngineObject(CLSID_TVAttachmentProcessorOptions, &Options);
  // A failed creation leaves Options empty, and the HRESULT returned here makes the creation of
  // the whole object fail.
  if (FAILED(hr)) Options.Release();
  return hr;
}

void CTVAttachmentProcessor::FinalRelease() {
  AdviseSinks.Clear();  // revokes every remaining registration
  Options.Release();
  // Taken only for the three references that ObjectLock guards; the sinks and Options are let go
  // before it.
  CMTLockScope scope(ObjectLock);
  Statistics.Release();
  TransactionManager.Release();
  BestPractises.Release();
}

// ---------------------------------------------------------------- properties

STDMETHODIMP CTVAttachmentProcessor::get_Options(ITVAttachmentProcessorOptions** pVal) {
  if (!pVal) return E_POINTER;
  // No lock is needed: Options is set in FinalConstruct and stays the same until FinalRelease.
  // CopyTo gives the caller a reference of its own.
  return Options.CopyTo(pVal);
}
STDMETHODIMP CTVAttachmentProcessor::get_TransactionManager(IQnTransactionManager** pVal) {
  return GetLockedInterface(ObjectLock, TransactionManager, pVal);
}
STDMETHODIMP CTVAttachmentProcessor::put_TransactionManager(IQnTransactionManager* newVal) {
  return PutLockedInterface(ObjectLock, TransactionManager, newVal);
}
STDMETHODIMP CTVAttachmentProcessor::get_AnalysisMode(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, AnalysisMode, pVal);
}
STDMETHODIMP CTVAttachmentProcessor::put_AnalysisMode(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, AnalysisMode, newVal);
}
STDMETHODIMP CTVAttachmentProcessor::get_Statistics(ITVStatistics** pVal) {
  return GetLockedInterface(ObjectLock, Statistics, pVal);
}
STDMETHODIMP CTVAttachmentProcessor::put_Statistics(ITVStatistics* newVal) {
  return PutLockedInterface(ObjectLock, Statistics, newVal);
}
STDMETHODIMP CTVAttachmentProcessor::get_EstimateZipSaving(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, EstimateZipSaving, pVal);
}
STDMETHODIMP CTVAttachmentProcessor::put_EstimateZipSaving(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, EstimateZipSaving, newVal);
}
STDMETHODIMP CTVAttachmentProcessor::get_BestPractises(ITVBestPractises** pVal) {
  return GetLockedInterface(ObjectLock, BestPractises, pVal);
}
STDMETHODIMP CTVAttachmentProcessor::put_BestPractises(ITVBestPractises* newVal) {
  return PutLockedInterface(ObjectLock, BestPractises, newVal);
}

CComPtr<IQnTransactionManager> CTVAttachmentProcessor::RequireTransactionManager() {
  return RequireLockedInterface(ObjectLock, TransactionManager);
}

CComPtr<ITVStatistics> CTVAttachmentProcessor::RequireStatistics() {
  return RequireLockedInterface(ObjectLock, Statistics);
}

CComPtr<ITVBestPractises> CTVAttachmentProcessor::GetBestPractisesObject() {
  CMTLockScope scope(ObjectLock);
  // The returned copy takes its reference before scope unlocks, so a put on another thread cannot
  // free the object in between. Unlike the two accessors above, this one may return null, which
  // callers treat as no best practises set.
  return BestPractises;
}

bool CTVAttachmentProcessor::IsAnalysisMode() {
  CMTLockScope scope(ObjectLock);
  // Read afresh at each use, so a put during a run takes effect in the middle of it. The cut-off
  // table is built only at the start, however: switching analysis on later finds it empty.
  return AnalysisMode;
}

bool CTVAttachmentProcessor::IsEstimateZipSaving() {
  CMTLockScope scope(ObjectLock);
  return EstimateZipSaving;
}

CComPtr<IQnTransaction2> CTVAttachmentProcessor::StartTransaction() {
  CComPtr<IQnTransactionManager> manager = RequireTransactionManager();
  CComPtr<IQnTransaction> transaction;
  qn::Check(manager->StartTransaction(&transaction));
  return RequireInterface<IQnTransaction2>(transaction);
}

void CTVAttachmentProcessor::RecordFailure(IQnTransaction2* pTransaction, HRESULT hr) {
  SetTransactionError(pTransaction, hr);
  // Raises when no statistics object is set. Called from a catch block, that error leaves the
  // handler and goes to the next level up.
  qn::Check(RequireStatistics()->BumpErrors(1));
}

std::u16string CTVAttachmentProcessor::GetFolderMailboxName(IFennickMailFolder* pFolder) {
  CComPtr<IFennickMailStore> store;
  qn::Check(pFolder->get_MailStore(&store));
  return MailboxNameOf(RequireInterface<IFennickMailStore2>(store));
}

std::u16string CTVAttachmentProcessor::GetItemMailboxName(IFennickMailItem* pItem) {
  CComPtr<IFennickMailFolder> folder;
  qn::Check(pItem->get_ParentFolder(&folder));
  // An item without a parent folder has no store to name, so this ends in E_POINTER instead of a
  // call through null.
  if (!folder) AtlThrow(E_POINTER);
  return GetFolderMailboxName(folder);
}

// Reaches the store by way of the folder's session. The folder walk calls this after a failed
// fetch or a caught error, before recording the failure, so that the next fetch or folder starts
// after the reset.
void CTVAttachmentProcessor::ResetFolderStore(IFennickMailFolder* pFolder) {
  CComPtr<IFennickMailSession> session;
  qn::Check(pFolder->get_Session(&session));
  ResetStore(RequireInterface<IFennickMailSession2>(session));
}

void CTVAttachmentProcessor::ResetItemStore(IFennickMailItem* pItem) {
  CComPtr<IFennickMailSession> session;
  qn::Check(pItem->get_Session(&session));
  ResetStore(RequireInterface<IFennickMailSession2>(session));
}

// ------------------------------------------------------------------- sinks

STDMETHODIMP CTVAttachmentProcessor::Advise(ITVAttachmentProcessorAdvise* pAdvise, ULONG* pulConnection) {
  return qn::ComGuard([&] { return AdviseSinks.Advise(pAdvise, pulConnection); });
}

STDMETHODIMP CTVAttachmentProcessor::Unadvise(ULONG ulConnection) {
  return qn::ComGuard([&] { return AdviseSinks.Unadvise(ulConnection); });
}

// A sink that succeeds without writing its answer says no.
bool CTVAttachmentProcessor::FireQueryContinue(const SinkList& sinks) {
  return EverySinkAgrees(sinks, VARIANT_FALSE, [](ITVAttachmentProcessorAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryAttachmentProcessorContinue(answer);
  });
}

bool CTVAttachmentProcessor::FireQueryProcessMailbox(const SinkList& sinks, IFennickMailStore* pStore) {
  return EverySinkAgrees(sinks, VARIANT_FALSE, [&](ITVAttachmentProcessorAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryAttachmentProcessorProcessMailbox(pStore, answer);
  });
}

bool CTVAttachmentProcessor::FireQueryProcessFolder(const SinkList& sinks, IFennickMailFolder* pFolder) {
  return EverySinkAgrees(sinks, VARIANT_FALSE, [&](ITVAttachmentProcessorAdvise* sink, VARIANT_BOOL* answer) {
    // Looked up inside the callback, so the store is fetched only when there is a sink to ask.
    CComPtr<IFennickMailStore> store;
    qn::Check(pFolder->get_MailStore(&store));
    return sink->QueryAttachmentProcessorProcessFolder(store, pFolder, answer);
  });
}

bool CTVAttachmentProcessor::FireQueryProcessSubFolders(const SinkList& sinks, IFennickMailFolder* pFolder) {
  return EverySinkAgrees(sinks, VARIANT_FALSE, [&](ITVAttachmentProcessorAdvise* sink, VARIANT_BOOL* answer) {
    CComPtr<IFennickMailStore> store;
    qn::Check(pFolder->get_MailStore(&store));
    return sink->QueryAttachmentProcessorProcessSubFolders(store, pFolder, answer);
  });
}

// ------------------------------------------------------------ the run's tables

void CTVAttachmentProcessor::BuildBestPractiseFolderDates(IFennickMailStore2* pStore, AttachmentRun& run) {
  CComPtr<ITVBestPractises> bestPractises = GetBestPractisesObject();
  // Outside analysis mode, or without best practises, FolderCutoffs stays empty and
  // IsBeforeFolderCutoff answers false for every folder.
  if (!IsAnalysisMode() || !bestPractises) return;
  CComPtr<ITVBestPractisesOptions> options;
  qn::Check(bestPractises->get_Options(&options));
  if (!options) AtlThrow(E_POINTER);
  CComPtr<ITVRetentionPeriods> periods;
  qn::Check(options->get_RetentionPeriods(&periods));
  if (!periods) AtlThrow(E_POINTER);

  using OptionGetter = HRESULT (STDMETHODCALLTYPE ITVBestPractisesOptions::*)(VARIANT_BOOL*);
  using FolderGetter = HRESULT (STDMETHODCALLTYPE IFennickMailStore::*)(IFennickMailFolder**);
  using PeriodGetter = HRESULT (STDMETHODCALLTYPE ITVRetentionPeriods::*)(LONG*);
  // Ties together three getters as member pointers: the switch that turns a housekeeping rule on,
  // the folder it cleans and the days it keeps. A further rule is one more row in kRules.
  struct Rule {
    OptionGetter option;
    FolderGetter folder;
    PeriodGetter period;
  };
  static constexpr Rule kRules[] = {
      {&ITVBestPractisesOptions::get_RemoveDeletedItems, &IFennickMailStore::get_DeletedItemsFolder,
       &ITVRetentionPeriods::get_DeletedItems},
      {&ITVBestPractisesOptions::get_RemoveJunkEmail, &IFennickMailStore::get_JunkEmailFolder,
       &ITVRetentionPeriods::get_Junk},
      {&ITVBestPractisesOptions::get_RemoveSentItems, &IFennickMailStore::get_SentItemsFolder,
       &ITVRetentionPeriods::get_SentItems},
  };
  for (const Rule& rule : kRules) {
    VARIANT_BOOL on = VARIANT_FALSE;
    qn::Check((options.p->*rule.option)(&on));
    // A rule that is off leaves no entry, so its folder has no cut-off.
    if (on == 0) continue;
    LONG days = 0;
    qn::Check((periods.p->*rule.period)(&days));
    CComPtr<IFennickMailFolder> folder;
    qn::Check((pStore->*rule.folder)(&folder));
    CComPtr<IFennickMailFolder2> folder2 = OptionalInterface<IFennickMailFolder2>(folder);
    // With Deleted Items on and a period of 30, for example, that folder's entry id maps to the
    // date 30 days ago. A folder that does not yield IFennickMailFolder2 is passed over without
    // ending the run.
    if (folder2) run.FolderCutoffs[FolderEntryId(folder2)] = DateDaysAgo(days);
  }
}

void CTVAttachmentProcessor::SetSentItemsEntryId(IFennickMailStore2* pStore, AttachmentRun& run) {
  CComPtr<IFennickMailFolder> folder;
  qn::Check(pStore->get_SentItemsFolder(&folder));
  CComPtr<IFennickMailFolder2> folder2 = OptionalInterface<IFennickMailFolder2>(folder);
  // Assigned in both cases, so a store without a usable Sent Items folder leaves an empty id here.
  run.SentItemsEntryId = folder2 ? FolderEntryId(folder2) : std::u16string();
}

// Collects the ids that ProcessFolder checks before doing anything else. Only a mailbox run calls
// this, so in a public-folder run the list is empty and no folder is passed over. A getter that
// fails ends the run, while a folder without IFennickMailFolder2 is just left out.
void CTVAttachmentProcessor::BuildSkipList(IFennickMailStore2* pStore, AttachmentRun& run) {
  using FolderGetter = HRESULT (STDMETHODCALLTYPE IFennickMailStore2::*)(IFennickMailFolder**);
  static constexpr FolderGetter kSkipped[] = {
      &IFennickMailStore2::get_OutboxFolder,   &IFennickMailStore2::get_DraftsFolder,
      &IFennickMailStore2::get_SkippedFolderA, &IFennickMailStore2::get_SkippedFolderB,
      &IFennickMailStore2::get_CalendarFolder, &IFennickMailStore2::get_TasksFolder,
  };
  for (FolderGetter getter : kSkipped) {
    CComPtr<IFennickMailFolder> folder;
    qn::Check((pStore->*getter)(&folder));
    CComPtr<IFennickMailFolder2> folder2 = OptionalInterface<IFennickMailFolder2>(folder);
    if (folder2) run.SkipFolderIds.push_back(FolderEntryId(folder2));
  }
}

bool CTVAttachmentProcessor::IsInSkipList(const AttachmentRun& run, const std::u16string& entryId) {
  return std::any_of(run.SkipFolderIds.begin(), run.SkipFolderIds.end(),
                     [&](const std::u16string& skipped) { return SameAsciiIgnoringCase(skipped, entryId); });
}

bool CTVAttachmentProcessor::IsBeforeFolderCutoff(const AttachmentRun& run, const std::u16string& entryId,
                                                  const DateTimeValue& date) {
  if (!IsAnalysisMode()) return false;
  auto entry = run.FolderCutoffs.find(entryId);
  if (entry == run.FolderCutoffs.end()) return false;
  const DateTimeValue& cutoff = entry->second;
  // The cut-off itself counts as before: with a cut-off of 45000.0, a date of 45000.0 gives true
  // and 45000.5 gives false. When either side is not valid, only two Null values match; a Null
  // date against a valid cut-off gives false.
  if (date.IsValid() && cutoff.IsValid()) return date.date <= cutoff.date;
  return date.state == DateTimeValue::Status::Null && cutoff.state == DateTimeValue::Status::Null;
}

// ---------------------------------------------------------------- the walk

STDMETHODIMP CTVAttachmentProcessor::ProcessMailbox(IFennickMailSession2* pMailSession) {
  return RunProcess(pMailSession, false);
}

STDMETHODIMP CTVAttachmentProcessor::ProcessPublicFolders(IFennickMailSession2* pMailSession) {
  return RunProcess(pMailSession, true);
}

HRESULT CTVAttachmentProcessor::RunProcess(IFennickMailSession2* pMailSession, bool publicFolders) {
  // Declared outside the try so that the code after it can still complete or fail the transaction.
  // The AttachmentRun lives inside, so the zip component is already gone by then.
  CComPtr<IQnTransaction2> scan;
  HRESULT hr = S_OK;
  try {
    if (!Options) AtlThrow(E_POINTER);
    using SwitchGetter = HRESULT (STDMETHODCALLTYPE ITVAttachmentProcessorOptions::*)(VARIANT_BOOL*);
    static constexpr SwitchGetter kSwitches[] = {
        &ITVAttachmentProcessorOptions::get_ZipAttachments,
        &ITVAttachmentProcessorOptions::get_ZipLargeAttachments,
        &ITVAttachmentProcessorOptions::get_DeleteInternetHeaders,
        &ITVAttachmentProcessorOptions::get_DeleteHTMLFormatting,
    };
    bool anyOn = false;
    for (SwitchGetter getter : kSwitches) {
      VARIANT_BOOL on = VARIANT_FALSE;
      qn::Check((Options.p->*getter)(&on));
      if (on == VARIANT_TRUE) {
        anyOn = true;
        break;
      }
    }
    // With all four switches off the call succeeds before the session is looked at: even a null
    // session gives S_OK, and no transaction is started.
    if (!anyOn) return S_OK;
    if (!pMailSession) AtlThrow(E_POINTER);

    AttachmentRun run;
    // The whole run asks this one snapshot; a sink advised later is not heard until the next run.
    run.sinks = AdviseSinks.Snapshot();
    CComPtr<IFennickMailStore2> store;
    if (!publicFolders) {
      CComPtr<IFennickMailStore> baseStore;
      qn::Check(pMailSession->get_MailStore(&baseStore));
      store = OptionalInterface<IFennickMailStore2>(baseStore);
      // A no from a sink is not a failure: the call returns S_OK with no transaction started. The
      // store may still be null here; it is tested only once scan exists, so that the error can be
      // put on the transaction.
      if (!FireQueryProcessMailbox(run.sinks, store)) return S_OK;
      scan = StartTransaction();
      SetTransactionTitle(scan, LoadEngineString(kScanningMailbox));
      if (!store) AtlThrow(E_POINTER);
      SetTransactionMailbox(scan, MailboxNameOf(store));
      qn::Check(scan->put_Status(TSInProgress));
      BuildBestPractiseFolderDates(store, run);
      SetSentItemsEntryId(store, run);
    } else {
      // Public folders have no mailbox question, mailbox name, cut-offs or Sent Items id, so those
      // parts of the run stay empty.
      scan = StartTransaction();
      SetTransactionTitle(scan, LoadEngineString(kProcessingPublicFolders));
      qn::Check(scan->put_Status(TSInProgress));
    }

    // The sink has to exist first, because CreateZipComponent advises it on the new component.
    qn::Check(CZipEventSink::Create(run.zipSinkObject, &run.zipSink));
    run.zipComponent = CreateZipComponent(run.zipSink);

    CComPtr<IFennickMailFolder> root;
    if (!publicFolders) {
      BuildSkipList(store, run);
      qn::Check(store->get_RootFolder(&root));
    } else {
      CComPtr<IFennickMailStore> publicStore;
      qn::Check(pMailSession->get_PublicFolderStore(&publicStore));
      if (!publicStore) AtlThrow(E_POINTER);
      qn::Check(publicStore->get_RootFolder(&root));
    }
    // The root goes straight to ProcessSubFolders, so the passes run on the folders below it and
    // not on the root itself. Failures contained further down do not come back here; they show in
    // their own transactions and the error count, and the run can still return S_OK.
    ProcessSubFolders(RequireInterface<IFennickMailFolder2>(root), run);
    // The run's end unadvises the sink and releases the component (also on
    // every failure above).
  } catch (const CAtlException& e) {
    hr = e.m_hr;
  } catch (...) {
    // No C++ exception may cross the COM boundary, so whatever is not a CAtlException becomes
    // E_UNEXPECTED.
    hr = E_UNEXPECTED;
  }
  if (SUCCEEDED(hr)) {
    if (scan) {
      HRESULT done = scan->put_Status(TSComplete);
      if (FAILED(done)) return done;
    }
    return S_OK;
  }
  // Recording the failure can itself raise, for instance without a statistics object, hence the
  // second try.
  try {
    if (scan) SetTransactionError(scan, hr);
    qn::Check(RequireStatistics()->BumpErrors(1));
  } catch (...) {
    // The run's own failure is what the caller needs to hear.
  }
  return hr;
}

void CTVAttachmentProcessor::ProcessSubFolders(IFennickMailFolder2* pFolder, AttachmentRun& run) {
  // Each level of the tree has its own scan transaction. It stays null when StartTransaction
  // fails, and the catch block below relies on that.
  CComPtr<IQnTransaction2> scan;
  try {
    scan = StartTransaction();
    SetTransactionTitle(scan, FormatEngineString(kScanningSubFolders, DisplayNameOf(pFolder)));
    SetTransactionMailbox(scan, GetFolderMailboxName(pFolder));
    qn::Check(scan->put_Status(TSInProgress));

    CComPtr<IFennickFolderList> list;
    qn::Check(pFolder->get_SubFolders(&list));
    if (!list) AtlThrow(E_POINTER);
    qn::Check(list->AddColumn(kContentCount));
    CComPtr<IUnknown> enumUnknown;
    qn::Check(list->get__NewEnum(&enumUnknown));
    CComPtr<IEnumVARIANT> folders = RequireInterface<IEnumVARIANT>(enumUnknown);

    // Runs for each failed fetch, after which WalkRows fetches again until its limit of failures
    // in a row. The transaction is then in TSError although the walk goes on.
    auto onFailedFetch = [&](HRESULT failed) {
      ResetFolderStore(pFolder);
      RecordFailure(scan, failed);
    };
    WalkRows(folders, run.sinks, onFailedFetch, [&](const VARIANT& element) {
      CComPtr<IFennickMailFolder2> child = OptionalInterface<IFennickMailFolder2>(ElementUnknown(element));
      // The scan goes along as the parent transaction, where ProcessFolder records a child's
      // failure. An element that is not an IFennickMailFolder2 is skipped, and the answer true
      // keeps the walk going.
      if (child) ProcessFolder(child, run, scan);
      return true;
    });
    // A failed fetch or child has already set TSError without raising to this point; completing
    // regardless would wipe out that error.
    if (GetTransactionStatus(scan) != TSError) qn::Check(scan->put_Status(TSComplete));
  } catch (const CAtlException& e) {
    ResetFolderStore(pFolder);
    if (scan) {
      RecordFailure(scan, e.m_hr);
    } else {
      // Without a scan there is nothing to mark, so the failure gets a transaction of its own.
      ReportErrorTransaction(RequireTransactionManager(), kProcessingSubFolders, u"", e.m_hr);
      qn::Check(RequireStatistics()->BumpErrors(1));
    }
  }
}

void CTVAttachmentProcessor::ProcessFolder(IFennickMailFolder2* pFolder, AttachmentRun& run,
                                           IQnTransaction2* pParentScan) {
  try {
    // Returning here leaves out the folder's whole subtree, because the recursion below is never
    // reached.
    if (IsInSkipList(run, FolderEntryId(pFolder))) return;
    if (FireQueryContinue(run.sinks) && FireQueryProcessFolder(run.sinks, pFolder)) {
      RunFolderPasses(pFolder, run);
      ProcessSubFolders(pFolder, run);
    } else if (FireQueryProcessSubFolders(run.sinks, pFolder)) {
      ProcessSubFolders(pFolder, run);
    }
  } catch (const CAtlException& e) {
    ResetFolderStore(pFolder);
    // Goes on the parent's transaction, and the parent then moves on to the next sibling. An error
    // that leaves a pass also skips this folder's subfolders, as the passes run first.
    RecordFailure(pParentScan, e.m_hr);
  }
}

void CTVAttachmentProcessor::RunFolderPasses(IFennickMailFolder2* pFolder, AttachmentRun& run) {
  // Each pass sets its own options, restrictor and sorter, so each gets its own list.
  auto freshList = [&]() {
    CComPtr<IFennickMessageList> list;
    qn::Check(pFolder->get_Messages(&list));
    return RequireInterface<IFennickMessageList2>(list);
  };
  // Each list is fetched as its pass is called and released when that call ends, so a pass sees
  // the folder as the one before left it. An error raised by one pass skips the rest for this
  // folder.
  ZipAttachmentsPass(pFolder, freshList(), run);
  ZipLargeAttachmentsPass(pFolder, freshList(), run);
  RemoveInternetHeadersPass(pFolder, freshList(), run);
  RemoveHTMLFormattingPass(pFolder, freshList(), run);
}
