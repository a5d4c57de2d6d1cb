/*
 * Runs clean-up rules over one mailbox: it deletes old messages, past appointments and completed
 * tasks, and strips attachments from sent mail. ProcessMailbox drives the rules in a fixed order
 * and asks the registered sinks before and during each one. Deletion is done by the folder's
 * DeleteItems, which calls back into this object for date tests and counting. The rule and those
 * callbacks share state through tables keyed by thread id, so the rule fills them before it
 * deletes. In analysis mode the same lists are walked and counted but nothing is removed.
 * Transaction manager and statistics must be set before a run.
 */
#include "CTVBestPractises.h"

#include <cmath>

#include "CMTLockScope.h"
#include "EngineRoutines.h"
#include "OleAuto.h"
#include "PropertyAccess.h"
#include "ThreadApi.h"
#include "TransactionSteps.h"

using namespace qn::engine;

// Enters the class in ATL's object map, so the module's class factory can create it by CLSID.
OBJECT_ENTRY_AUTO(CLSID_TVBestPractises, CTVBestPractises)

namespace {

// The low word of a property tag is its type and the high word its id: 0x0E080003 is property
// 0x0E08 as a 32-bit integer (0003). Likewise 0040 is a time, 001F a Unicode string and 000B a
// boolean. A wrong low word asks for a different type, so change the two halves together.
constexpr ULONG kCreationTime = 0x30070040;      // PR_CREATION_TIME
constexpr ULONG kClientSubmitTime = 0x00390040;  // PR_CLIENT_SUBMIT_TIME
constexpr ULONG kMessageSize = 0x0E080003;       // PR_MESSAGE_SIZE
constexpr ULONG kSubject = 0x0037001F;           // PR_SUBJECT_W
constexpr ULONG kHasAttach = 0x0E1B000B;         // PR_HASATTACH
constexpr ULONG kRelopEq = 4;                    // RELOP_EQ
constexpr LONG kAttachByValue = 1;

// String-table ids.
constexpr UINT kDeletingOldItems = 112, kSentItemTitle = 113, kScanningSentAttachments = 114,
               kRemovingAppointments = 115, kRemovingTasks = 116, kItemsDeleted = 117, kNoItems = 118,
               kAppointmentsDeleted = 121, kNoAppointments = 122, kTasksDeleted = 123, kNoTasks = 124,
               kDeletedItem = 125, kSentItemSummary = 134, kSentItemNone = 135, kSentRunSummary = 136,
               kSentRunNone = 137, kErrorAppointments = 140, kErrorMessages = 141, kErrorAttachment = 142,
               kErrorAttachments = 143, kErrorPreprocessing = 144, kErrorSentAttachments = 145, kErrorTasks = 149,
               kSignedItem = 216;

// An OLE date as a point on one time line: before 30 December 1899 the
// fraction counts forward from the (negative) day, so -1.25 is -0.75.
double Chronological(DATE date) {
  // Raw values mislead only below zero: -1.75 is the later time of the same day as -1.25, yet
  // compares as smaller. Converted they become -0.25 and -0.75, which sort correctly.
  if (date >= 0.0) return date;
  const double day = std::ceil(date);
  return day + (day - date);
}

bool IsLaterThan(const DateTimeValue& value, const DateTimeValue& other) {
  // The comparison is strict, so an item dated exactly at the cut-off is not later and counts as
  // old. An invalid date on either side also gives false, which is why IsSentItemDueForDeletion
  // checks its cut-off separately.
  return value.IsValid() && other.IsValid() && Chronological(value.date) > Chronological(other.date);
}

// A date property read as a date; a missing one is 0.0 (30 December 1899).
DateTimeValue ReadDate(IFennickPropertyAccess* pItem, ULONG tag) {
  CComVariant value;
  qn::Check(pItem->GetProperty(tag, &value));
  // An item with neither a submit nor a creation time therefore looks older than any modern
  // cut-off, and the age test does not hold it back.
  if (value.vt == VT_EMPTY) return DateTimeValue::FromDate(0.0);
  if (value.vt != VT_DATE) qn::Check(::VariantChangeType(&value, &value, 0, VT_DATE));
  return DateTimeValue::FromDate(value.date);
}

}  // namespace

// ------------------------------------------------------------------ lifetime

HRESULT CTVBestPractises::FinalConstruct() {
  // The options object belongs to this instance and is made once. A failure returned from here
  // makes ATL abandon the creation of the whole object, so callers do not receive one without
  // options.
  Options.Release();
  HRESULT hr = CreateEngineObject(CLSID_TVBestPractisesOptions, &Options);
  if (FAILED(hr)) Options.Release();
  return hr;
}

void CTVBestPractises::FinalRelease() {
  AdviseSinks.Clear();  // revokes every remaining registration
  {
    // The inner block ends this lock before ObjectLock is taken below, so the two locks are not
    // nested and cannot set up a lock order here.
    CMTLockScope scope(ThreadStateLock);
    ThreadItemCounts.clear();
    ThreadSavings.clear();
    ThreadMailboxNames.clear();
    ThreadCutoffs.clear();
    ThreadDateChecks.clear();
  }
  // Options is assigned in FinalConstruct and dropped here, with no setter between, which is why
  // the methods read it without taking ObjectLock.
  Options.Release();
  CMTLockScope scope(ObjectLock);
  Statistics.Release();
  TransactionManager.Release();
}

// ---------------------------------------------------------------- properties

