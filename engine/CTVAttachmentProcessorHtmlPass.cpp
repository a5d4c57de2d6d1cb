// The HTML-formatting pass of the attachment processor: for a folder's
// messages older than the HTML retention it measures what removing the
// formatted bodies (and zipping the inline attachments) would save and, when
// it would save space, keeps only the plain body, in the ANSI code page when
// it converts without loss. Every message handled or left alone is marked so
// later runs stop at it; analysis mode changes and marks nothing.
#include <algorithm>
#include <cstring>
#include <functional>

#include "ArrayAlloc.h"
#include "CQnAutoPtr.h"
#include "CTVAttachmentProcessor.h"
#include "CodePage.h"
#include "LastError.h"
#include "MessageListCallbacks.h"
#include "RemovalPassSteps.h"

using namespace qn::engine;
using namespace qn::engine::removal;

namespace {

constexpr ULONG kHtml = 0x10130102;             // PR_HTML
constexpr ULONG kRtfCompressed = 0x10090102;    // PR_RTF_COMPRESSED
constexpr ULONG kBodyHtmlW = 0x1013001F;        // PR_BODY_HTML_W
constexpr ULONG kBodyA = 0x1000001E;            // PR_BODY_A
constexpr ULONG kBodyW = 0x1000001F;            // PR_BODY_W
constexpr ULONG kInternetContent = 0x66590102;  // PR_INTERNET_CONTENT

// String-table ids.
constexpr UINT kRemovingHtml = 111, kWouldNotSave = 120, kRemovedHtml = 130, kFolderSummary = 131,
               kFolderNothingFound = 132, kMeasuringError = 147, kScanningFolder = 201, kSignedItem = 214;

// The body is tested in chunks of this many bytes, read into one fixed buffer.
constexpr ULONG kAnsiChunkBytes = 0x1FF8;

const CTVAttachmentProcessor::RemovalPassTexts kHtmlTexts{kScanningFolder, kFolderSummary, kFolderNothingFound,
                                                          kRemovingHtml,   kRemovedHtml,   false};

LONG HtmlRetention(ITVAttachmentProcessorOptions* pOptions) {
  LONG days = 0;
  qn::Check(pOptions->get_HTMLFormattingRetention(&days));
  return days;
}

// Whether the UTF-16 units convert to the ANSI code page with no character
// replaced by the default one.
bool ConvertsToAnsiWithoutLoss(const char16_t* units, int count) {
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units, count, nullptr, 0, nullptr, nullptr);
  if (length <= 0) AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  CQnAutoPtr<char, ArrayAlloc<char>> converted;
  if (!converted.Allocate(static_cast<ULONG>(length) + 1)) AtlThrow(E_OUTOFMEMORY);
  BOOL usedDefault = FALSE;
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units, count, converted, length, nullptr, &usedDefault) <= 0)
    AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  return !usedDefault;
}

// Walks a message's attachments and hands each one with a content identifier
// (an inline attachment) to onInline. shouldContinue, when given, is asked
// after every fetch that did not end the walk; no ends it. A fetch that fails
// is fetched again; a run of failures raises the last one.
void ForEachInlineAttachment(IFennickAttachments* pAttachments, const std::function<bool()>& shouldContinue,
                             const std::function<void(IFennickAttachment2*)>& onInline) {
  CComPtr<IUnknown> enumUnknown;
  qn::Check(pAttachments->get__NewEnum(&enumUnknown));
  CComPtr<IEnumVARIANT> attachments = EnumeratorOf(enumUnknown);
  int failedFetches = 0;
  CComVariant element;
  for (;;) {
    element.Clear();
    ULONG fetched = 0;
    const HRESULT hr = attachments->Next(1, &element, &fetched);
    if (hr == S_FALSE) return;
    if (shouldContinue && !shouldContinue()) return;
    if (hr != S_OK) {
      if (++failedFetches >= CTVAttachmentProcessor::kMaxFailuresInRow) AtlThrow(FAILED(hr) ? hr : E_UNEXPECTED);
      continue;
    }
    failedFetches = 0;
    CComPtr<IFennickAttachment> attachment = ElementAs<IFennickAttachment>(element);
    CComBSTR contentId;
    qn::Check(attachment->get_ContentId(&contentId));
    if (contentId.Length() == 0) continue;
    CComQIPtr<IFennickAttachment2> attachment2(attachment);
    if (!attachment2) AtlThrow(E_NOINTERFACE);
    onInline(attachment2);
  }
}

}  // namespace

