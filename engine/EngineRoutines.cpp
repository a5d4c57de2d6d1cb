/*
 * Supplies shared steps for transactions, item ageing, size texts and the mail store. Both error
 * reporters start their transaction through StartManagedTransaction, then set title, properties
 * and finally status. Failed COM calls go through qn::Check and leave as exceptions, so callers
 * get either a finished result or an error, while interfaces held in CComPtr are released on the
 * way out.
 */
#include "EngineRoutines.h"

#include <malloc.h>

#include <cmath>
#include <limits>

#include "MsFormat.h"
#include "OleAuto.h"
#include "StringTable.h"
#include "TimeApi.h"

namespace qn::engine {

// An empty text counts as missing, so a string table entry used here must not be blank.
std::u16string LoadEngineString(UINT id) {
  std::u16string text = qn::LoadModuleString(id);
  if (text.empty()) AtlThrow(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  return text;
}

namespace {

// A CComBSTR that could not allocate is null; testing it first reports out of memory instead of
// passing on a null name.
void SetProperty(IQnTransaction2* pTransaction, const char16_t* name, const VARIANT& value) {
  CComBSTR key(name);
  if (!key) AtlThrow(E_OUTOFMEMORY);
  qn::Check(pTransaction->put_Property(key, value));
}

void SetTitle(IQnTransaction2* pTransaction, UINT titleId) {
  CComBSTR title(std::u16string_view(LoadEngineString(titleId)));
  if (!title) AtlThrow(E_OUTOFMEMORY);
  qn::Check(pTransaction->put_Title(title));
}

}  // namespace

CComPtr<IQnTransaction2> StartManagedTransaction(IQnTransactionManager* pManager) {
  if (!pManager) AtlThrow(E_POINTER);
  CComPtr<IQnTransaction> transaction;
  qn::Check(pManager->StartTransaction(&transaction));
  if (!transaction) AtlThrow(E_POINTER);
  CComPtr<IQnTransaction2> transaction2;
  qn::Check(transaction->QueryInterface(IID_IQnTransaction2, reinterpret_cast<void**>(&transaction2)));
  return transaction2;
}

// A DATE counts in days, so subtracting a whole number keeps the time of day: 39454.25 less 30
// gives 39424.25.
DateTimeValue DateDaysAgo(LONG days) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  DATE date = 0.0;
  if (!SystemTimeToVariantTime(&now, &date)) return DateTimeValue::MakeInvalid();
  return DateTimeValue::FromDate(date - static_cast<double>(days));
}

bool ResolveItemDate(DateTimeValue& firstDate, const DateTimeValue& secondDate, const DateTimeValue& cutoff) {
  // An invalid first date also returns true and stays invalid, so callers must still test it.
  if (!firstDate.IsValid() || firstDate.date != 0.0) return true;
  // An invalid second date or cut-off is never later, so the second date is then copied as it is,
  // status included.
  if (secondDate.IsLaterThan(cutoff)) return false;
  firstDate = secondDate;
  return true;
}

std::u16string FormatSize(ULONGLONG bytes) {
  constexpr ULONGLONG kKB = 1024;
  constexpr ULONGLONG kMB = kKB * 1024;
  constexpr ULONGLONG kGB = kMB * 1024;
  const double value = static_cast<double>(bytes);
  // The unit is chosen from the exact byte count before rounding: 1,048,575 bytes prints as
  // "1024.00KB", one byte more as "1.00MB".
  if (bytes < kMB) return qn::MsFormat(u"%.02fKB", value / static_cast<double>(kKB));
  if (bytes < kGB) return qn::MsFormat(u"%.02fMB", value / static_cast<double>(kMB));
  return qn::MsFormat(u"%.02fGB", value / static_cast<double>(kGB));
}

LONGLONG GetTransactionSaving(IQnTransaction2* pTransaction) {
  if (!pTransaction) AtlThrow(E_POINTER);
  CComBSTR key(u"Saving");
  if (!key) AtlThrow(E_OUTOFMEMORY);
  CComVariant value;
  qn::Check(pTransaction->get_Property(key, &value));
  // An empty variant means that no saving has been set; it is handled before the conversion and
  // counts as zero.
  if (value.vt == VT_EMPTY) return 0;
  qn::Check(value.ChangeType(VT_R8));
  // Truncation comes before the range test, so -1.9 becomes -1. The lower bound is exactly -2^63,
  // which a LONGLONG holds, while 2^63 does not fit and is excluded. A NaN fails both comparisons,
  // which is why the condition is written as a negation.
  const double saving = std::trunc(value.dblVal);
  // A value beyond the 64-bit range (or not a number) is no byte count.
  if (!(saving >= -9.2233720368547758e18 && saving < 9.2233720368547758e18)) AtlThrow(DISP_E_OVERFLOW);
  return static_cast<LONGLONG>(saving);
}

void SetTransactionSaving(IQnTransaction2* pTransaction, ULONGLONG bytes) {
  if (!pTransaction) AtlThrow(E_POINTER);
  // A double holds whole numbers exactly up to 2^53; larger counts are rounded.
  SetProperty(pTransaction, u"Saving", CComVariant(static_cast<double>(bytes)));
}

bool IsSmimeMessage(IFennickMailItem* pItem) {
  if (!pItem) AtlThrow(E_POINTER);
  CComBSTR messageClass;
  qn::Check(pItem->get_MessageClass(&messageClass));
  // A null BSTR becomes an empty text, which gives false.
  std::u16string text(messageClass.m_str ? messageClass.m_str : u"", messageClass.Length());
  // Message classes are ASCII; only A-Z are folded.
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  // The pattern must stay in lower case because the text has been folded: "IPM.Note.SMIME" is
  // found as "ipm.note.smime".
  return text.find(u".smime") != std::u16string::npos;
}

void ResetStore(IFennickMailSession* pSession) {
  if (!pSession) AtlThrow(E_POINTER);
  CComPtr<IFennickMailStore> store;
  qn::Check(pSession->get_MailStore(&store));
  if (!store) AtlThrow(E_POINTER);
  CComPtr<IFennickMailStore2> store2;
  // Whatever error the query returns, the caller sees E_POINTER.
  if (FAILED(store->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store2))) || !store2)
    AtlThrow(E_POINTER);
  qn::Check(store2->Reset());
}

