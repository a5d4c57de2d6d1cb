// Attachment zipping: one message's attachments (ProcessItemAttachments), one
// attachment (ZipAttachment) and the zip component of a run.
#include <string_view>

#include "CTVAttachmentProcessor.h"
#include "CZipEventSink.h"
#include "DirectoryApi.h"
#include "EngineRoutines.h"
#include "FileApi.h"
#include "LastError.h"
#include "TempLeftovers.h"
#include "TransactionSteps.h"

using namespace qn::engine;

namespace {

constexpr LONGLONG kBytesPerKB = 1024;
// Data of 256 bytes is left alone; 257 bytes is the smallest that is tried.
constexpr ULONGLONG kSmallestZipped = 256;   // zipping is tried only above this data size
// Data of 10000 bytes needs an archive of at most 9871 bytes; one of 9872 saves exactly 128 and is
// rejected.
constexpr ULONGLONG kSmallestGain = 128;     // an archive must save more than this
// An attachment of 10000 bytes with 9900 bytes of data has an overhead of 100, of which 36 count
// as saving.
constexpr LONGLONG kOverheadAllowance = 64;  // overhead counts only above this, less this
constexpr LONG kAttachByValue = 1;
constexpr DWORD kPathChars = 260;

// String-table ids.
constexpr UINT kScanningItem = 256, kZippingAttachment = 257, kItemSummary = 258, kItemNone = 259, kItemSigned = 260,
               kZippedAttachment = 261, kNotZipped = 262, kZippingFile = 263, kZipFailedText = 264, kUnnamedFile = 265;

// A failure of a rewrite after the old attachment was removed: the message now
// lacks that attachment or holds it half written, so it must not be saved.
class CRewriteFailed : public CAtlException {
 public:
  // Deriving from CAtlException keeps it catchable by general handlers, so a handler for this type
  // must come before one for the base class.
  explicit CRewriteFailed(HRESULT hr) : CAtlException(hr) {}
};

LONG SizeOf(IFennickMailMessage* pMessage) {
  LONG size = 0;
  qn::Check(pMessage->get_Size(&size));
  return size;
}

// The data of an attachment as the library hands it out (a stream, or a file
// object over a file that holds it).
CComPtr<IUnknown> ReadAttachmentData(IFennickAttachment* pAttachment) {
  qn::Check(pAttachment->BeginDataAccess());
  CComPtr<IUnknown> data;
  HRESULT hr = pAttachment->get_Data(&data);
  // Called even when get_Data failed, so that each BeginDataAccess is paired; the result of
  // get_Data is checked first because it is the original error.
  HRESULT end = pAttachment->EndDataAccess();
  qn::Check(hr);
  qn::Check(end);
  // Success without an object is turned into an error, so callers can use the result without a
  // null test.
  if (!data) AtlThrow(E_POINTER);
  return data;
}

// The name stored inside an archive: the attachment name's last component,
// so that unpacking the archive cannot write outside the folder it is
// unpacked into.
std::u16string ArchiveEntryName(const std::u16string& name) {
  // For "C:\docs\a.txt" this gives "a.txt". Without a separator the search returns npos, which
  // plus 1 wraps to 0 and keeps the whole name.
  std::u16string base = name.substr(name.find_last_of(u"\\/:") + 1);
  // A name that ends in a separator leaves nothing, and "." and ".." name folders, so these get
  // the fallback text.
  if (base.empty() || base == u"." || base == u"..") return LoadEngineString(kUnnamedFile);
  return base;
}

// The calling thread's last error as an HRESULT; never a success.
HRESULT LastErrorResult() {
  // Has to be called straight after the failing function, before another API call can change the
  // last error. Code 0 would convert to S_OK, hence E_FAIL.
  const DWORD code = ::GetLastError();
  return code ? HRESULT_FROM_WIN32(code) : E_FAIL;
}

// Removes a temporary file when its owner goes, unless it was handed on.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::u16string path) : m_path(std::move(path)) {}
  ~TempFileGuard() {
    // The result is ignored, as a destructor has nobody to report it to.
    if (!m_path.empty()) ::DeleteFileW(m_path.c_str());
  }
  // A copy would delete the file while the other guard still counts on it.
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  // Clearing the path disarms the destructor; call it once something else is responsible for the
  // file.
  void HandOver() { m_path.clear(); }