void CTVAttachmentProcessor::RemoveHTMLFormattingPass(IFennickMailFolder* pFolder, IFennickMessageList2* pMessages,
                                                      const AttachmentRun& run) {
  if (!pFolder || !pMessages || !Options) AtlThrow(E_POINTER);
  VARIANT_BOOL enabled = VARIANT_FALSE;
  qn::Check(Options->get_DeleteHTMLFormatting(&enabled));
  if (enabled != VARIANT_TRUE) return;

  const std::u16string mailboxName = GetFolderMailboxName(pFolder);
  CComPtr<IQnTransaction2> folderScan = BeginHtmlFolderScan(pFolder, mailboxName);
  const std::u16string folderKey = FolderEntryId(pFolder);

  const bool estimateZip = IsAnalysisMode() && IsEstimateZipSaving();
  qn::Check(pMessages->put_OptionB(estimateZip ? VARIANT_TRUE : VARIANT_FALSE));
  qn::Check(pMessages->put_OptionD(VARIANT_TRUE));
  qn::Check(pMessages->put_OptionE(VARIANT_TRUE));
  qn::Check(pMessages->put_OptionA(VARIANT_FALSE));
  qn::Check(pMessages->put_OptionC(VARIANT_FALSE));

  // Unmarked messages first, oldest first: the loop ends at the first marked
  // or too young message.
  CComPtr<IHTMLRemovalCandidateSorter> sorter;
  qn::Check(CreateEngineObject(CLSID_HTMLRemovalCandidateSorter, &sorter));
  CComPtr<IFennickMailStore> store;
  qn::Check(pFolder->get_MailStore(&store));
  qn::Check(
      sorter->put_HTMLAlreadyRemovedProperty(ReadStoreTag(store, &IFennickNamedProperties::get_HTMLRemovedMarkerTag)));
  CComQIPtr<ITableSorter> tableSorter(sorter);
  if (!tableSorter) AtlThrow(E_NOINTERFACE);
  qn::Check(pMessages->put_Sorter(tableSorter));
  qn::Check(pMessages->put_Restrictor(nullptr));

  const DateTimeValue cutoff = DateDaysAgo(HtmlRetention(Options));
  ULONG count = 0;

  CComPtr<IUnknown> enumUnknown;
  qn::Check(pMessages->get__NewEnum(&enumUnknown));
  CComPtr<IEnumVARIANT> rows = EnumeratorOf(enumUnknown);
  CComPtr<ITVStatistics> statistics = RequireStatistics();

  auto onFailedFetch = [&](HRESULT failed) {
    ResetFolderStore(pFolder);
    RecordFailure(folderScan, failed);
  };
  auto isBeforeFolderCutoff = [&](const DateTimeValue& date) { return IsBeforeFolderCutoff(run, folderKey, date); };
  WalkRows(rows, run.sinks, onFailedFetch, [&](const VARIANT& row) {
    try {
      CComPtr<IFennickMailMessage> message = ElementAs<IFennickMailMessage>(row);
      VARIANT_BOOL marked = VARIANT_FALSE;
      qn::Check(message->get_HTMLRemoved(&marked));
      if (marked == VARIANT_TRUE) return false;  // every later row is marked too
      const RemovalAge age = RemovalAgeOf(message, cutoff, isBeforeFolderCutoff);
      if (age != RemovalAge::Due) return age == RemovalAge::LeftAlone;

      qn::Check(statistics->BumpMessagesAnalysed(1));
      bool ansi = false;
      const ULONGLONG estimate = MeasureHtmlOverhead(message, run.zipComponent, run.zipSink, ansi, mailboxName);
      if (estimate == 0) {
        SkipHtmlRemoval(message, mailboxName);
        return true;
      }

      const ULONG sizeBefore = MessageSize(message);
      CComPtr<IQnTransaction2> messageStep = BeginHtmlRemoval(message, mailboxName);
      if (!IsAnalysisMode()) {
        if (StripHtmlFormatting(message, run.sinks, run.zipComponent, run.zipSink, messageStep, ansi)) {
          const ULONG sizeAfter = MessageSize(message);
          const ULONGLONG saving = sizeAfter < sizeBefore ? sizeBefore - sizeAfter : 0;
          qn::Check(statistics->BumpHTMLFormattingRemoved(1));
          qn::Check(statistics->BumpHTMLFormattingRemovedSS(saving));
          ++count;
          SetTransactionSaving(messageStep, saving);
          SetTransactionSaving(folderScan, static_cast<ULONGLONG>(GetTransactionSaving(folderScan)) + saving);
        }
      } else {
        qn::Check(statistics->BumpHTMLFormattingRemoved(1));
        qn::Check(statistics->BumpHTMLFormattingRemovedSS(estimate));
        ++count;
        SetTransactionSaving(messageStep, estimate);
        SetTransactionSaving(folderScan, static_cast<ULONGLONG>(GetTransactionSaving(folderScan)) + estimate);
      }

      if (GetTransactionStatus(messageStep) == TSError) {
        // Already counted in Errors by StripHtmlFormatting; the folder only
        // carries the failure so that it gets no summary.
        SetTransactionProperty(folderScan, u"HRESULT", GetTransactionProperty(messageStep, u"HRESULT"));
        qn::Check(folderScan->put_Status(TSError));
      } else {
        EndHtmlRemoval(messageStep, message, sizeBefore);
      }
    } catch (const CAtlException& e) {
      ResetFolderStore(pFolder);
      RecordFailure(folderScan, e);
    }
    return true;
  });

  if (GetTransactionStatus(folderScan) == TSError) return;
  const LONGLONG saving = GetTransactionSaving(folderScan);
  EndHtmlFolderScan(folderScan, pFolder, count, saving > 0 ? static_cast<ULONGLONG>(saving) : 0);
}

