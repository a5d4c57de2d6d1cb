// The two zip passes: which messages of a folder have their attachments
// zipped, where the walk over the sorted contents ends, and the folder's
// transactions.
#include "CTVAttachmentProcessor.h"
#include "CZipEventSink.h"
#include "EngineRoutines.h"
#include "MessageListCallbacks.h"
#include "TransactionSteps.h"

using namespace qn::engine;

namespace {

constexpr ULONG kHasAttach = 0x0E1B000B;  // PR_HASATTACH
constexpr LONGLONG kBytesPerKB = 1024;

// String-table ids.
constexpr UINT kScanningOld = 250, kScanningLarge = 251, kOldSummary = 252, kOldNone = 253, kLargeSummary = 254,
               kLargeNone = 255;

// Only VARIANT_TRUE counts as marked. Both row rules stop at a marked message, so this answer can
// end a walk.
bool IsMarked(IFennickMailMessage* pMessage) {
  VARIANT_BOOL marker = VARIANT_FALSE;
  qn::Check(pMessage->get_AttachmentsProcessed(&marker));
  return marker == VARIANT_TRUE;
}

// Reads the value through the generic property interface, for which RunZipPass adds the kHasAttach
// column to the list. A value that is empty or cannot be converted means no attachments and is not
// an error; only a failing GetProperty throws.
bool HasAttachments(IFennickPropertyAccess* pItem) {
  CComVariant value;
  qn::Check(pItem->GetProperty(kHasAttach, &value));
  // Tests for nonzero because a VT_BOOL may arrive holding 1 instead of VARIANT_TRUE, which is -1.
  if (value.vt == VT_BOOL) return value.boolVal != 0;
  if (value.vt == VT_EMPTY) return false;
  CComVariant converted;
  // An error variant, for example, has no boolean form and ends up here.
  if (FAILED(::VariantChangeType(&converted, &value, 0, VT_BOOL))) return false;
  return converted.boolVal == VARIANT_TRUE;
}

DATE SubmitTimeOf(IFennickMailItem* pItem) {
  DATE time = 0.0;
  qn::Check(pItem->get_SubmitTime(&time));
  return time;
}

// Takes the getter as a member pointer, so one function serves the LONG options. The option is
// read afresh on each call, and a missing options object throws E_POINTER.
LONG OptionOf(ITVAttachmentProcessorOptions* pOptions,
              HRESULT (STDMETHODCALLTYPE ITVAttachmentProcessorOptions::*getter)(LONG*)) {
  if (!pOptions) AtlThrow(E_POINTER);
  LONG value = 0;
  qn::Check((pOptions->*getter)(&value));
  return value;
}

// The same for the on/off options; only VARIANT_TRUE counts as on.
bool SwitchOf(ITVAttachmentProcessorOptions* pOptions,
              HRESULT (STDMETHODCALLTYPE ITVAttachmentProcessorOptions::*getter)(VARIANT_BOOL*)) {
  if (!pOptions) AtlThrow(E_POINTER);
  VARIANT_BOOL value = VARIANT_FALSE;
  qn::Check((pOptions->*getter)(&value));
  return value == VARIANT_TRUE;
}

// The tag of the attachments-processed marker in the folder's store.
ULONG ProcessedMarkerTagOf(IFennickMailFolder* pFolder) {
  // The tag is looked up through the folder's own store because a named property can have a
  // different tag in another store.
  CComPtr<IFennickMailStore> store;
  qn::Check(pFolder->get_MailStore(&store));
  return ReadStoreTag(store, &IFennickNamedProperties::get_ProcessedMarkerTag);
}

// The sorter of a pass, set to the store's marker and handed to the list.
template <class ISorter, const CLSID* Clsid>
void AttachSorter(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages) {
  CComPtr<ISorter> sorter;
  qn::Check(CreateEngineObject(*Clsid, &sorter));
  // The tag is set before the list receives the sorter, since marked messages have to be sorted
  // behind the candidates.
  qn::Check(sorter->put_AttachmentAlreadyCompressedProperty(ProcessedMarkerTagOf(pFolder)));
  qn::Check(pMessages->put_Sorter(RequireInterface<ITableSorter>(sorter)));
}

}  // namespace

// True only during an analysis, for the Sent Items folder, when the best-practice option to remove
// sent attachments is on. RunZipPass then walks none of the folder's rows.
bool CTVAttachmentProcessor::IsSentItemsRuleFolder(const AttachmentRun& run, const std::u16string& entryId) {
  // The empty test is needed because two empty ids would otherwise compare as equal.
  if (!IsAnalysisMode() || run.SentItemsEntryId.empty() || entryId != run.SentItemsEntryId) return false;
  CComPtr<ITVBestPractises> bestPractises = GetBestPractisesObject();
  if (!bestPractises) return false;
  CComPtr<ITVBestPractisesOptions> options;
  qn::Check(bestPractises->get_Options(&options));
  if (!options) AtlThrow(E_POINTER);
  VARIANT_BOOL removeSentAttachments = VARIANT_FALSE;
  qn::Check(options->get_RemoveSentAttachments(&removeSentAttachments));
  return removeSentAttachments != 0;
}