 private:
  std::u16string m_path;
};

}  // namespace

// ------------------------------------------------------- the zip component

CComPtr<IZipComponent> CTVAttachmentProcessor::CreateZipComponent(CZipEventSink* pSink) {
  CComPtr<IZipComponent> zip;
  if (FAILED(CreateEngineObject(CLSID_ZipComponent, &zip)) || !zip) AtlThrow(E_POINTER);
  if (!Options) AtlThrow(E_POINTER);
  LONG level = 0;
  // The level is fixed for this component from here on; later changes to the option do not reach
  // it.
  qn::Check(Options->get_CompressionLevel(&level));
  qn::Check(zip->put_CompressionLevel(level));
  qn::Check(zip->put_SettingA(0));
  if (!pSink) AtlThrow(E_POINTER);
  // A sink serves one component at a time, so one that is already connected is refused.
  if (pSink->IsAdvised()) AtlThrow(E_FAIL);
  // Connected last, so that a failure in the set-up above leaves the sink unattached.
  qn::Check(pSink->Advise(zip));
  return zip;
}

// ------------------------------------------------------------- one message

void CTVAttachmentProcessor::ProcessItemAttachments(IFennickMailItem* pMessage, const SinkList& sinks,
                                                    IZipComponent* pZip, CZipEventSink* pSink, LONG thresholdKB,
                                                    ULONGLONG& saving, ULONG& count) {
  CComPtr<IFennickMailMessage> message = RequireInterface<IFennickMailMessage>(pMessage);
  CComPtr<IQnTransaction2> itemStep = BeginItemAttachmentScan(pMessage);
  // Taken before any attachment is rewritten; the real saving is measured against it after the
  // save.
  const LONG sizeBefore = SizeOf(message);
  CComPtr<ITVStatistics> statistics = RequireStatistics();
  bool rewriteFailed = false;

  // Replacing attachments would break a signed or encrypted message, so they are left alone.
  // Outside an analysis the message is still marked below and need not be examined again.
  if (!IsSmimeMessage(pMessage)) {
    const LONGLONG threshold = static_cast<LONGLONG>(thresholdKB) * kBytesPerKB;
    CComPtr<IFennickAttachments> list;
    qn::Check(pMessage->get_Attachments(&list));
    CComPtr<IFennickAttachmentsEdit> attachments = RequireInterface<IFennickAttachmentsEdit>(list);
    count = 0;
    CComPtr<IUnknown> enumUnknown;
    qn::Check(attachments->get__NewEnum(&enumUnknown));
    CComPtr<IEnumVARIANT> walk = RequireInterface<IEnumVARIANT>(enumUnknown);
    auto onFailedFetch = [&](HRESULT failed) {
      ResetItemStore(pMessage);
      RecordFailure(itemStep, failed);
    };
    WalkRows(walk, sinks, onFailedFetch, [&](const VARIANT& element) {
      // Declared outside the try block so that the failure handling below can tell whether the
      // attachment's own transaction exists yet.
      CComPtr<IQnTransaction2> attachmentStep;
      HRESULT failure = S_OK;
      try {
        CComPtr<IFennickAttachment> attachment = RequireInterface<IFennickAttachment>(ElementUnknown(element));
        LONG size = 0;
        qn::Check(attachment->get_Size(&size));
        // The comparison is strict, so with a threshold of 0 an attachment that reports size 0 is
        // passed over.
        if (static_cast<LONGLONG>(size) > threshold && IsZippableAttachment(attachment)) {
          const std::u16string mailboxName = GetItemMailboxName(pMessage);
          attachmentStep = BeginZipAttachment(attachment, mailboxName);
          const ULONGLONG attachmentSaving =
              ZipAttachment(pMessage, RequireInterface<IFennickAttachment2>(attachment), pZip, pSink, attachmentStep);
          CompleteZipTransaction(attachmentStep, attachment);
          // A running total of estimates; outside an analysis the measured figure replaces it
          // after the save.
          SetTransactionSaving(itemStep, static_cast<ULONGLONG>(GetTransactionSaving(itemStep)) + attachmentSaving);
          saving += attachmentSaving;
          ++count;
        }
        // Counts the attachments that were skipped as well, but not those that threw.
        qn::Check(statistics->BumpAttachmentsAnalysed(1));
      } catch (const CRewriteFailed& e) {
        // This handler stands before the one for the base class, which would otherwise take the
        // exception and let the damaged message be saved.
        rewriteFailed = true;
        failure = e.m_hr;
      } catch (const CAtlException& e) {
        failure = e.m_hr;
      }
      if (FAILED(failure)) {
        ResetItemStore(pMessage);
        // Before its own transaction exists, the attachment's failure is the
        // message's: it is saved unmarked and visited again next time.
        RecordFailure(attachmentStep ? attachmentStep.p : itemStep.p, failure);
        // The message's own transaction tells that it was left as it was;
        // the failure itself is counted once, above.
        if (rewriteFailed) SetTransactionError(itemStep, failure);
      }
      return !rewriteFailed;  // a message half rewritten is left at once
    });
  }

  if (rewriteFailed) {
    // Not saved and not marked: the store keeps the original message.
    saving = 0;
    SetTransactionSaving(itemStep, 0);
    return;
  }
  // An analysis stops short of writing: the message is neither marked nor saved, and the saving
  // remains the sum of the estimates.
  if (!IsAnalysisMode()) {
    // A failure recorded on an attachment's own transaction does not prevent the marker; one
    // recorded on the message's does, and the message comes up again in a later run.
    if (GetTransactionStatus(itemStep) != TSError) qn::Check(message->put_AttachmentsProcessed(VARIANT_TRUE));
    qn::Check(message->Save(VARIANT_TRUE));
    const LONG sizeAfter = SizeOf(message);
    // Sizes of 100000 before and 60000 after give 40000. A message that did not shrink gives 0
    // instead of wrapping to a huge unsigned value.
    saving = sizeAfter < sizeBefore ? static_cast<ULONGLONG>(static_cast<LONGLONG>(sizeBefore) - sizeAfter) : 0;
    SetTransactionSaving(itemStep, saving);
  }
  // A transaction in error keeps that status; EndItemAttachmentScan would set it to complete.
  if (GetTransactionStatus(itemStep) != TSError) EndItemAttachmentScan(itemStep, pMessage, count);
}

CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginItemAttachmentScan(IFennickMailItem* pMessage) {
  CComPtr<IQnTransaction2> step = StartTransaction();
  SetTransactionTitle(step, FormatEngineString(kScanningItem, SubjectOf(pMessage)));
  SetTransactionMailbox(step, GetItemMailboxName(pMessage));
  // ProcessItemAttachments adds to the stored saving, so it has to start at 0.
  SetTransactionSaving(step, 0);
  qn::Check(step->put_Status(TSPending));
  return step;
}

// With zipped attachments the totals go to a separate summary and this transaction keeps its
// scanning title; for a signed message or one with nothing to zip, this transaction is retitled.
void CTVAttachmentProcessor::EndItemAttachmentScan(IQnTransaction2* pTransaction, IFennickMailItem* pMessage,
                                                   ULONG count) {
  const std::u16string subject = SubjectOf(pMessage);
  if (IsSmimeMessage(pMessage)) {
    SetTransactionTitle(pTransaction, FormatEngineString(kItemSigned, subject));
  } else if (count > 0) {
    // Read back from the transaction, which by now holds the measured saving, or the estimate in
    // an analysis.
    const LONGLONG saving = GetTransactionSaving(pTransaction);
    CComPtr<IQnTransaction2> summary = StartTransaction();
    SetTransactionTitle(summary, FormatEngineString(kItemSummary, subject, static_cast<LONG>(count),
                                                    FormatSize(static_cast<ULONGLONG>(saving))));
    SetTransactionSaving(summary, static_cast<ULONGLONG>(saving));
    CopyTransactionMailbox(pTransaction, summary);
    qn::Check(summary->put_Status(TSComplete));
  } else {
    SetTransactionTitle(pTransaction, FormatEngineString(kItemNone, subject));
  }
  qn::Check(pTransaction->put_Status(TSComplete));
}

