// The Internet-header pass of the attachment processor: deletes the transport
// headers of a folder's messages older than the header retention and saves
// them; in analysis mode it only counts them and estimates the saving.
#include "CTVAttachmentProcessor.h"
#include "RemovalPassSteps.h"

using namespace qn::engine;
using namespace qn::engine::removal;

namespace {

constexpr ULONG kTransportHeadersA = 0x007D001E;  // PR_TRANSPORT_MESSAGE_HEADERS_A
constexpr ULONG kInternetContent = 0x66590102;    // PR_INTERNET_CONTENT

// String-table ids.
constexpr UINT kRemovingHeaders = 109, kScanningFolder = 110, kRemovedHeaders = 203, kFolderSummary = 204,
               kFolderNothingFound = 205, kPreprocessingError = 146, kSignedItem = 215;

// Filled by position, and the five ids share one type, so two swapped ids would still compile and
// show the wrong text.
const CTVAttachmentProcessor::RemovalPassTexts kHeaderTexts{kScanningFolder,  kFolderSummary,  kFolderNothingFound,
                                                            kRemovingHeaders, kRemovedHeaders, true};

// Asks the options afresh at each call and throws if they fail; the cutoff, the opening of the
// folder scan and its closing each read the value this way.
LONG HeaderRetention(ITVAttachmentProcessorOptions* pOptions) {
  LONG days = 0;
  qn::Check(pOptions->get_InternetHeaderRetention(&days));
  return days;
}

}  // namespace