STDMETHODIMP CTVBestPractises::get_Options(ITVBestPractisesOptions** pVal) {
  if (!pVal) return E_POINTER;
  return Options.CopyTo(pVal);
}
STDMETHODIMP CTVBestPractises::get_TransactionManager(IQnTransactionManager** pVal) {
  return GetLockedInterface(ObjectLock, TransactionManager, pVal);
}
STDMETHODIMP CTVBestPractises::put_TransactionManager(IQnTransactionManager* newVal) {
  return PutLockedInterface(ObjectLock, TransactionManager, newVal);
}
STDMETHODIMP CTVBestPractises::get_AnalysisMode(VARIANT_BOOL* pVal) {
  return GetLockedBool(ObjectLock, AnalysisMode, pVal);
}
STDMETHODIMP CTVBestPractises::put_AnalysisMode(VARIANT_BOOL newVal) {
  return PutLockedBool(ObjectLock, AnalysisMode, newVal);
}
STDMETHODIMP CTVBestPractises::get_Statistics(ITVStatistics** pVal) {
  return GetLockedInterface(ObjectLock, Statistics, pVal);
}
STDMETHODIMP CTVBestPractises::put_Statistics(ITVStatistics* newVal) {
  return PutLockedInterface(ObjectLock, Statistics, newVal);
}
STDMETHODIMP CTVBestPractises::get_TaskDateProperty(ULONG* pVal) {
  return GetLocked(ObjectLock, TaskDateProperty, pVal);
}
STDMETHODIMP CTVBestPractises::put_TaskDateProperty(ULONG newVal) {
  return PutLocked(ObjectLock, TaskDateProperty, newVal);
}

// The caller gets a counted reference rather than the member itself, so a put_TransactionManager
// on another thread cannot release the manager while a step is being written. RequireStatistics
// works the same way.
CComPtr<IQnTransactionManager> CTVBestPractises::RequireTransactionManager() {
  return RequireLockedInterface(ObjectLock, TransactionManager);
}

CComPtr<ITVStatistics> CTVBestPractises::RequireStatistics() { return RequireLockedInterface(ObjectLock, Statistics); }

// Read afresh by each rule, and once per message in the attachment rule, so a switch made during a
// run takes effect at the next of those points and not in the middle of a list.
bool CTVBestPractises::IsAnalysisMode() {
  CMTLockScope scope(ObjectLock);
  return AnalysisMode;
}

ULONG CTVBestPractises::GetTaskDateProperty() {
  CMTLockScope scope(ObjectLock);
  return TaskDateProperty;
}

// Fetches the periods from Options on each call instead of caching them, so a changed setting is
// seen by the next reader. It throws E_POINTER rather than return null, which lets callers
// dereference the result directly.
CComPtr<ITVRetentionPeriods> CTVBestPractises::GetRetentionPeriods() {
  if (!Options) AtlThrow(E_POINTER);
  CComPtr<ITVRetentionPeriods> periods;
  qn::Check(Options->get_RetentionPeriods(&periods));
  if (!periods) AtlThrow(E_POINTER);
  return periods;
}

CComPtr<IQnTransaction2> CTVBestPractises::StartTransaction() {
  CComPtr<IQnTransactionManager> manager = RequireTransactionManager();
  CComPtr<IQnTransaction> transaction;
  qn::Check(manager->StartTransaction(&transaction));
  // The rules work with the IQnTransaction2 view; a manager whose transactions lack it makes this
  // throw, so no caller has to test for null.
  return RequireInterface<IQnTransaction2>(transaction);
}

// ------------------------------------------------------------------- sinks

STDMETHODIMP CTVBestPractises::Advise(ITVBestPractisesAdvise* pAdvise, ULONG* pulConnection) {
  return qn::ComGuard([&] { return AdviseSinks.Advise(pAdvise, pulConnection, true); });
}

STDMETHODIMP CTVBestPractises::Unadvise(ULONG ulConnection) {
  return qn::ComGuard([&] { return AdviseSinks.Unadvise(ulConnection); });
}

bool CTVBestPractises::FireQueryContinue(const SinkList& sinks) {
  // The list is the one ProcessMailbox took at its start, so one run keeps asking the same sinks.
  // The answer is not remembered: a sink that wants the whole run to end must go on refusing at
  // each later question.
  return EverySinkAgrees(sinks, VARIANT_TRUE, [](ITVBestPractisesAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryBestPractisesContinue(answer);
  });
}

bool CTVBestPractises::FireQueryProcessMailbox(IFennickMailStore2* pStore, const SinkList& sinks) {
  return EverySinkAgrees(sinks, VARIANT_TRUE, [&](ITVBestPractisesAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryBestPractisesProcessMailbox(pStore, answer);
  });
}

bool CTVBestPractises::FireQueryProcessFolder(IFennickMailStore2* pStore, IFennickMailFolder* pFolder,
                                              const SinkList& sinks) {
  return EverySinkAgrees(sinks, VARIANT_TRUE, [&](ITVBestPractisesAdvise* sink, VARIANT_BOOL* answer) {
    return sink->QueryBestPractisesProcessFolder(pStore, pFolder, answer);
  });
}

// ---------------------------------------------------------- the mailbox run