ULONGLONG CTVAttachmentProcessor::MeasureHtmlOverhead(IFennickMailMessage* pMessage, IZipComponent* pZip,
                                                      CZipEventSink* pSink, bool& ansi,
                                                      const std::u16string& mailboxName) {
  try {
    if (IsSmimeMessage(pMessage)) return 0;
    const LONGLONG html = PropertySize(pMessage, kHtml);
    const LONGLONG rtf = PropertySize(pMessage, kRtfCompressed);

    CComPtr<IUnknown> bodyObject;
    qn::Check(pMessage->get_Body(&bodyObject));
    CComQIPtr<IStream> body(bodyObject);
    if (!body) AtlThrow(E_NOINTERFACE);
    ansi = IsBodyAnsiCompatible(body);
    const LONGLONG bodySize = PropertySize(pMessage, ansi ? kBodyA : kBodyW);

    // A message that came over the Internet keeps its HTML as the original;
    // otherwise the smaller formatted body is what would go.
    const LONGLONG inet = PropertySize(pMessage, kInternetContent);
    const LONGLONG base = inet != 0 ? html : std::min(html, rtf);
    // Sizes are 32-bit; 64-bit sums cannot overflow.
    LONGLONG total = base - bodySize - 2;

    // The inline attachments are measured only: they are zipped for real when
    // the formatting is removed, so a message that keeps its HTML never
    // refers to images that were zipped away.
    CComPtr<IFennickAttachments> attachments;
    qn::Check(pMessage->get_Attachments(&attachments));
    if (!attachments) AtlThrow(E_POINTER);
    ForEachInlineAttachment(attachments, nullptr, [&](IFennickAttachment2* pAttachment) {
      const ULONGLONG saving = ZipAttachment(pMessage, pAttachment, pZip, pSink, nullptr, true);
      total += static_cast<ULONG>(saving);  // the low 32 bits, as every size here
    });
    return total > 0 ? static_cast<ULONGLONG>(total) : 0;
  } catch (const CAtlException& e) {
    ResetItemStore(pMessage);
    ReportErrorTransaction(RequireTransactionManager(), kMeasuringError, mailboxName, e);
    qn::Check(RequireStatistics()->BumpErrors(1));
    return 0;
  }
}

bool CTVAttachmentProcessor::IsBodyAnsiCompatible(IStream* pBody) {
  if (!pBody) AtlThrow(E_POINTER);
  char16_t units[(kAnsiChunkBytes + 8) / sizeof(char16_t)];
  BYTE* const bytes = reinterpret_cast<BYTE*>(units);
  // A read may end in the middle of a code unit; its first byte is carried
  // to the front of the next chunk. The stream ends only when a read gives
  // nothing: a short read is not the end.
  ULONG carried = 0;
  for (;;) {
    ULONG read = 0;
    qn::Check(pBody->Read(bytes + carried, kAnsiChunkBytes - carried, &read));
    if (read == 0) return true;  // a lone last byte is no character
    const ULONG total = carried + read;
    const int count = static_cast<int>(total / sizeof(char16_t));
    if (count > 0 && !ConvertsToAnsiWithoutLoss(units, count)) return false;
    carried = total % sizeof(char16_t);
    if (carried) bytes[0] = bytes[total - 1];
  }
}