void CTVAttachmentProcessor::RemoveInternetHeadersPass(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages,
                                                       const AttachmentRun& run) {
  if (!pFolder || !pMessages || !Options) AtlThrow(E_POINTER);
  VARIANT_BOOL enabled = VARIANT_FALSE;
  qn::Check(Options->get_DeleteInternetHeaders(&enabled));
  // Leaves before the folder transaction is opened, so a switched-off pass reports nothing.
  if (enabled != VARIANT_TRUE) return;

  ULONG count = 0;
  ULONGLONG folderSaving = 0;
  const std::u16string mailboxName = GetFolderMailboxName(pFolder);
  CComPtr<IQnTransaction2> folderScan = BeginHeaderFolderScan(pFolder, mailboxName);
  const std::u16string folderKey = FolderEntryId(pFolder);
  const LONG retention = HeaderRetention(Options);

  // Only messages that still carry headers, oldest first, so the loop can end
  // at the first one that is too young.
  CComPtr<IHeaderRemovalCandidateRestrictor> restrictor;
  qn::Check(CreateEngineObject(CLSID_HeaderRemovalCandidateRestrictor, &restrictor));
  qn::Check(restrictor->put_RetentionPeriod(static_cast<ULONG>(retention)));
  CComQIPtr<IMessageListRestrictor> listRestrictor(restrictor);
  if (!listRestrictor) AtlThrow(E_NOINTERFACE);
  qn::Check(pMessages->put_Restrictor(listRestrictor));
  CComPtr<IHeaderRemovalCandidateSorter> sorter;
  qn::Check(CreateEngineObject(CLSID_HeaderRemovalCandidateSorter, &sorter));
  CComQIPtr<ITableSorter> tableSorter(sorter);
  if (!tableSorter) AtlThrow(E_NOINTERFACE);
  qn::Check(pMessages->put_Sorter(tableSorter));

  // Computed once, so all messages of the folder are held against the same moment however long the
  // walk takes.
  const DateTimeValue cutoff = DateDaysAgo(retention);

  qn::Check(pMessages->put_OptionB(VARIANT_TRUE));
  qn::Check(pMessages->put_OptionD(VARIANT_TRUE));
  qn::Check(pMessages->put_OptionE(VARIANT_TRUE));
  qn::Check(pMessages->put_OptionA(VARIANT_FALSE));
  qn::Check(pMessages->put_OptionC(VARIANT_FALSE));

  CComPtr<IUnknown> enumUnknown;
  qn::Check(pMessages->get__NewEnum(&enumUnknown));
  CComPtr<IEnumVARIANT> rows = EnumeratorOf(enumUnknown);
  CComPtr<ITVStatistics> statistics = RequireStatistics();

  // A failed fetch belongs to no message, so it is recorded on the folder's transaction, which
  // then ends without a summary.
  auto onFailedFetch = [&](HRESULT failed) {
    ResetFolderStore(pFolder);
    RecordFailure(folderScan, failed);
  };
  auto isBeforeFolderCutoff = [&](const DateTimeValue& date) { return IsBeforeFolderCutoff(run, folderKey, date); };
  WalkRows(rows, run.sinks, onFailedFetch, [&](const VARIANT& row) {
    // Declared outside the try so that the handler can tell whether the failure came before or
    // after the message's transaction was opened.
    CComPtr<IQnTransaction2> messageStep;
    try {
      CComPtr<IFennickMailMessage> message = ElementAs<IFennickMailMessage>(row);
      const RemovalAge age = RemovalAgeOf(message, cutoff, isBeforeFolderCutoff);
      // Returning true goes on to the next row, false ends the walk. With a retention of 30 days
      // and messages 90, 45 and 10 days old, the first two are handled and the third ends it; this
      // relies on the oldest-first sorting.
      if (age != RemovalAge::Due) return age == RemovalAge::LeftAlone;

      // Has to be read before the headers are deleted, since the saving is the difference from the
      // size after the save.
      const ULONG sizeBefore = MessageSize(message);
      messageStep = BeginHeaderRemoval(message, mailboxName);
      // An S/MIME message keeps its headers and adds nothing to the count or the saving, yet it is
      // still counted as analysed and its transaction closed below.
      if (!IsSmimeMessage(message)) {
        if (IsAnalysisMode()) {
          ULONGLONG saving = 0;
          // Without PR_INTERNET_CONTENT the estimate stays 0, though the message is still counted
          // as one whose headers would go.
          if (PropertySize(message, kInternetContent) != 0) {
            const LONG headerSize = PropertySize(message, kTransportHeadersA);
            // A negative size cast straight to ULONGLONG would become a huge saving, so it is
            // taken as 0.
            saving = headerSize > 0 ? static_cast<ULONGLONG>(headerSize) : 0;
          }
          qn::Check(statistics->BumpInternetHeadersRemovedSS(saving));
          SetTransactionSaving(messageStep, saving);
          folderSaving += saving;
        } else {
          qn::Check(message->DeleteProperty(kTransportHeadersA));
          // The new size is read only after this save, so that it reflects the stored message.
          qn::Check(message->Save(VARIANT_TRUE));
          const ULONG sizeAfter = MessageSize(message);
          // Guards the unsigned subtraction: 50000 before and 48800 after saves 1200, but 50000
          // before and 50100 after would wrap to 4294967196.
          if (sizeAfter < sizeBefore) {
            const ULONGLONG saving = sizeBefore - sizeAfter;
            qn::Check(statistics->BumpInternetHeadersRemovedSS(saving));
            SetTransactionSaving(messageStep, saving);
            folderSaving += saving;
          }
        }
        // A message whose removal saved nothing still counts.
        qn::Check(statistics->BumpInternetHeadersRemoved(1));
        ++count;
      }
      qn::Check(statistics->BumpMessagesAnalysed(1));
      EndHeaderRemoval(messageStep, message, sizeBefore);
    } catch (const CAtlException& e) {
      const HRESULT hr = e;
      ResetFolderStore(pFolder);
      // With an open step the failure is recorded there. Otherwise there is no transaction to
      // carry it, so a separate one is reported and the error counted by hand. The folder's own
      // transaction is not marked, so one bad message does not cost the folder its summary.
      if (messageStep) {
        RecordFailure(messageStep, hr);
      } else {
        ReportErrorTransaction(RequireTransactionManager(), kPreprocessingError, mailboxName, hr);
        qn::Check(statistics->BumpErrors(1));
      }
    }
    // Reached after a failure too, so the walk goes on with the next message.
    return true;
  });

  // Closing the scan normally would hide the fetch failure recorded on it, so it keeps its error
  // status.
  if (GetTransactionStatus(folderScan) == TSError) return;
  EndHeaderFolderScan(folderScan, pFolder, count, folderSaving);
}

CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginHeaderFolderScan(IFennickMailFolder* pFolder,
                                                                       const std::u16string& mailboxName) {
  return BeginRemovalFolderScan(kHeaderTexts, pFolder, HeaderRetention(Options), mailboxName);
}

CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginHeaderRemoval(IFennickMailItem* pMessage,
                                                                    const std::u16string& mailboxName) {
  return BeginRemoval(kHeaderTexts, pMessage, mailboxName);
}

void CTVAttachmentProcessor::EndHeaderRemoval(IQnTransaction2* pTransaction, IFennickMailItem* pMessage,
                                              ULONG sizeBefore) {
  // Only unsigned messages take the shared ending; a signed one just gets its own title and the
  // complete status, and sizeBefore goes unused.
  if (!IsSmimeMessage(pMessage)) return EndRemoval(kHeaderTexts, pTransaction, pMessage, sizeBefore);
  SetTransactionTitle(pTransaction, FormatEngineString(kSignedItem, SubjectOf(pMessage)));
  qn::Check(pTransaction->put_Status(TSComplete));
}

void CTVAttachmentProcessor::EndHeaderFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder,
                                                 ULONG count, ULONGLONG saving) {
  EndRemovalFolderScan(kHeaderTexts, pTransaction, pFolder, HeaderRetention(Options), count, saving);
}