STDMETHODIMP CTVBestPractises::ProcessMailbox(IFennickMailSession2* pMailSession) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pMailSession) return E_POINTER;
    // Taken once and passed by reference to every rule, so no rule reads the live sink table while
    // clients advise or unadvise.
    SinkList sinks = AdviseSinks.Snapshot();

    CComPtr<IFennickMailStore> baseStore;
    qn::Check(pMailSession->get_MailStore(&baseStore));
    CComPtr<IFennickMailStore2> store;
    if (baseStore) {
      // A store without the newer interface is tolerated for now and leaves the pointer null; any
      // other failure ends the run.
      HRESULT hr = baseStore->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store));
      if (hr != E_NOINTERFACE) qn::Check(hr);
    }
    // Asked before the null tests on purpose of order: a refusal returns S_OK even when there is
    // no usable store, and the sinks may be handed a null store.
    if (!FireQueryProcessMailbox(store, sinks)) return S_OK;
    if (!store) return E_POINTER;
    if (!Options) return E_POINTER;
    // The deletion callbacks receive an item but no store, so the name is parked under this thread
    // for LogDeletedItem to pick up.
    SetThreadMailboxName(MailboxNameOf(store));

    // The three age rules, each in its default folder with its own period.
    using FolderGetter = HRESULT (STDMETHODCALLTYPE IFennickMailStore::*)(IFennickMailFolder**);
    using OptionGetter = HRESULT (STDMETHODCALLTYPE ITVBestPractisesOptions::*)(VARIANT_BOOL*);
    using PeriodGetter = HRESULT (STDMETHODCALLTYPE ITVRetentionPeriods::*)(LONG*);
    // Member pointers let one loop serve three folders; a further age rule is one more row in the
    // table, provided its getters have these signatures.
    struct AgeRule {
      OptionGetter option;
      FolderGetter folder;
      PeriodGetter period;
    };
    static constexpr AgeRule kAgeRules[] = {
        {&ITVBestPractisesOptions::get_RemoveSentItems, &IFennickMailStore::get_SentItemsFolder,
         &ITVRetentionPeriods::get_SentItems},
        {&ITVBestPractisesOptions::get_RemoveDeletedItems, &IFennickMailStore::get_DeletedItemsFolder,
         &ITVRetentionPeriods::get_DeletedItems},
        {&ITVBestPractisesOptions::get_RemoveJunkEmail, &IFennickMailStore::get_JunkEmailFolder,
         &ITVRetentionPeriods::get_Junk},
    };
    // The sinks are asked only when the option is on. The test is for VARIANT_TRUE exactly, which
    // is -1, so an option that returned 1 would count as off. A refusal skips this rule alone, and
    // the next rule that is on asks again.
    auto isSwitchedOn = [&](OptionGetter option) {
      VARIANT_BOOL on = VARIANT_FALSE;
      qn::Check(((*Options).*option)(&on));
      return on == VARIANT_TRUE && FireQueryContinue(sinks);
    };
    for (const AgeRule& rule : kAgeRules) {
      if (!isSwitchedOn(rule.option)) continue;
      CComPtr<IFennickMailFolder> folder;
      qn::Check(((*store).*rule.folder)(&folder));
      CComPtr<IFennickMailFolder2> folder2 = OptionalInterface<IFennickMailFolder2>(folder);
      LONG days = 0;
      // The temporary smart pointer lives until the end of the full expression, which keeps the
      // periods object alive during the call. An error here lies outside the rule's own try block,
      // so it ends the run instead of being recorded against one rule.
      qn::Check(((*GetRetentionPeriods()).*rule.period)(&days));
      DeleteOldItems(store, folder2, days, sinks);
    }
    if (isSwitchedOn(&ITVBestPractisesOptions::get_RemoveOldAppointments)) DeleteOldAppointments(store, sinks);
    if (isSwitchedOn(&ITVBestPractisesOptions::get_RemoveCompletedTasks)) DeleteCompletedTasks(store, sinks);
    if (isSwitchedOn(&ITVBestPractisesOptions::get_RemoveSentAttachments)) RemoveSentAttachments(store, sinks);
    return S_OK;
  });
}

// ------------------------------------------------------------ deletion rules

void CTVBestPractises::DeleteOldItems(IFennickMailStore2* pStore, IFennickMailFolder2* pFolder, LONG days,
                                      const SinkList& sinks) {
  // ProcessMailbox passes null when the default folder offers no IFennickMailFolder2; the rule is
  // then skipped with neither a step nor an error.
  if (!pFolder) return;
  // Declared outside the try block so the handler can tell whether a step was already open and
  // should carry the error.
  CComPtr<IQnTransaction2> start;
  try {
    if (!FireQueryProcessFolder(pStore, pFolder, sinks)) return;
    start = StartDeleteOldItemsTransaction(pStore, pFolder, days);

    CComPtr<IFennickMessageList> baseList;
    qn::Check(pFolder->get_Messages(&baseList));
    CComPtr<IFennickMessageList2> list = RequireInterface<IFennickMessageList2>(baseList);
    // These are the properties that the age test, CountItem and LogDeletedItem read from each
    // item. Code that starts reading another one per item should add its column here.
    for (ULONG tag : {kCreationTime, kClientSubmitTime, kMessageSize, kSubject}) qn::Check(list->AddColumn(tag));
    qn::Check(list->put_OptionC(VARIANT_TRUE));
    // EstimateFolder stops at the first message past the cut-off, which is right only while this
    // sorter supplies the order. Replacing it means dropping that early stop as well.
    CComPtr<ITableSorter> sorter;
    qn::Check(CreateEngineObject(CLSID_TVSentDateSorter, &sorter));
    qn::Check(list->put_Sorter(sorter));

    // The tables still hold what the previous rule on this thread left. Without the reset, a rule
    // that deletes 2 items after one that deleted 5 would report 7. All four values must be in
    // place before the walk starts, because the callbacks read them.
    SetThreadItemCount(0);
    SetThreadSaving(0);
    SetThreadDateCheck(true);
    SetThreadCutoffDate(DateDaysAgo(days));

    // Both branches end in CountItem, so the closing step below reads its totals in the same way
    // for an estimate and for a real deletion.
    if (IsAnalysisMode())
      EstimateFolder(list, sinks, true);
    else
      DeleteInBatches(pFolder, list, sinks);
    FinishFolderTransaction(pFolder, start, days, GetThreadItemCount(), kItemsDeleted, kNoItems);
  } catch (const CAtlException& e) {
    RecordRuleFailure(start, kErrorMessages, e.m_hr);
  }
}

// What differs between the appointment rule and the task rule: the getters for option, folder and
// period, and the string ids for the start, success, nothing-found and error titles. The flag
// picks the restrictor. The two id sets must keep matching argument lists, since the same code
// formats them.
struct CTVBestPractises::RestrictedRule {
  HRESULT (STDMETHODCALLTYPE ITVBestPractisesOptions::*option)(VARIANT_BOOL*);
  HRESULT (STDMETHODCALLTYPE IFennickMailStore2::*folder)(IFennickMailFolder**);
  HRESULT (STDMETHODCALLTYPE ITVRetentionPeriods::*period)(LONG*);
  UINT startId, foundId, noneId, errorId;
  bool tasks;
};

void CTVBestPractises::DeleteOldAppointments(IFennickMailStore2* pStore, const SinkList& sinks) {
  static constexpr RestrictedRule kRule{&ITVBestPractisesOptions::get_RemoveOldAppointments,
                                        &IFennickMailStore2::get_CalendarFolder,
                                        &ITVRetentionPeriods::get_OldAppointments,
                                        kRemovingAppointments,
                                        kAppointmentsDeleted,
                                        kNoAppointments,
                                        kErrorAppointments,
                                        false};
  DeleteRestricted(kRule, pStore, sinks);
}