// ---------------------------------------------------------- one attachment

ULONGLONG CTVAttachmentProcessor::ZipAttachment(IFennickMailItem* pMessage, IFennickAttachment2* pAttachment,
                                                IZipComponent* pZip, CZipEventSink* pSink,
                                                IQnTransaction2* pTransaction, bool measureOnly) {
  // The transaction is optional. Without one the saving is only returned: neither a transaction
  // nor the statistics record it.
  if (pTransaction) SetTransactionSaving(pTransaction, 0);
  CComPtr<IUnknown> data = ReadAttachmentData(pAttachment);
  const std::u16string name = GetAttachmentDisplayName(pAttachment);
  LONG attachmentSize = 0;
  qn::Check(pAttachment->get_Size(&attachmentSize));
  ULONG dataSize = 0;
  qn::Check(pAttachment->get_DataSize(&dataSize));

  ULONGLONG zipSaving = 0;
  // Null when zipping was not tried, failed or gained too little; zipSaving is then 0.
  CComPtr<IStream> archive = ZipToTempFile(data, dataSize, name, pZip, pSink, pTransaction, zipSaving);

  ULONGLONG overheadSaving = 0;
  // The attachment's size covers more than its data. The signed 64-bit difference stays meaningful
  // even when the data is reported as the larger of the two.
  const LONGLONG overhead = static_cast<LONGLONG>(attachmentSize) - static_cast<LONGLONG>(dataSize);
  if (dataSize > 0 && overhead > kOverheadAllowance) overheadSaving = overhead - kOverheadAllowance;
  // Neither zipping nor a plain rewrite would gain anything, so the attachment stays as it is.
  if (!archive && overheadSaving == 0) return 0;

  if (!IsAnalysisMode() && !measureOnly) {
    // Without an archive the only gain is the overhead, so the attachment is rebuilt from its own
    // data under its old name.
    if (archive) {
      WriteBackZippedAttachment(pMessage, pAttachment, archive, name + u".zip");
    } else {
      // The zip attempt may have closed a file behind the data: read it anew.
      CComPtr<IStream> own = RequireInterface<IStream>(ReadAttachmentData(pAttachment));
      WriteBackZippedAttachment(pMessage, pAttachment, own, name);
    }
  }
  archive.Release();  // the temporary archive goes with its file object

  // An archive that saves 1000 bytes and 36 bytes of countable overhead make 1036.
  const ULONGLONG saving = zipSaving + overheadSaving;
  if (pTransaction) {
    CComPtr<ITVStatistics> statistics = RequireStatistics();
    qn::Check(statistics->BumpAttachmentsZipped(1));
    qn::Check(statistics->BumpAttachmentsZippedSS(saving));
    SetTransactionSaving(pTransaction, saving);
  }
  return saving;
}

