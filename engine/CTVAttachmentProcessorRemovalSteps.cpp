// The folder and message transactions of the Internet-header and
// HTML-formatting passes: the same steps, each pass with its own texts.
#include "CTVAttachmentProcessor.h"
#include "EngineRoutines.h"
#include "TransactionSteps.h"

using namespace qn::engine;

// Opens the folder's transaction as in progress. EndRemovalFolderScan is the counterpart that
// takes this transaction and completes it.
CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginRemovalFolderScan(const RemovalPassTexts& texts,
                                                                        IFennickMailFolder* pFolder, LONG retention,
                                                                        const std::u16string& mailboxName) {
  CComPtr<IQnTransaction2> transaction = StartTransaction();
  DescribeTransaction(transaction, FormatEngineString(texts.scanningFolder, DisplayNameOf(pFolder), retention),
                      mailboxName, TSInProgress);
  return transaction;
}

// When something was found, a second transaction carries the totals and the scan keeps its
// scanning title. When nothing was found, the scan itself is retitled and no summary is created.
void CTVAttachmentProcessor::EndRemovalFolderScan(const RemovalPassTexts& texts, IQnTransaction2* pTransaction,
                                                  IFennickMailFolder* pFolder, LONG retention, ULONG count,
                                                  ULONGLONG saving) {
  const std::u16string folderName = DisplayNameOf(pFolder);
  // The count decides, not the saving, so removals that saved 0 bytes still get a summary.
  if (count > 0) {
    CComPtr<IQnTransaction2> summary = StartTransaction();
    SetTransactionTitle(summary,
                        FormatEngineString(texts.folderSummary, folderName, retention, count, FormatSize(saving)));
    // The mailbox is not among the arguments, so the new transaction takes it from the scan.
    CopyTransactionMailbox(pTransaction, summary);
    if (texts.savingOnFolder) SetTransactionSaving(summary, saving);
    qn::Check(summary->put_Status(TSComplete));
  } else {
    SetTransactionTitle(pTransaction, FormatEngineString(texts.folderNothingFound, folderName, retention));
  }
  // Without savingOnFolder the figure appears in the summary's title only and is stored on neither
  // transaction.
  if (texts.savingOnFolder) SetTransactionSaving(pTransaction, saving);
  qn::Check(pTransaction->put_Status(TSComplete));
}

// Opens one message's transaction as pending. The saving has to be stored on it before EndRemoval
// runs, because EndRemoval reads the figure back from there.
CComPtr<IQnTransaction2> CTVAttachmentProcessor::BeginRemoval(const RemovalPassTexts& texts, IFennickMailItem* pMessage,
                                                              const std::u16string& mailboxName) {
  CComPtr<IQnTransaction2> transaction = StartTransaction();
  DescribeTransaction(transaction, FormatEngineString(texts.removing, SubjectOf(pMessage)), mailboxName, TSPending);
  return transaction;
}

void CTVAttachmentProcessor::EndRemoval(const RemovalPassTexts& texts, IQnTransaction2* pTransaction,
                                        IFennickMailItem* pMessage, ULONG sizeBefore) {
  const LONGLONG saving = GetTransactionSaving(pTransaction);
  // The stored saving is signed: -200 is shown as 0, since a bare cast would turn it into an
  // enormous unsigned size.
  SetTransactionTitle(pTransaction, FormatEngineString(texts.removed, SubjectOf(pMessage), FormatSize(sizeBefore),
                                                       FormatSize(saving > 0 ? static_cast<ULONGLONG>(saving) : 0)));
  qn::Check(pTransaction->put_Status(TSComplete));
}