void CTVBestPractises::DeleteCompletedTasks(IFennickMailStore2* pStore, const SinkList& sinks) {
  static constexpr RestrictedRule kRule{&ITVBestPractisesOptions::get_RemoveCompletedTasks,
                                        &IFennickMailStore2::get_TasksFolder,
                                        &ITVRetentionPeriods::get_CompletedTasks,
                                        kRemovingTasks,
                                        kTasksDeleted,
                                        kNoTasks,
                                        kErrorTasks,
                                        true};
  DeleteRestricted(kRule, pStore, sinks);
}

// Same course as DeleteOldItems, except that the list itself is narrowed by a restrictor, so items
// outside the rule do not reach the walk and no per-item date test is needed.
void CTVBestPractises::DeleteRestricted(const RestrictedRule& rule, IFennickMailStore2* pStore, const SinkList& sinks) {
  CComPtr<IQnTransaction2> start;
  try {
    if (!Options) AtlThrow(E_POINTER);
    VARIANT_BOOL on = VARIANT_FALSE;
    // ProcessMailbox has tested this option already, but sinks have been called since; reading it
    // again also covers a change made by them.
    qn::Check(((*Options).*rule.option)(&on));
    if (on != VARIANT_TRUE) return;

    CComPtr<IFennickMailFolder> baseFolder;
    qn::Check((pStore->*rule.folder)(&baseFolder));
    CComPtr<IFennickMailFolder2> folder = OptionalInterface<IFennickMailFolder2>(baseFolder);
    if (!folder) return;
    if (!FireQueryProcessFolder(pStore, folder, sinks)) return;

    LONG days = 0;
    qn::Check(((*GetRetentionPeriods()).*rule.period)(&days));
    start = StartRuleTransaction(rule.startId, days, MailboxNameOf(pStore));

    CComPtr<IMessageListRestrictor> restrictor;
    // The cut-off goes into the restrictor and not into the thread table, so the value left there
    // by an age rule stays unused during this walk.
    const DATE cutoff = DateDaysAgo(days).date;
    // The task restrictor also needs to know which property holds the date to compare, and takes
    // it from TaskDateProperty; the appointment one takes just the store and the cut-off.
    if (rule.tasks) {
      CComPtr<ITVTaskCompletionRestrictor> tasks;
      qn::Check(CreateEngineObject(CLSID_TVTaskCompletionRestrictor, &tasks));
      qn::Check(tasks->put_MailStore(pStore));
      qn::Check(tasks->put_DateProperty(GetTaskDateProperty()));
      qn::Check(tasks->put_Date(cutoff));
      restrictor = RequireInterface<IMessageListRestrictor>(tasks);
    } else {
      CComPtr<ITVPastAppointmentsRestrictor> appointments;
      qn::Check(CreateEngineObject(CLSID_TVPastAppointmentsRestrictor, &appointments));
      qn::Check(appointments->put_MailStore(pStore));
      qn::Check(appointments->put_Date(cutoff));
      restrictor = RequireInterface<IMessageListRestrictor>(appointments);
    }

    CComPtr<IFennickMessageList> baseList;
    qn::Check(folder->get_Messages(&baseList));
    CComPtr<IFennickMessageList2> list = RequireInterface<IFennickMessageList2>(baseList);
    qn::Check(list->put_OptionC(VARIANT_TRUE));
    qn::Check(list->AddColumn(kSubject));
    qn::Check(list->AddColumn(kMessageSize));
    qn::Check(list->put_Restrictor(restrictor));

    SetThreadItemCount(0);
    SetThreadSaving(0);
    // Must be cleared explicitly: an age rule that ran earlier on this thread left it true, and
    // the callbacks would then hold appointments or tasks to that rule's cut-off.
    SetThreadDateCheck(false);

    if (IsAnalysisMode())
      EstimateFolder(list, sinks, false);
    else
      DeleteInBatches(folder, list, sinks);
    LONG daysNow = 0;
    // Read again for the closing title. The restrictor keeps the cut-off worked out from the first
    // reading.
    qn::Check(((*GetRetentionPeriods()).*rule.period)(&daysNow));
    FinishFolderTransaction(folder, start, daysNow, GetThreadItemCount(), rule.foundId, rule.noneId);
  } catch (const CAtlException& e) {
    RecordRuleFailure(start, rule.errorId, e.m_hr);
  }
}

void CTVBestPractises::DeleteInBatches(IFennickMailFolder2* pFolder, IFennickMessageList* pList,
                                       const SinkList& sinks) {
  // Deletes through one enumerator that is handed to each DeleteItems call, so a later batch goes
  // on from the enumerator's position instead of starting over.
  CComPtr<IUnknown> collection;
  qn::Check(pList->get__NewEnum(&collection));
  CComPtr<IEnumVARIANT> items = EnumeratorOf(collection);
  // Passes this object as the callback and holds a reference to it while the library works. The
  // callbacks look up counters and cut-off by thread id, so they match this rule only when they
  // arrive on the thread that called DeleteItems.
  CComPtr<IMailProcessingProgress> progress(static_cast<IMailProcessingProgress*>(this));
  // S_FALSE: the library stopped after a batch with more to come.
  while (qn::Check(pFolder->DeleteItems(items, progress)) == S_FALSE) {
    // Stopping here is not an error: what earlier batches deleted stays counted and the rule still
    // writes its closing step.
    if (!FireQueryContinue(sinks)) break;
  }
}