// ---------------------------------------------------------- the two passes

// What sets one zip pass apart from the other.
struct CTVAttachmentProcessor::ZipPassRule {
  // Checked before anything else in RunZipPass: a pass that is switched off leaves no transaction
  // behind.
  HRESULT (STDMETHODCALLTYPE ITVAttachmentProcessorOptions::*enabled)(VARIANT_BOOL*);
  // The sorter and the row rule belong together, as the rule ends the walk by relying on the
  // sorter's order.
  void (*attachSorter)(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages);
  bool hasAttachColumnFirst;  // the passes set the list's last two settings in opposite orders
  // Judges one row; false ends the walk (the end of the candidates).
  bool (CTVAttachmentProcessor::*row)(ZipPassState& state, IFennickMailMessage* pMessage,
                                      IFennickPropertyAccess* pProperties);
  CComPtr<IQnTransaction2> (CTVAttachmentProcessor::*beginScan)(IFennickMailFolder* pFolder);
  // Not called when the scan's transaction has ended in error.
  void (CTVAttachmentProcessor::*endScan)(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder, ULONGLONG saving,
                                          ULONG count);
};

// The initialisers are positional and must follow the order of ZipPassRule's fields. This pass
// selects by age.
const CTVAttachmentProcessor::ZipPassRule CTVAttachmentProcessor::kOldAttachmentsRule{
    &ITVAttachmentProcessorOptions::get_ZipAttachments,
    &AttachSorter<IZipAttachmentSorter, &CLSID_ZipAttachmentSorter>,
    true,
    &CTVAttachmentProcessor::ZipPassRow,
    &CTVAttachmentProcessor::BeginZipFolderScan,
    &CTVAttachmentProcessor::EndZipFolderScan};

// This pass selects by size and hands its sorter and row rule over as a matching pair.
const CTVAttachmentProcessor::ZipPassRule CTVAttachmentProcessor::kLargeAttachmentsRule{
    &ITVAttachmentProcessorOptions::get_ZipLargeAttachments,
    &AttachSorter<IZipLargeAttachmentSorter, &CLSID_ZipLargeAttachmentSorter>,
    false,
    &CTVAttachmentProcessor::ZipLargePassRow,
    &CTVAttachmentProcessor::BeginZipLargeFolderScan,
    &CTVAttachmentProcessor::EndZipLargeFolderScan};

// What one zip pass over one folder carries from row to row.
struct CTVAttachmentProcessor::ZipPassState {
  // A reference, so the state must not outlive the run passed to the pass.
  const AttachmentRun& run;
  std::u16string entryId;
  // Computed once per folder, so one walk judges its messages against the same moment.
  DateTimeValue cutoff;
  // Used by the large pass only; the plain pass selects by age.
  LONGLONG thresholdBytes = 0;
  CComPtr<ITVStatistics> statistics;
  // The sum of what ZipMessage got back for each message; an estimate in analysis mode, the
  // measured shrinkage otherwise.
  ULONGLONG folderSaving = 0;
  // Counts attachments, not messages.
  ULONG folderCount = 0;
};

void CTVAttachmentProcessor::ZipAttachmentsPass(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages,
                                                const AttachmentRun& run) {
  RunZipPass(kOldAttachmentsRule, pFolder, pMessages, run);
}

void CTVAttachmentProcessor::ZipLargeAttachmentsPass(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages,
                                                     const AttachmentRun& run) {
  RunZipPass(kLargeAttachmentsRule, pFolder, pMessages, run);
}

