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

bool IsMarked(IFennickMailMessage* pMessage) {
  VARIANT_BOOL marker = VARIANT_FALSE;
  qn::Check(pMessage->get_AttachmentsProcessed(&marker));
  return marker == VARIANT_TRUE;
}

bool HasAttachments(IFennickPropertyAccess* pItem) {
  CComVariant value;
  qn::Check(pItem->GetProperty(kHasAttach, &value));
  if (value.vt == VT_BOOL) return value.boolVal != 0;
  if (value.vt == VT_EMPTY) return false;
  CComVariant converted;
  if (FAILED(::VariantChangeType(&converted, &value, 0, VT_BOOL))) return false;
  return converted.boolVal == VARIANT_TRUE;
}

DATE SubmitTimeOf(IFennickMailItem* pItem) {
  DATE time = 0.0;
  qn::Check(pItem->get_SubmitTime(&time));
  return time;
}

LONG OptionOf(ITVAttachmentProcessorOptions* pOptions,
              HRESULT (STDMETHODCALLTYPE ITVAttachmentProcessorOptions::*getter)(LONG*)) {
  if (!pOptions) AtlThrow(E_POINTER);
  LONG value = 0;
  qn::Check((pOptions->*getter)(&value));
  return value;
}

bool SwitchOf(ITVAttachmentProcessorOptions* pOptions,
              HRESULT (STDMETHODCALLTYPE ITVAttachmentProcessorOptions::*getter)(VARIANT_BOOL*)) {
  if (!pOptions) AtlThrow(E_POINTER);
  VARIANT_BOOL value = VARIANT_FALSE;
  qn::Check((pOptions->*getter)(&value));
  return value == VARIANT_TRUE;
}

// The tag of the attachments-processed marker in the folder's store.
ULONG ProcessedMarkerTagOf(IFennickMailFolder* pFolder) {
  CComPtr<IFennickMailStore> store;
  qn::Check(pFolder->get_MailStore(&store));
  return ReadStoreTag(store, &IFennickNamedProperties::get_ProcessedMarkerTag);
}

// The sorter of a pass, set to the store's marker and handed to the list.
template <class ISorter>
CComPtr<ISorter> AttachSorter(REFCLSID clsid, IFennickMailFolder* pFolder, IFennickMessageList2* pMessages) {
  CComPtr<ISorter> sorter;
  qn::Check(CreateEngineObject(clsid, &sorter));
  qn::Check(sorter->put_AttachmentAlreadyCompressedProperty(ProcessedMarkerTagOf(pFolder)));
  qn::Check(pMessages->put_Sorter(RequireInterface<ITableSorter>(sorter)));
  return sorter;
}

}  // namespace