// The dry-run partner of DeleteInBatches. It applies the age test itself because no library
// callbacks are involved, and any item it passes is counted and logged as if deleted.
void CTVBestPractises::EstimateFolder(IFennickMessageList2* pList, const SinkList& sinks, bool dateCheck) {
  CComPtr<IUnknown> collection;
  qn::Check(pList->get__NewEnum(&collection));
  CComPtr<IEnumVARIANT> items = EnumeratorOf(collection);
  for (;;) {
    CComVariant element;
    ULONG fetched = 0;
    const HRESULT hr = items->Next(1, &element, &fetched);
    if (hr == S_FALSE) break;
    if (!FireQueryContinue(sinks)) break;
    if (hr != S_OK) continue;
    CComPtr<IFennickPropertyAccess> item = RequireInterface<IFennickPropertyAccess>(ElementUnknown(element));
    if (dateCheck) {
      bool endsWalk = false;
      // With a cut-off of 45000.0, submit times 44999.5 and 45000.0 are counted and 45000.1 ends
      // the walk. An item without a submit time but created at 45001.0 is merely skipped, since
      // its creation time says nothing about the items after it.
      if (IsPastThreadCutoff(item, &endsWalk)) {
        if (endsWalk) break;  // ascending submit time: nothing later qualifies
        continue;
      }
    }
    CountItem(item);
  }
}

// Whether the age test keeps the item: a submit time later than the cut-off
// (which ends an ascending walk), or, without one, a later creation time.
bool CTVBestPractises::IsPastThreadCutoff(IFennickPropertyAccess* pItem, bool* pEndsWalk) {
  *pEndsWalk = false;
  // This repeats in one place what QueryItemByDate and QueryUndatedItem decide between them.
  // Change the three together, or the estimate will no longer match what a real run deletes.
  CComVariant submit;
  qn::Check(pItem->GetProperty(kClientSubmitTime, &submit));
  const DateTimeValue cutoff = GetThreadCutoffDate();
  if (submit.vt == VT_DATE) {
    *pEndsWalk = IsLaterThan(DateTimeValue::FromDate(submit.date), cutoff);
    return *pEndsWalk;
  }
  if (submit.vt == VT_EMPTY) return IsLaterThan(ReadDate(pItem, kCreationTime), cutoff);
  // A submit time of some other type cannot be compared, so it does not hold the item back; the
  // two callbacks treat it alike.
  return false;
}

void CTVBestPractises::CountItem(IFennickPropertyAccess* pItem) {
  // Shared by EstimateFolder and OnItemProcessed, so both modes produce the same figures. Items of
  // size 1000, -5 and unknown add 3 to the count and 1000 to the saving.
  CComVariant sizeValue;
  qn::Check(pItem->GetProperty(kMessageSize, &sizeValue));
  LONG size32 = 0;
  if (sizeValue.vt != VT_EMPTY) {
    qn::Check(::VariantChangeType(&sizeValue, &sizeValue, 0, VT_I4));
    size32 = sizeValue.lVal;
  }
  // A negative size is a damaged item; counting it would wrap the totals.
  const ULONGLONG size = size32 > 0 ? static_cast<ULONGLONG>(size32) : 0;
  CComPtr<ITVStatistics> statistics = RequireStatistics();
  qn::Check(statistics->BumpItemsDeletedSS(size));
  qn::Check(statistics->BumpItemsDeleted(1));
  qn::Check(statistics->BumpMessagesAnalysed(1));
  // Reading and writing take the lock separately. That is enough because a thread updates just its
  // own entry, so no other thread's count can slip in between.
  SetThreadSaving(GetThreadSaving() + size);
  SetThreadItemCount(GetThreadItemCount() + 1);
  // Comes last: if writing the step fails, the item has already been counted.
  LogDeletedItem(pItem, size);
}

void CTVBestPractises::LogDeletedItem(IFennickPropertyAccess* pItem, ULONGLONG size) {
  CComVariant subject;
  qn::Check(pItem->GetProperty(kSubject, &subject));
  std::u16string subjectText;
  if (subject.vt != VT_EMPTY) {
    qn::Check(::VariantChangeType(&subject, &subject, 0, VT_BSTR));
    subjectText = ToText(subject.bstrVal);
  }
  // Opened after the subject has been read and converted, so a failure there leaves no unfinished
  // step behind. The step goes straight to complete because the item has been dealt with by now.
  CComPtr<IQnTransaction2> step = StartTransaction();
  SetTransactionTitle(step, FormatEngineString(kDeletedItem, subjectText, FormatSize(size)));
  SetTransactionMailbox(step, GetThreadMailboxName());
  SetTransactionSaving(step, size);
  qn::Check(step->put_Status(TSComplete));
}

CComPtr<IQnTransaction2> CTVBestPractises::StartDeleteOldItemsTransaction(IFennickMailStore2* pStore,
                                                                          IFennickMailFolder* pFolder, LONG days) {
  // Both texts are fetched before the transaction is started, so a folder or store that fails to
  // answer does not leave an open step. StartRuleTransaction and StartSentItemTransaction keep the
  // same order.
  const std::u16string title = FormatEngineString(kDeletingOldItems, days, DisplayNameOf(pFolder));
  const std::u16string mailbox = MailboxNameOf(pStore);
  CComPtr<IQnTransaction2> start = StartTransaction();
  DescribeTransaction(start, title, mailbox, TSInProgress);
  return start;
}

CComPtr<IQnTransaction2> CTVBestPractises::StartRuleTransaction(UINT titleId, LONG days,
                                                                const std::u16string& mailboxName) {
  // The title takes the period alone, without the folder name that the age rules add.
  const std::u16string title = FormatEngineString(titleId, days);
  CComPtr<IQnTransaction2> start = StartTransaction();
  DescribeTransaction(start, title, mailboxName, TSInProgress);
  return start;
}