// Runs either pass over one folder: opens the scan transaction, prepares the list, walks its rows
// with the rule's row function and closes the scan. The two passes differ only in what the rule
// supplies.
void CTVAttachmentProcessor::RunZipPass(const ZipPassRule& rule, IFennickMailFolder* pFolder,
                                        IFennickMessageList2* pMessages, const AttachmentRun& run) {
  if (!SwitchOf(Options, rule.enabled)) return;
  // Opened before the Sent Items check, so a folder that is skipped there still gets a scan
  // transaction, closed with the nothing-found title.
  CComPtr<IQnTransaction2> scan = (this->*rule.beginScan)(pFolder);
  // The saving and the count keep their default of 0.
  ZipPassState state{run, FolderEntryId(pFolder), DateTimeValue{}, 0, {}};

  if (!IsSentItemsRuleFolder(run, state.entryId)) {
    qn::Check(pMessages->put_OptionF(VARIANT_TRUE));
    if (IsAnalysisMode() && IsEstimateZipSaving()) qn::Check(pMessages->put_OptionB(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionD(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionE(VARIANT_TRUE));
    if (rule.hasAttachColumnFirst) qn::Check(pMessages->AddColumn(kHasAttach));
    qn::Check(pMessages->put_OptionA(VARIANT_FALSE));
    if (!rule.hasAttachColumnFirst) qn::Check(pMessages->AddColumn(kHasAttach));
    rule.attachSorter(pFolder, pMessages);
    state.cutoff = DateDaysAgo(OptionOf(Options, &ITVAttachmentProcessorOptions::get_AttachmentRetention));
    state.thresholdBytes = ThresholdBytes();
    state.statistics = RequireStatistics();

    CComPtr<IUnknown> enumUnknown;
    // The enumerator is requested last, once the settings, the column and the sorter are in place,
    // because the row rules depend on sorted rows that carry the attachment flag.
    qn::Check(pMessages->get__NewEnum(&enumUnknown));
    CComPtr<IEnumVARIANT> rows = RequireInterface<IEnumVARIANT>(enumUnknown);
    // A fetch that fails has no message to blame, so the failure is recorded on the folder's scan.
    auto onFailedFetch = [&](HRESULT failed) {
      ResetFolderStore(pFolder);
      RecordFailure(scan, failed);
    };
    WalkRows(rows, run.sinks, onFailedFetch, [&](const VARIANT& row) {
      // Stays false when the row throws, so one failing message is recorded and the walk goes on
      // to the next.
      bool endOfCandidates = false;
      try {
        IUnknown* unknown = ElementUnknown(row);
        CComPtr<IFennickMailMessage> message = RequireInterface<IFennickMailMessage>(unknown);
        CComPtr<IFennickPropertyAccess> properties = RequireInterface<IFennickPropertyAccess>(unknown);
        endOfCandidates = !(this->*rule.row)(state, message, properties);
      } catch (const CAtlException& e) {
        ResetFolderStore(pFolder);
        RecordFailure(scan, e.m_hr);
      }
      return !endOfCandidates;
    });
  }
  // A failed scan keeps its error status; the end step would overwrite it with TSComplete.
  if (GetTransactionStatus(scan) == TSError) return;
  (this->*rule.endScan)(scan, pFolder, state.folderSaving, state.folderCount);
}

// Adds one message's result to the folder's totals. With process false the message still counts as
// analysed, but its attachments are not touched and it adds nothing to the saving or the count.
void CTVAttachmentProcessor::ZipMessage(ZipPassState& state, IFennickMailMessage* pMessage, LONG thresholdKB,
                                        bool process) {
  // Start at 0 because ProcessItemAttachments adds to the saving it is given instead of setting
  // it.
  ULONGLONG saving = 0;
  ULONG count = 0;
  if (process)
    ProcessItemAttachments(pMessage, state.run.sinks, state.run.zipComponent, state.run.zipSink, thresholdKB, saving,
                           count);
  state.folderSaving += saving;
  state.folderCount += count;
  qn::Check(state.statistics->BumpMessagesAnalysed(1));
}

// Judges by age. The threshold handed on is 0, so the size test lets through each attachment
// larger than 0 bytes.
bool CTVAttachmentProcessor::ZipPassRow(ZipPassState& state, IFennickMailMessage* pMessage,
                                        IFennickPropertyAccess* pProperties) {
  DateTimeValue submitTime = DateTimeValue::FromDate(SubmitTimeOf(pMessage));
  DATE delivery = 0.0;
  qn::Check(pMessage->get_DeliveryTime(&delivery));
  // Marked, attachment-less and newer messages are sorted after every
  // candidate, so the first of them ends the walk.
  if (IsMarked(pMessage) || !HasAttachments(pProperties) || submitTime.IsLaterThan(state.cutoff)) return false;
  // Unlike the test above, a refusal here passes over this message only; the walk continues with
  // the next row.
  if (ResolveItemDate(submitTime, DateTimeValue::FromDate(delivery), state.cutoff))
    ZipMessage(state, pMessage, 0, !IsBeforeFolderCutoff(state.run, state.entryId, submitTime));
  return true;
}

bool CTVAttachmentProcessor::ZipLargePassRow(ZipPassState& state, IFennickMailMessage* pMessage,
                                             IFennickPropertyAccess* pProperties) {
  // Filled inside the condition below through the comma operator, so it is read only for unmarked
  // messages with attachments. With a threshold of 500 KB, a message of 512000 bytes goes on and
  // one of 511999 ends the walk.
  LONG size = 0;
  // Largest first: the first message below the threshold ends the walk.
  if (IsMarked(pMessage) || !HasAttachments(pProperties) ||
      (qn::Check(pMessage->get_Size(&size)), static_cast<LONGLONG>(size) < state.thresholdBytes))
    return false;
  bool process = true;
  if (IsAnalysisMode()) {
    const DateTimeValue submitTime = DateTimeValue::FromDate(SubmitTimeOf(pMessage));
    // Returning true keeps the walk going, since the rows are ordered by size and a later one may
    // be recent enough.
    if (IsBeforeFolderCutoff(state.run, state.entryId, submitTime)) return true;  // neither processed nor counted
    // An analysis sets no markers, so a message the plain pass has already counted turns up here
    // again. With 30 days of retention, one submitted 40 days ago is not processed a second time,
    // while one from 10 days ago is.
    if (SwitchOf(Options, &ITVAttachmentProcessorOptions::get_ZipAttachments)) {
      // Old messages were the plain pass's; a missing submit time (0) is never later.
      process = submitTime.date != 0.0 && submitTime.IsLaterThan(state.cutoff);
    }
  }
  // The threshold now applies to single attachments: a large message may consist of many small
  // ones, and those stay as they are. When nothing is processed the value is unused.
  const LONG thresholdKB =
      process ? OptionOf(Options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold) : 0;
  ZipMessage(state, pMessage, thresholdKB, process);
  return true;
}

// ------------------------------------------------------- folder transactions

LONGLONG CTVAttachmentProcessor::ThresholdBytes() {
  // Widened before the multiplication: 3000000 KB is 3072000000 bytes, more than a LONG can hold.
  return static_cast<LONGLONG>(OptionOf(Options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold)) *
         kBytesPerKB;
}

// A negative threshold is shown as 0, because the cast to unsigned would make it a huge size.
std::u16string CTVAttachmentProcessor::ThresholdText() {
  return FormatSize(static_cast<ULONGLONG>(std::max<LONGLONG>(ThresholdBytes(), 0)));
}

// Shared opening of both passes' scans. The transaction starts in progress and is completed by
// EndZipScan, unless a failure marks it first.
CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginZipScan(IFennickMailFolder* pFolder,
                                                              const std::u16string& title) {
  CComPtr<IQnTransaction2> scan = StartTransaction();
  DescribeTransaction(scan, title, GetFolderMailboxName(pFolder), TSInProgress);
  return scan;
}

// The saving decides here, not the count: attachments that were tried without any gain lead to the
// nothing-found title. The caller formats both titles and one of them is used.
void CTVAttachmentProcessor::EndZipScan(IQnTransaction2* pTransaction, ULONGLONG saving,
                                        const std::u16string& summaryTitle, const std::u16string& noneTitle) {
  if (saving > 0) {
    CComPtr<IQnTransaction2> summary = StartTransaction();
    SetTransactionTitle(summary, summaryTitle);
    CopyTransactionMailbox(pTransaction, summary);
    // Stored on the summary alone; the scan itself gets no saving here.
    SetTransactionSaving(summary, saving);
    qn::Check(summary->put_Status(TSComplete));
  } else {
    SetTransactionTitle(pTransaction, noneTitle);
  }
  qn::Check(pTransaction->put_Status(TSComplete));
}

// The title names the retention in days, the measure by which this pass selects.
CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginZipFolderScan(IFennickMailFolder* pFolder) {
  const LONG days = OptionOf(Options, &ITVAttachmentProcessorOptions::get_AttachmentRetention);
  return BeginZipScan(pFolder, FormatEngineString(kScanningOld, DisplayNameOf(pFolder), days));
}

// The title names the size threshold in place of an age.
CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginZipLargeFolderScan(IFennickMailFolder* pFolder) {
  return BeginZipScan(pFolder, FormatEngineString(kScanningLarge, DisplayNameOf(pFolder), ThresholdText()));
}

void CTVAttachmentProcessor::EndZipFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder,
                                              ULONGLONG saving, ULONG count) {
  const std::u16string name = DisplayNameOf(pFolder);
  // Read from the options again, since the walk's state holds the cutoff as a date and not as a
  // number of days.
  const LONG days = OptionOf(Options, &ITVAttachmentProcessorOptions::get_AttachmentRetention);
  EndZipScan(pTransaction, saving,
             FormatEngineString(kOldSummary, name, days, static_cast<LONG>(count), FormatSize(saving)),
             FormatEngineString(kOldNone, name));
}

// Both titles mention the threshold, so a reader can tell what counted as large.
void CTVAttachmentProcessor::EndZipLargeFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder,
                                                   ULONGLONG saving, ULONG count) {
  const std::u16string name = DisplayNameOf(pFolder);
  const std::u16string threshold = ThresholdText();
  EndZipScan(pTransaction, saving,
             FormatEngineString(kLargeSummary, name, static_cast<LONG>(count), threshold, FormatSize(saving)),
             FormatEngineString(kLargeNone, name, threshold));
}