void ReportErrorTransaction(IQnTransactionManager* pManager, UINT titleId, const std::u16string& mailboxName,
                            HRESULT hrError) {
  CComPtr<IQnTransaction2> transaction = StartManagedTransaction(pManager);
  SetTitle(transaction, titleId);
  CComBSTR mailbox{std::u16string_view(mailboxName)};
  if (!mailbox) AtlThrow(E_OUTOFMEMORY);
  SetProperty(transaction, u"Mailbox", CComVariant(mailbox));
  SetProperty(transaction, u"HRESULT", CComVariant(static_cast<LONG>(hrError)));
  // Set last, so a failure in any earlier step leaves the transaction without the error status.
  qn::Check(transaction->put_Status(TSError));
}

void LogErrorTransaction(IQnTransactionManager* pManager, UINT titleId, HRESULT hrError) {
  CComPtr<IQnTransaction2> transaction = StartManagedTransaction(pManager);
  SetTitle(transaction, titleId);
  SetProperty(transaction, u"HRESULT", CComVariant(static_cast<LONG>(hrError)));
  qn::Check(transaction->put_Status(TSError));
}

void KeepFreedAttachmentBuffers() {
  // A static local is initialised once even when several threads arrive together; later calls do
  // nothing.
  static const bool kept = [] {
    constexpr int kMapped = 32 << 20;    // the allocator's largest threshold for mapping a block of its own
    constexpr int kKeptFree = 64 << 20;  // free memory a heap keeps before it trims
    // mallopt returns 0 when it refuses a value, and the second setting is then not tried. The
    // result is dropped because this only affects speed.
    return mallopt(M_MMAP_THRESHOLD, kMapped) != 0 && mallopt(M_TRIM_THRESHOLD, kKeptFree) != 0;
  }();
  (void)kept;
}

}  // namespace qn::engine