void CTVBestPractises::FinishFolderTransaction(IFennickMailFolder* pFolder, IQnTransaction2* pStart, LONG days,
                                               LONG count, UINT foundId, UINT noneId) {
  const std::u16string folderName = DisplayNameOf(pFolder);
  // Comes from the thread table while the count is a parameter; call this on the rule's thread and
  // before another rule resets the table.
  const ULONGLONG saving = GetThreadSaving();
  // With hits, the start step keeps its title and a second step carries the result, both showing
  // the saving. Without hits, the start step is retitled to say so and no second step appears.
  // Either way the start step must be set to complete, or it would stay in progress.
  if (count > 0) {
    CComPtr<IQnTransaction2> summary = StartTransaction();
    SetTransactionTitle(summary, FormatEngineString(foundId, count, days, folderName, FormatSize(saving)));
    CopyTransactionMailbox(pStart, summary);
    SetTransactionSaving(summary, saving);
    qn::Check(summary->put_Status(TSComplete));
    SetTransactionSaving(pStart, saving);
    qn::Check(pStart->put_Status(TSComplete));
  } else {
    SetTransactionTitle(pStart, FormatEngineString(noneId, days, folderName));
    SetTransactionSaving(pStart, saving);
    qn::Check(pStart->put_Status(TSComplete));
  }
}

// A rule's COM error: on its start transaction when there is one, otherwise
// in an error step of its own. Recording needs the manager and the
// statistics; without them the failure leaves the rule.
void CTVBestPractises::RecordRuleFailure(IQnTransaction2* pStart, UINT errorTitleId, HRESULT hr) {
  // Called from the rules' catch blocks, so anything thrown here leaves the rule and reaches
  // ProcessMailbox, and the remaining rules do not run. A failure that is recorded normally lets
  // the next rule start.
  if (pStart)
    SetTransactionError(pStart, hr);
  else
    LogErrorTransaction(RequireTransactionManager(), errorTitleId, hr);
  qn::Check(RequireStatistics()->BumpErrors(1));
}

// ------------------------------------------------- IMailProcessingProgress

STDMETHODIMP CTVBestPractises::OnItemProcessed(IUnknown* item) {
  // Exceptions must not cross the COM boundary back into the library, so ComGuard turns a failed
  // count into a result code.
  return qn::ComGuard([&] { CountItem(RequireInterface<IFennickPropertyAccess>(item)); });
}

STDMETHODIMP CTVBestPractises::QueryItemByDate(IUnknown* item, VARIANT_BOOL* accept) {
  return qn::ComGuard([&]() -> HRESULT {
    // The answer starts as yes and is withdrawn in one case only, a submit time later than the
    // cut-off. Items with no submit time are accepted here and left to QueryUndatedItem.
    if (!accept) return E_POINTER;
    *accept = VARIANT_TRUE;
    // Off for appointments and tasks, whose list was already narrowed by date.
    if (!GetThreadDateCheck()) return S_OK;
    CComPtr<IFennickPropertyAccess> access = RequireInterface<IFennickPropertyAccess>(item);
    CComVariant submit;
    qn::Check(access->GetProperty(kClientSubmitTime, &submit));
    if (submit.vt == VT_DATE && IsLaterThan(DateTimeValue::FromDate(submit.date), GetThreadCutoffDate()))
      *accept = VARIANT_FALSE;
    return S_OK;
  });
}

STDMETHODIMP CTVBestPractises::QueryUndatedItem(IUnknown* item, VARIANT_BOOL* accept) {
  return qn::ComGuard([&]() -> HRESULT {
    // The other half of the age test: it refuses an item that has no submit time and was created
    // after the cut-off. An item that does have a submit time is accepted here, as QueryItemByDate
    // judges it.
    if (!accept) return E_POINTER;
    *accept = VARIANT_TRUE;
    if (!GetThreadDateCheck()) return S_OK;
    CComPtr<IFennickPropertyAccess> access = RequireInterface<IFennickPropertyAccess>(item);
    CComVariant submit;
    qn::Check(access->GetProperty(kClientSubmitTime, &submit));
    if (submit.vt == VT_EMPTY && IsLaterThan(ReadDate(access, kCreationTime), GetThreadCutoffDate()))
      *accept = VARIANT_FALSE;
    return S_OK;
  });
}

// --------------------------------------------------- sent-attachment removal

void CTVBestPractises::RemoveSentAttachments(IFennickMailStore2* pStore, const SinkList& sinks) {
  // Null until the rule's step exists; the outer handler uses this to choose between marking that
  // step and logging a separate error.
  CComPtr<IQnTransaction2> ruleStep;
  try {
    if (!Options) AtlThrow(E_POINTER);
    VARIANT_BOOL on = VARIANT_FALSE;
    qn::Check(Options->get_RemoveSentAttachments(&on));
    if (on != VARIANT_TRUE) return;
    CComPtr<IFennickMailFolder> folder;
    qn::Check(pStore->get_SentItemsFolder(&folder));
    if (!folder) return;  // a store without Sent Items has nothing to scan
    const std::u16string mailboxName = MailboxNameOf(pStore);
    if (!FireQueryProcessFolder(pStore, folder, sinks)) return;

    ruleStep = StartSentAttachmentsTransaction(mailboxName);
    // Run totals are plain locals and not thread-table entries, since this rule makes no use of
    // the deletion callbacks.
    ULONG runCount = 0;
    ULONGLONG runSaving = 0;

    CComPtr<IFennickMessageList> list;
    qn::Check(folder->get_Messages(&list));
    if (!list) AtlThrow(E_POINTER);
    qn::Check(list->put_OptionB(VARIANT_TRUE));
    // Narrows the list to messages whose has-attachment property equals true, so mail without
    // attachments is neither opened nor given a step.
    CComPtr<ITVBestPractisesRestrictor> restrictor;
    qn::Check(CreateEngineObject(CLSID_TVBestPractisesRestrictor, &restrictor));
    CComVariant hasAttachments(true);
    qn::Check(restrictor->put_Data(hasAttachments));
    qn::Check(restrictor->put_Property(kHasAttach));
    qn::Check(restrictor->put_Operator(kRelopEq));
    qn::Check(list->put_Restrictor(RequireInterface<IMessageListRestrictor>(restrictor)));
    // The walk below ends at the first message due for deletion, so this sorter's order is part of
    // the rule's logic and not a matter of display.
    CComPtr<ITableSorter> sorter;
    qn::Check(CreateEngineObject(CLSID_SentAttachmentSorter, &sorter));
    qn::Check(RequireInterface<IFennickMessageList2>(list)->put_Sorter(sorter));

    CComPtr<IUnknown> collection;
    qn::Check(list->get__NewEnum(&collection));
    CComPtr<IEnumVARIANT> items = EnumeratorOf(collection);
    // Set when the enumerator itself fails. The closing step is then left out, because it would
    // set the rule step to complete over the recorded error. Failures of single messages do not
    // set it.
    bool runFailed = false;
    for (;;) {
      CComVariant element;
      ULONG fetched = 0;
      const HRESULT hr = items->Next(1, &element, &fetched);
      if (hr == S_FALSE) break;
      if (!FireQueryContinue(sinks)) break;
      if (hr != S_OK) {
        SetTransactionError(ruleStep, hr);
        runFailed = true;
        qn::Check(RequireStatistics()->BumpErrors(1));
        continue;
      }
      // One message that cannot be handled is logged and the walk moves on; without this inner
      // block it would end the whole rule.
      try {
        CComPtr<IFennickMailMessage> item = RequireInterface<IFennickMailMessage>(ElementUnknown(element));
        CComPtr<IQnTransaction2> itemStep = StartSentItemTransaction(item, mailboxName);
        // Newest first: the first item the sent-items rule will delete ends the walk.
        if (IsSentItemDueForDeletion(item)) break;
        ULONG count = 0;
        ULONGLONG saving = 0;
        // In a MAPI store the signed or encrypted content of an S/MIME message is itself an
        // attachment, so stripping it would destroy the message. Both totals stay 0 and
        // ProcessSentItem picks the matching title.
        if (!IsSmimeMessage(item)) RemoveItemAttachments(item, sinks, count, saving);
        // Added before the item's step is finished, so a failure in writing that step does not
        // lose removals already made.
        runSaving += saving;
        runCount += count;
        ProcessSentItem(itemStep, item, count, saving);
      } catch (const CAtlException& e) {
        LogSentAttachmentError(kErrorSentAttachments, e.m_hr);
      }
    }
    if (!runFailed) FinishSentAttachmentsTransaction(ruleStep, runCount, runSaving);
  } catch (const CAtlException& e) {
    // An open rule step takes the error itself; otherwise the error gets its own step. Each path
    // raises the error count once, the second one inside LogSentAttachmentError.
    if (ruleStep) {
      SetTransactionError(ruleStep, e.m_hr);
      qn::Check(RequireStatistics()->BumpErrors(1));
    } else {
      LogSentAttachmentError(kErrorSentAttachments, e.m_hr);
    }
  }
}

