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

// ------------------------------------------------------------ the plain pass

void CTVAttachmentProcessor::ZipAttachmentsPass(IFennickMailFolder* pFolder, const SinkList& sinks,
                                                IFennickMessageList2* pMessages, IZipComponent* pZip,
                                                CZipEventSink* pSink, const AttachmentRun& run) {
  if (!SwitchOf(Options, &ITVAttachmentProcessorOptions::get_ZipAttachments)) return;
  CComPtr<IQnTransaction2> scan = BeginZipFolderScan(pFolder);
  ULONGLONG folderSaving = 0;
  ULONG folderCount = 0;
  const std::u16string entryId = FolderEntryId(pFolder);

  if (!IsSentItemsRuleFolder(run, entryId)) {
    const bool analysis = IsAnalysisMode();
    qn::Check(pMessages->put_OptionF(VARIANT_TRUE));
    if (analysis && IsEstimateZipSaving()) qn::Check(pMessages->put_OptionB(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionD(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionE(VARIANT_TRUE));
    qn::Check(pMessages->AddColumn(kHasAttach));
    qn::Check(pMessages->put_OptionA(VARIANT_FALSE));
    CComPtr<IZipAttachmentSorter> sorter =
        AttachSorter<IZipAttachmentSorter>(CLSID_ZipAttachmentSorter, pFolder, pMessages);
    const DateTimeValue cutoff =
        DateDaysAgo(OptionOf(Options, &ITVAttachmentProcessorOptions::get_AttachmentRetention));
    CComPtr<ITVStatistics> statistics = RequireStatistics();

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
        DateTimeValue submitTime = DateTimeValue::FromDate(SubmitTimeOf(message));
        DATE delivery = 0.0;
        qn::Check(message->get_DeliveryTime(&delivery));
        // Marked, attachment-less and newer messages are sorted after every
        // candidate, so the first of them ends the walk.
        if (IsMarked(message) || !HasAttachments(properties) || submitTime.IsLaterThan(cutoff)) {
          endOfCandidates = true;
        } else if (ResolveItemDate(submitTime, DateTimeValue::FromDate(delivery), cutoff)) {
          ULONGLONG saving = 0;
          ULONG count = 0;
          if (!IsBeforeFolderCutoff(run, entryId, submitTime))
            ProcessItemAttachments(message, sinks, pZip, pSink, 0, saving, count);
          folderSaving += saving;
          folderCount += count;
          qn::Check(statistics->BumpMessagesAnalysed(1));
        }
      } catch (const CAtlException& e) {
        ResetFolderStore(pFolder);
        RecordFailure(scan, e.m_hr);
      }
      return !endOfCandidates;
    });
  }
  if (GetTransactionStatus(scan) != TSError) EndZipFolderScan(scan, pFolder, folderSaving, folderCount);
}

// ------------------------------------------------------------ the large pass

void CTVAttachmentProcessor::ZipLargeAttachmentsPass(IFennickMailFolder* pFolder, const SinkList& sinks,
                                                     IFennickMessageList2* pMessages, IZipComponent* pZip,
                                                     CZipEventSink* pSink, const AttachmentRun& run) {
  if (!SwitchOf(Options, &ITVAttachmentProcessorOptions::get_ZipLargeAttachments)) return;
  CComPtr<IQnTransaction2> scan = BeginZipLargeFolderScan(pFolder);
  ULONGLONG folderSaving = 0;
  ULONG folderCount = 0;
  const std::u16string entryId = FolderEntryId(pFolder);

  if (!IsSentItemsRuleFolder(run, entryId)) {
    const bool analysis = IsAnalysisMode();
    qn::Check(pMessages->put_OptionF(VARIANT_TRUE));
    if (analysis && IsEstimateZipSaving()) qn::Check(pMessages->put_OptionB(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionD(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionE(VARIANT_TRUE));
    qn::Check(pMessages->put_OptionA(VARIANT_FALSE));
    qn::Check(pMessages->AddColumn(kHasAttach));
    CComPtr<IZipLargeAttachmentSorter> sorter =
        AttachSorter<IZipLargeAttachmentSorter>(CLSID_ZipLargeAttachmentSorter, pFolder, pMessages);
    const DateTimeValue cutoff =
        DateDaysAgo(OptionOf(Options, &ITVAttachmentProcessorOptions::get_AttachmentRetention));
    const LONGLONG thresholdBytes =
        static_cast<LONGLONG>(OptionOf(Options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold)) *
        kBytesPerKB;
    CComPtr<ITVStatistics> statistics = RequireStatistics();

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
        LONG size = 0;
        // Largest first: the first message below the threshold ends the walk.
        if (IsMarked(message) || !HasAttachments(properties) ||
            (qn::Check(message->get_Size(&size)), static_cast<LONGLONG>(size) < thresholdBytes)) {
          endOfCandidates = true;
        } else {
          bool process = true;
          bool counted = true;
          if (IsAnalysisMode()) {
            const DateTimeValue submitTime = DateTimeValue::FromDate(SubmitTimeOf(message));
            if (IsBeforeFolderCutoff(run, entryId, submitTime)) {
              process = counted = false;
            } else if (SwitchOf(Options, &ITVAttachmentProcessorOptions::get_ZipAttachments)) {
              // Old messages were the plain pass's; a missing submit time (0) is never later.
              process = submitTime.Date != 0.0 && submitTime.IsLaterThan(cutoff);
            }
          }
          if (counted) {
            ULONGLONG saving = 0;
            ULONG count = 0;
            if (process) {
              const LONG thresholdKB = OptionOf(Options, &ITVAttachmentProcessorOptions::get_LargeAttachmentThreshold);
              ProcessItemAttachments(message, sinks, pZip, pSink, thresholdKB, saving, count);
            }
            folderSaving += saving;
            folderCount += count;
            qn::Check(statistics->BumpMessagesAnalysed(1));
          }
        }
      } catch (const CAtlException& e) {
        ResetFolderStore(pFolder);
        RecordFailure(scan, e.m_hr);
      }
      return !endOfCandidates;
    });
  }
  if (GetTransactionStatus(scan) != TSError) EndZipLargeFolderScan(scan, pFolder, folderSaving, folderCount);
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