bool CTVAttachmentProcessor::IsSentItemsRuleFolder(const AttachmentRun& run, const std::u16string& entryId) {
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

// What one zip pass over one folder carries from row to row.
struct CTVAttachmentProcessor::ZipPassState {
  ZipPass Pass;
  IFennickMailFolder* Folder;
  const SinkList& Sinks;
  IZipComponent* Zip;
  CZipEventSink* Sink;
  const AttachmentRun& Run;
  std::u16string EntryId;
  DateTimeValue Cutoff;
  LONGLONG ThresholdBytes = 0;  // the large pass's
  CComPtr<ITVStatistics> Statistics;
  ULONGLONG FolderSaving = 0;
  ULONG FolderCount = 0;
};

void CTVAttachmentProcessor::ZipAttachmentsPass(IFennickMailFolder* pFolder, const SinkList& sinks,
                                                IFennickMessageList2* pMessages, IZipComponent* pZip,
                                                CZipEventSink* pSink, const AttachmentRun& run) {
  RunZipPass(ZipPass::OldAttachments, pFolder, sinks, pMessages, pZip, pSink, run);
}

void CTVAttachmentProcessor::ZipLargeAttachmentsPass(IFennickMailFolder* pFolder, const SinkList& sinks,
                                                     IFennickMessageList2* pMessages, IZipComponent* pZip,
                                                     CZipEventSink* pSink, const AttachmentRun& run) {
  RunZipPass(ZipPass::LargeAttachments, pFolder, sinks, pMessages, pZip, pSink, run);
}

void CTVAttachmentProcessor::RunZipPass(ZipPass pass, IFennickMailFolder* pFolder, const SinkList& sinks,
                                        IFennickMessageList2* pMessages, IZipComponent* pZip, CZipEventSink* pSink,
                                        const AttachmentRun& run) {
  const bool large = pass == ZipPass::LargeAttachments;
  if (!SwitchOf(Options, large ? &ITVAttachmentProcessorOptions::get_ZipLargeAttachments
                               : &ITVAttachmentProcessorOptions::get_ZipAttachments))
    return;
  CComPtr<IQnTransaction2> scan = large ? BeginZipLargeFolderScan(pFolder) : BeginZipFolderScan(pFolder);
  ZipPassState state{pass, pFolder, sinks, pZip, pSink, run, FolderEntryId(pFolder), DateTimeValue{}, 0, {}};

  if (!IsSentItemsRuleFolder(run, state.EntryId)) {
    qn::Check(pMessages->put_OptionF(VARIANT_TRUE));
    if (IsAnalysisMode() && IsEstimateZipSaving()) qn::Check(pMessages->put_OptionB(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionD(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionE(VARIANT_TRUE));
    // The two passes set the last two in opposite orders.
    if (!large) qn::Check(pMessages->AddColumn(kHasAttach));
    qn::Check(pMessages->put_OptionA(VARIANT_FALSE));
    if (large) qn::Check(pMessages->AddColumn(kHasAttach));
    CComPtr<IUnknown> sorter =
        large ? CComPtr<IUnknown>(
                    AttachSorter<IZipLargeAttachmentSorter>(CLSID_ZipLargeAttachmentSorter, pFolder, pMessages))
              : CComPtr<IUnknown>(AttachSorter<IZipAttachmentSorter>(CLSID_ZipAttachmentSorter, pFolder, pMessages));
    state.Cutoff = DateDaysAgo(OptionOf(Options, &ITVAttachmentProcessorOptions::get_AttachmentRetention));
    if (large)
      state.ThresholdBytes =
          static_cast<LONGLONG>(OptionOf(Options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold)) *
          kBytesPerKB;
    state.Statistics = RequireStatistics();

    CComPtr<IUnknown> enumUnknown;
    qn::Check(pMessages->get__NewEnum(&enumUnknown));
    CComPtr<IEnumVARIANT> rows = RequireInterface<IEnumVARIANT>(enumUnknown);
    auto onFailedFetch = [&](HRESULT failed) {
      ResetFolderStore(pFolder);
      RecordFailure(scan, failed);
    };
    WalkRows(rows, sinks, onFailedFetch, [&](const VARIANT& row) {
      bool endOfCandidates = false;
      try {
        IUnknown* unknown = ElementUnknown(row);
        CComPtr<IFennickMailMessage> message = RequireInterface<IFennickMailMessage>(unknown);
        CComPtr<IFennickPropertyAccess> properties = RequireInterface<IFennickPropertyAccess>(unknown);
        endOfCandidates =
            large ? !ZipLargePassRow(state, message, properties) : !ZipPassRow(state, message, properties);
      } catch (const CAtlException& e) {
        ResetFolderStore(pFolder);
        RecordFailure(scan, e.m_hr);
      }
      return !endOfCandidates;
    });
  }
  if (GetTransactionStatus(scan) == TSError) return;
  if (large)
    EndZipLargeFolderScan(scan, pFolder, state.FolderSaving, state.FolderCount);
  else
    EndZipFolderScan(scan, pFolder, state.FolderSaving, state.FolderCount);
}

void CTVAttachmentProcessor::ZipMessage(ZipPassState& state, IFennickMailMessage* pMessage, LONG thresholdKB,
                                        bool process) {
  ULONGLONG saving = 0;
  ULONG count = 0;
  if (process) ProcessItemAttachments(pMessage, state.Sinks, state.Zip, state.Sink, thresholdKB, saving, count);
  state.FolderSaving += saving;
  state.FolderCount += count;
  qn::Check(state.Statistics->BumpMessagesAnalysed(1));
}

bool CTVAttachmentProcessor::ZipPassRow(ZipPassState& state, IFennickMailMessage* pMessage,
                                        IFennickPropertyAccess* pProperties) {
  DateTimeValue submitTime = DateTimeValue::FromDate(SubmitTimeOf(pMessage));
  DATE delivery = 0.0;
  qn::Check(pMessage->get_DeliveryTime(&delivery));
  // Marked, attachment-less and newer messages are sorted after every
  // candidate, so the first of them ends the walk.
  if (IsMarked(pMessage) || !HasAttachments(pProperties) || submitTime.IsLaterThan(state.Cutoff)) return false;
  if (ResolveItemDate(submitTime, DateTimeValue::FromDate(delivery), state.Cutoff))
    ZipMessage(state, pMessage, 0, !IsBeforeFolderCutoff(state.Run, state.EntryId, submitTime));
  return true;
}

bool CTVAttachmentProcessor::ZipLargePassRow(ZipPassState& state, IFennickMailMessage* pMessage,
                                             IFennickPropertyAccess* pProperties) {
  LONG size = 0;
  // Largest first: the first message below the threshold ends the walk.
  if (IsMarked(pMessage) || !HasAttachments(pProperties) ||
      (qn::Check(pMessage->get_Size(&size)), static_cast<LONGLONG>(size) < state.ThresholdBytes))
    return false;
  bool process = true;
  if (IsAnalysisMode()) {
    const DateTimeValue submitTime = DateTimeValue::FromDate(SubmitTimeOf(pMessage));
    if (IsBeforeFolderCutoff(state.Run, state.EntryId, submitTime)) return true;  // neither processed nor counted
    if (SwitchOf(Options, &ITVAttachmentProcessorOptions::get_ZipAttachments)) {
      // Old messages were the plain pass's; a missing submit time (0) is never later.
      process = submitTime.Date != 0.0 && submitTime.IsLaterThan(state.Cutoff);
    }
  }
  const LONG thresholdKB =
      process ? OptionOf(Options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold) : 0;
  ZipMessage(state, pMessage, thresholdKB, process);
  return true;
}

// ------------------------------------------------------- folder transactions

CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginZipFolderScan(IFennickMailFolder* pFolder) {
  const LONG days = OptionOf(Options, &ITVAttachmentProcessorOptions::get_AttachmentRetention);
  CComPtr<IQnTransaction2> scan = StartTransaction();
  SetTransactionTitle(scan, FormatEngineString(kScanningOld, DisplayNameOf(pFolder), days));
  SetTransactionMailbox(scan, GetFolderMailboxName(pFolder));
  qn::Check(scan->put_Status(TSInProgress));
  return scan;
}

CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginZipLargeFolderScan(IFennickMailFolder* pFolder) {
  const LONGLONG thresholdBytes =
      static_cast<LONGLONG>(OptionOf(Options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold)) *
      kBytesPerKB;
  CComPtr<IQnTransaction2> scan = StartTransaction();
  SetTransactionTitle(scan,
                      FormatEngineString(kScanningLarge, DisplayNameOf(pFolder),
                                         FormatSize(static_cast<ULONGLONG>(std::max<LONGLONG>(thresholdBytes, 0)))));
  SetTransactionMailbox(scan, GetFolderMailboxName(pFolder));
  qn::Check(scan->put_Status(TSInProgress));
  return scan;
}

void CTVAttachmentProcessor::EndZipFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder,
                                              ULONGLONG saving, ULONG count) {
  const std::u16string name = DisplayNameOf(pFolder);
  if (saving > 0) {
    const LONG days = OptionOf(Options, &ITVAttachmentProcessorOptions::get_AttachmentRetention);
    CComPtr<IQnTransaction2> summary = StartTransaction();
    SetTransactionTitle(summary,
                        FormatEngineString(kOldSummary, name, days, static_cast<LONG>(count), FormatSize(saving)));
    CopyTransactionMailbox(pTransaction, summary);
    SetTransactionSaving(summary, saving);
    qn::Check(summary->put_Status(TSComplete));
  } else {
    SetTransactionTitle(pTransaction, FormatEngineString(kOldNone, name));
  }
  qn::Check(pTransaction->put_Status(TSComplete));
}

void CTVAttachmentProcessor::EndZipLargeFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder,
                                                   ULONGLONG saving, ULONG count) {
  const std::u16string name = DisplayNameOf(pFolder);
  const LONGLONG thresholdBytes =
      static_cast<LONGLONG>(OptionOf(Options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold)) *
      kBytesPerKB;
  const std::u16string threshold = FormatSize(static_cast<ULONGLONG>(std::max<LONGLONG>(thresholdBytes, 0)));
  if (saving > 0) {
    CComPtr<IQnTransaction2> summary = StartTransaction();
    SetTransactionTitle(
        summary, FormatEngineString(kLargeSummary, name, static_cast<LONG>(count), threshold, FormatSize(saving)));
    CopyTransactionMailbox(pTransaction, summary);
    SetTransactionSaving(summary, saving);
    qn::Check(summary->put_Status(TSComplete));
  } else {
    SetTransactionTitle(pTransaction, FormatEngineString(kLargeNone, name, threshold));
  }
  qn::Check(pTransaction->put_Status(TSComplete));
}