// Keeps the attachment rule off messages that belong to the sent-items rule. This matters in
// analysis mode, where that rule may have counted a message but left it in the folder, so its
// attachments would be counted a second time. The caller must have checked that Options is set.
bool CTVBestPractises::IsSentItemDueForDeletion(IFennickMailItem* pItem) {
  VARIANT_BOOL removeSentItems = VARIANT_FALSE;
  qn::Check(Options->get_RemoveSentItems(&removeSentItems));
  if (removeSentItems == VARIANT_FALSE) return false;
  LONG days = 0;
  qn::Check(GetRetentionPeriods()->get_SentItems(&days));
  DATE submitted = 0.0;
  qn::Check(pItem->get_SubmitTime(&submitted));
  // Not later than the cut-off: the same test the sent-items rule deletes by.
  const DateTimeValue cutoff = DateDaysAgo(days);
  // For a period of 30 days, a message submitted exactly at the cut-off is due and one submitted a
  // minute later is not. With an invalid cut-off no message is due, so the walk is not cut short.
  return cutoff.IsValid() && !IsLaterThan(DateTimeValue::FromDate(submitted), cutoff);
}

// Adds to the two totals without clearing them, so the caller passes zeros. A message holding a
// 2000-byte file, an inline picture and an embedded message ends with a count of 1 and a saving of
// 2000.
void CTVBestPractises::RemoveItemAttachments(IFennickMailMessage* pItem, const SinkList& sinks, ULONG& count,
                                             ULONGLONG& saving) {
  try {
    CComPtr<IFennickAttachments> baseAttachments;
    qn::Check(pItem->get_Attachments(&baseAttachments));
    CComPtr<IFennickAttachmentsEdit> attachments = RequireInterface<IFennickAttachmentsEdit>(baseAttachments);
    CComPtr<IUnknown> collection;
    qn::Check(attachments->get__NewEnum(&collection));
    CComPtr<IEnumVARIANT> elements = EnumeratorOf(collection);
    // Read once per message, so a mode switch cannot leave a message half stripped and half
    // estimated.
    const bool analysis = IsAnalysisMode();
    bool changed = false;
    for (;;) {
      CComVariant element;
      ULONG fetched = 0;
      const HRESULT hr = elements->Next(1, &element, &fetched);
      if (hr == S_FALSE) break;
      // A refusal ends the loop but not the method, so attachments already removed are still saved
      // below.
      if (!FireQueryContinue(sinks)) break;
      if (hr != S_OK) {
        LogSentAttachmentError(kErrorAttachments, hr);
        continue;
      }
      try {
        CComPtr<IFennickAttachment> attachment = RequireInterface<IFennickAttachment>(ElementUnknown(element));
        LONG method = 0;
        qn::Check(attachment->get_AttachMethod(&method));
        CComBSTR contentId;
        qn::Check(attachment->get_ContentId(&contentId));
        // Embedded messages and inline pictures (with a content id) stay.
        if (method != kAttachByValue || contentId.Length() != 0) continue;
        LONG size32 = 0;
        qn::Check(attachment->get_Size(&size32));
        // Widening a negative size directly would give a huge number: -1 becomes
        // 18446744073709551615.
        const ULONGLONG size = size32 > 0 ? static_cast<ULONGLONG>(size32) : 0;
        CComPtr<ITVStatistics> statistics = RequireStatistics();
        qn::Check(statistics->BumpAttachmentsDeletedSS(size));
        qn::Check(statistics->BumpAttachmentsDeleted(1));
        ++count;
        saving += size;
        if (!analysis) {
          qn::Check(attachments->Remove(attachment));
          changed = true;
        }
      } catch (const CAtlException& e) {
        LogSentAttachmentError(kErrorAttachment, e.m_hr);
      }
    }
    // One save covers the removals from this message. In analysis mode, or when nothing qualified,
    // the message is not written at all.
    if (changed) qn::Check(pItem->Save(VARIANT_TRUE));
  } catch (const CAtlException& e) {
    // Errors from opening the attachments or saving the message stop here, and the walk over the
    // other messages goes on.
    LogSentAttachmentError(kErrorPreprocessing, e.m_hr);
  }
}