bool CTVAttachmentProcessor::StripHtmlFormatting(IFennickMailMessage* pMessage, const SinkList& sinks,
                                                 IZipComponent* pZip, CZipEventSink* pSink,
                                                 IQnTransaction2* pTransaction, bool ansi) {
  try {
    // The plain body to write back, taken before the bodies are deleted.
    CComPtr<IUnknown> body;
    if (ansi) {
      qn::Check(pMessage->get_ObjectA(&body));
    } else {
      qn::Check(pMessage->get_Body(&body));
    }
    qn::Check(pMessage->DeleteProperty(kBodyHtmlW));
    qn::Check(pMessage->DeleteProperty(kRtfCompressed));
    qn::Check(pMessage->DeleteProperty(kBodyW));

    CComPtr<IFennickAttachments> attachments;
    qn::Check(pMessage->get_Attachments(&attachments));
    CComQIPtr<IFennickAttachmentsEdit> editable(attachments);
    if (!editable) AtlThrow(E_NOINTERFACE);
    ForEachInlineAttachment(
        editable, [&] { return FireQueryContinue(sinks); },
        [&](IFennickAttachment2* pAttachment) { ZipAttachment(pMessage, pAttachment, pZip, pSink, nullptr); });

    // Stopped: the message is not saved, so the store keeps it as it was
    // (inline attachments included) and a later run handles it again.
    if (!FireQueryContinue(sinks)) return true;

    qn::Check(pMessage->put_FlagA(0));
    if (ansi) {
      qn::Check(pMessage->put_BodyAlt(body));
    } else {
      qn::Check(pMessage->put_Body(body));
    }
    qn::Check(pMessage->put_HTMLRemoved(VARIANT_TRUE));
    qn::Check(pMessage->Save(VARIANT_TRUE));
    return true;
  } catch (const CAtlException& e) {
    // Nothing was saved: the store keeps the original message, unmarked.
    ResetItemStore(pMessage);
    RecordFailure(pTransaction, e);
    return false;
  }
}

void CTVAttachmentProcessor::SkipHtmlRemoval(IFennickMailMessage* pMessage, const std::u16string& mailboxName) {
  try {
    ReportHtmlNotRemoved(pMessage, mailboxName);
    if (!IsAnalysisMode()) {
      qn::Check(pMessage->put_HTMLRemoved(VARIANT_TRUE));
      qn::Check(pMessage->Save(VARIANT_FALSE));
    }
  } catch (const CAtlException&) {
    // Leaving a message alone is not worth a failure of its own: unmarked,
    // it is measured again by a later run.
  }
}

CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginHtmlFolderScan(IFennickMailFolder* pFolder,
                                                                     const std::u16string& mailboxName) {
  return BeginRemovalFolderScan(kHtmlTexts, pFolder, HtmlRetention(Options), mailboxName);
}

CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginHtmlRemoval(IFennickMailItem* pMessage,
                                                                  const std::u16string& mailboxName) {
  return BeginRemoval(kHtmlTexts, pMessage, mailboxName);
}

void CTVAttachmentProcessor::EndHtmlRemoval(IQnTransaction2* pTransaction, IFennickMailItem* pMessage,
                                            ULONG sizeBefore) {
  EndRemoval(kHtmlTexts, pTransaction, pMessage, sizeBefore);
}

void CTVAttachmentProcessor::EndHtmlFolderScan(IQnTransaction2* pTransaction, IFennickMailFolder* pFolder, ULONG count,
                                               ULONGLONG saving) {
  EndRemovalFolderScan(kHtmlTexts, pTransaction, pFolder, HtmlRetention(Options), count, saving);
}

void CTVAttachmentProcessor::ReportHtmlNotRemoved(IFennickMailItem* pMessage, const std::u16string& mailboxName) {
  CComPtr<IQnTransaction2> transaction = StartTransaction();
  const UINT titleId = IsSmimeMessage(pMessage) ? kSignedItem : kWouldNotSave;
  DescribeTransaction(transaction, FormatEngineString(titleId, SubjectOf(pMessage)), mailboxName, TSComplete);
}