CComPtr<IStream> CTVAttachmentProcessor::ZipToTempFile(IUnknown* pData, ULONGLONG dataSize, const std::u16string& name,
                                                       IZipComponent* pZip, CZipEventSink* pSink,
                                                       IQnTransaction2* pTransaction, ULONGLONG& zipSaving) {
  zipSaving = 0;
  // Comes before the null checks, so data this small needs neither component nor sink.
  if (dataSize <= kSmallestZipped) return {};
  if (!pZip || !pSink) AtlThrow(E_POINTER);
  CComPtr<IFennickFile> file = OptionalInterface<IFennickFile>(pData);
  if (file) {
    // Closed first, so that the component can open the file by its path.
    qn::Check(file->Close());
    CComBSTR path;
    qn::Check(file->get_Path(&path));
    qn::Check(pZip->put_SourceFile(path));
  } else {
    qn::Check(pZip->put_SourceFile(MakeBstr(u"")));
  }

  const std::u16string archivePath = GetTempZipFileName();
  // The temporary file already exists at this point, so it is guarded before anything that can
  // throw.
  TempFileGuard guard(archivePath);
  qn::Check(pZip->put_ArchiveFile(MakeBstr(archivePath)));
  // The archive entry gets the reduced name, while messages to the user keep the full one.
  pSink->SetName(ArchiveEntryName(name));
  pSink->SetSource(pData);
  const bool zipped = RunZip(pZip, pTransaction, name);
  // A source that could not be read in full fails this attachment: nothing
  // of it is rewritten.
  qn::Check(pSink->GetSourceError());
  // On this return the guard deletes the temporary file.
  if (!zipped) return {};

  CComPtr<IFennickFile> archiveFile;
  qn::Check(CreateEngineObject(CLSID_FennickFile, &archiveFile));
  // The last argument makes the file object remove the archive when it goes,
  // whether the archive is used or rejected.
  qn::Check(archiveFile->Open(MakeBstr(archivePath), 0, 0, -1));
  // The file object now removes the archive. Handing over before Open had succeeded would leave
  // the file behind if Open failed.
  guard.HandOver();
  CComPtr<IStream> archive = RequireInterface<IStream>(archiveFile);
  const ULONG archiveSize = GetStreamSize(archive);
  // The first comparison keeps the unsigned subtraction from wrapping when the archive is the
  // larger one.
  if (dataSize > archiveSize && dataSize - archiveSize > kSmallestGain) {
    zipSaving = dataSize - archiveSize;
    return archive;
  }
  return {};
}

// Tells two kinds of failure apart: a failed call throws, while a nonzero result code is written
// to the transaction with the component's text and returns false, so the caller can go on.
bool CTVAttachmentProcessor::RunZip(IZipComponent* pZip, IQnTransaction2* pTransaction, const std::u16string& name) {
  LONG result = 0;
  qn::Check(pZip->Compress(&result));
  if (result == 0) return true;
  // Without a transaction from the caller, one is started just to carry the error.
  CComPtr<IQnTransaction2> step = pTransaction;
  if (!step) {
    step = StartTransaction();
    SetTransactionTitle(step, FormatEngineString(kZippingFile, name));
  }
  CComBSTR text;
  qn::Check(pZip->GetResultText(result, 0, &text));
  qn::Check(step->put_Text(MakeBstr(FormatEngineString(kZipFailedText, ToText(text)))));
  qn::Check(step->put_Status(TSError));
  return false;
}

void CTVAttachmentProcessor::WriteBackZippedAttachment(IFennickMailItem* pMessage, IFennickAttachment* pOldAttachment,
                                                       IStream* pContent, const std::u16string& newName) {
  CComPtr<IFennickAttachments> list;
  qn::Check(pMessage->get_Attachments(&list));
  CComPtr<IFennickAttachmentsEdit> attachments = RequireInterface<IFennickAttachmentsEdit>(list);
  // Outside the try block: if the removal fails, the exception stays an ordinary one, whereas any
  // ATL failure after it becomes CRewriteFailed.
  qn::Check(attachments->Remove(pOldAttachment));
  try {
    CComPtr<IFennickAttachment> added;
    qn::Check(attachments->Add(&added));
    if (!added) AtlThrow(E_POINTER);
    qn::Check(added->put_FileName(MakeBstr(newName)));
    qn::Check(added->put_DisplayName(MakeBstr(newName)));
    qn::Check(added->put_AttachMethod(kAttachByValue));
    qn::Check(added->BeginDataAccess());
    // The stream has been read or measured before, so its position may not be the start. The
    // result is held back so that EndDataAccess runs in either case.
    HRESULT hr = RewindStream(pContent);
    if (SUCCEEDED(hr)) hr = added->put_Data(pContent);
    const HRESULT end = added->EndDataAccess();
    qn::Check(hr);
    qn::Check(end);
    // Saves the attachment into the open message only; ProcessItemAttachments saves the message
    // itself once the walk is over.
    qn::Check(RequireInterface<IFennickAttachment2>(added)->Save());
  } catch (const CAtlException& e) {
    throw CRewriteFailed(e.m_hr);
  }
}

CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginZipAttachment(IFennickAttachment* pAttachment,
                                                                    const std::u16string& mailboxName) {
  CComPtr<IQnTransaction2> step = StartTransaction();
  DescribeTransaction(step, FormatEngineString(kZippingAttachment, GetAttachmentDisplayName(pAttachment)), mailboxName,
                      TSPending);
  return step;
}

// Gives the attachment's transaction its final title, depending on whether anything was saved.
void CTVAttachmentProcessor::CompleteZipTransaction(IQnTransaction2* pTransaction, IFennickAttachment* pAttachment) {
  // RunZip may already have marked it as failed, and that status and its text must survive.
  if (GetTransactionStatus(pTransaction) == TSError) return;
  const LONGLONG saving = GetTransactionSaving(pTransaction);
  const std::u16string name = GetAttachmentDisplayName(pAttachment);
  if (saving > 0) {
    SetTransactionTitle(pTransaction,
                        FormatEngineString(kZippedAttachment, name, FormatSize(static_cast<ULONGLONG>(saving))));
  } else {
    SetTransactionTitle(pTransaction, FormatEngineString(kNotZipped, name));
  }
  qn::Check(pTransaction->put_Status(TSComplete));
}

// An attachment with a content id is normally shown inside the HTML body, which refers to it by
// that id; replaced by an archive it would no longer appear there. Other attach methods do not
// carry their data by value.
bool CTVAttachmentProcessor::IsZippableAttachment(IFennickAttachment* pAttachment) {
  CComBSTR contentId;
  qn::Check(pAttachment->get_ContentId(&contentId));
  LONG method = 0;
  qn::Check(pAttachment->get_AttachMethod(&method));
  return method == kAttachByValue && ::SysStringLen(contentId) == 0;
}

// Tries the file name, then the display name, then a fixed text, so the result can serve in titles
// and as the base of the archive's name.
std::u16string CTVAttachmentProcessor::GetAttachmentDisplayName(IFennickAttachment* pAttachment) {
  CComBSTR name;
  qn::Check(pAttachment->get_FileName(&name));
  if (::SysStringLen(name) > 0) return ToText(name);
  // CComBSTR expects to be empty when its address is taken; an empty but allocated string would
  // leak otherwise.
  name.Empty();
  qn::Check(pAttachment->get_DisplayName(&name));
  if (::SysStringLen(name) > 0) return ToText(name);
  return LoadEngineString(kUnnamedFile);
}

std::u16string CTVAttachmentProcessor::GetTempZipFileName() {
  char16_t folder[kPathChars + 1] = {};
  const DWORD length = ::GetTempPathW(kPathChars, folder);
  if (length == 0) AtlThrow(LastErrorResult());
  // When the buffer is too small, GetTempPathW returns the length it needs and does not deliver
  // the path.
  if (length >= kPathChars) AtlThrow(HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW));
  char16_t file[kPathChars + 1] = {};
  // With 0 as the unique number Windows picks an unused name and creates the file, so the caller
  // has a file to clean up from here on.
  if (::GetTempFileNameW(folder, qn::kEngineTempPrefix, 0, file) == 0) AtlThrow(LastErrorResult());
  return file;
}

ULONG CTVAttachmentProcessor::GetStreamSize(IStream* pStream) {
  if (!pStream) AtlThrow(E_POINTER);
  STATSTG stat{};
  // STATFLAG_NONAME leaves the name out, so there is no string to free.
  qn::Check(pStream->Stat(&stat, STATFLAG_NONAME));
  return static_cast<ULONG>(stat.cbSize.QuadPart & 0xFFFFFFFFu);
}

// Returns its result instead of throwing, so that WriteBackZippedAttachment can end the data
// access first. A null stream counts as success.
HRESULT CTVAttachmentProcessor::RewindStream(IStream* pStream) {
  if (!pStream) return S_OK;
  LARGE_INTEGER start{};
  return pStream->Seek(start, STREAM_SEEK_SET, nullptr);
}