void CTVBestPractises::ProcessSentItem(IQnTransaction2* pItemStep, IFennickMailMessage* pItem, ULONG count,
                                       ULONGLONG saving) {
  const std::u16string subjectText = SubjectOf(pItem);
  // With removals, the item's step keeps its title and a summary step carries count and saving.
  // Otherwise the item's step is retitled.
  if (count > 0) {
    CComPtr<IQnTransaction2> summary = StartTransaction();
    SetTransactionTitle(summary, FormatEngineString(kSentItemSummary, count, subjectText, FormatSize(saving)));
    CopyTransactionMailbox(pItemStep, summary);
    SetTransactionSaving(summary, saving);
    qn::Check(summary->put_Status(TSComplete));
    qn::Check(pItemStep->put_Status(TSComplete));
  } else {
    // A count of 0 has two causes, so the S/MIME test is repeated to tell a message left alone on
    // purpose from one that had nothing to remove.
    SetTransactionTitle(pItemStep,
                        FormatEngineString(IsSmimeMessage(pItem) ? kSignedItem : kSentItemNone, subjectText));
    qn::Check(pItemStep->put_Status(TSComplete));
  }
}

CComPtr<IQnTransaction2> CTVBestPractises::StartSentAttachmentsTransaction(const std::u16string& mailboxName) {
  CComPtr<IQnTransaction2> step = StartTransaction();
  DescribeTransaction(step, LoadEngineString(kScanningSentAttachments), mailboxName, TSInProgress);
  return step;
}

CComPtr<IQnTransaction2> CTVBestPractises::StartSentItemTransaction(IFennickMailItem* pItem,
                                                                    const std::u16string& mailboxName) {
  const std::u16string subject = SubjectOf(pItem);
  CComPtr<IQnTransaction2> step = StartTransaction();
  // Starts as pending, unlike the rule's own step, which is in progress from the start;
  // ProcessSentItem later sets it to complete.
  DescribeTransaction(step, FormatEngineString(kSentItemTitle, subject), mailboxName, TSPending);
  return step;
}

void CTVBestPractises::FinishSentAttachmentsTransaction(IQnTransaction2* pRuleStep, ULONG count, ULONGLONG saving) {
  // Follows the pattern of FinishFolderTransaction, but the saving is put on the summary step
  // alone.
  if (count > 0) {
    CComPtr<IQnTransaction2> summary = StartTransaction();
    SetTransactionTitle(summary, FormatEngineString(kSentRunSummary, count, FormatSize(saving)));
    CopyTransactionMailbox(pRuleStep, summary);
    SetTransactionSaving(summary, saving);
    qn::Check(summary->put_Status(TSComplete));
    qn::Check(pRuleStep->put_Status(TSComplete));
  } else {
    SetTransactionTitle(pRuleStep, LoadEngineString(kSentRunNone));
    qn::Check(pRuleStep->put_Status(TSComplete));
  }
}

void CTVBestPractises::LogSentAttachmentError(UINT titleId, HRESULT hr) {
  // Often called from a catch block. If the statistics or the manager is missing it throws again,
  // and the next enclosing try block receives that error.
  qn::Check(RequireStatistics()->BumpErrors(1));
  LogErrorTransaction(RequireTransactionManager(), titleId, hr);
}

// ------------------------------------------------------- per-thread tables

DWORD CTVBestPractises::CurrentThread() { return GetCurrentThreadId(); }

// The index operator may insert an entry for a thread not seen before, so even the getters change
// the table and need the lock. A new entry reads as 0. Entries stay until FinalRelease, and
// Windows reuses thread ids, so a rule must set its values and not rely on finding them empty.
LONG CTVBestPractises::GetThreadItemCount() {
  CMTLockScope scope(ThreadStateLock);
  return ThreadItemCounts[CurrentThread()];
}
void CTVBestPractises::SetThreadItemCount(LONG value) {
  CMTLockScope scope(ThreadStateLock);
  ThreadItemCounts[CurrentThread()] = value;
}
ULONGLONG CTVBestPractises::GetThreadSaving() {
  CMTLockScope scope(ThreadStateLock);
  return ThreadSavings[CurrentThread()];
}
void CTVBestPractises::SetThreadSaving(ULONGLONG value) {
  CMTLockScope scope(ThreadStateLock);
  ThreadSavings[CurrentThread()] = value;
}
// Returns a copy made while the lock is held; a reference would let the caller read the string
// while FinalRelease or another thread changes the table.
std::u16string CTVBestPractises::GetThreadMailboxName() {
  CMTLockScope scope(ThreadStateLock);
  return ThreadMailboxNames[CurrentThread()];
}
void CTVBestPractises::SetThreadMailboxName(const std::u16string& value) {
  CMTLockScope scope(ThreadStateLock);
  ThreadMailboxNames[CurrentThread()] = value;
}
DateTimeValue CTVBestPractises::GetThreadCutoffDate() {
  CMTLockScope scope(ThreadStateLock);
  return ThreadCutoffs[CurrentThread()];
}
void CTVBestPractises::SetThreadCutoffDate(const DateTimeValue& value) {
  CMTLockScope scope(ThreadStateLock);
  ThreadCutoffs[CurrentThread()] = value;
}
// A thread that has set nothing reads false, so the callbacks then accept items without any date
// test.
bool CTVBestPractises::GetThreadDateCheck() {
  CMTLockScope scope(ThreadStateLock);
  return ThreadDateChecks[CurrentThread()];
}
void CTVBestPractises::SetThreadDateCheck(bool value) {
  CMTLockScope scope(ThreadStateLock);
  ThreadDateChecks[CurrentThread()] = value;
}
