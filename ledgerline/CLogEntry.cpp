/*
 * Turns a transaction's title, time, status and properties into log text, through static functions
 * that keep no state between calls. Entry takes the full path: it selects by status and switches,
 * has ComposeLine build the head line, adds the transaction's text and, for an error, the block
 * from ErrorReport. Line yields the head line alone, reading title and status itself before it
 * hands over to ComposeLine. A failing getter ends the work with its HRESULT, and the caller's
 * string receives text only when all of it has been built.
 */
#include "CLogEntry.h"

#include <algorithm>

#include "Atl.h"
#include "LedgerlineResource.h"
#include "MsFormat.h"
#include "LocalDateText.h"
#include "OleAuto.h"
#include "Win32.h"

namespace {

constexpr char16_t kInvalidDateTime[] = u"Invalid DateTime";

// Takes the length from the BSTR and not from a terminator, so embedded NULs survive. A null BSTR
// is a valid empty string.
std::u16string FromBstr(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// A field of the tab-separated line: a TAB, CR or LF in it (a folded subject,
// an encoded word) would shift the columns or start a forged line.
std::u16string Field(std::u16string text) {
  std::replace_if(
      text.begin(), text.end(), [](char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n'; }, u' ');
  return text;
}

}  // namespace

UINT CLogEntry::TypeWordId(LONG status) {
  switch (status) {
    case TSError:
      return IDS_ERROR;
    case TSWarning:
      return IDS_WARNING;
    // Pending, in progress, complete and any value outside the enumeration share the word for a
    // plain transaction.
    default:
      return IDS_TRANSACTION;
  }
}

UINT CLogEntry::RecommendationId(HRESULT hr) {
  // HRESULT is signed and failure codes are negative, so the value is compared as unsigned to
  // match the hexadecimal labels.
  switch (static_cast<uint32_t>(hr)) {
    case 0x80004002u:
      return IDS_REC_REINSTALL_NOINTERFACE;
    case 0x80004003u:
      return IDS_REC_REINSTALL_POINTER;
    case 0x8000FFFFu:
      return IDS_REC_UNEXPECTED;
    case 0x80040102u:
      return IDS_REC_NOT_SUPPORTED;
    case 0x8004010Fu:
      return IDS_REC_VALUE_NOT_FOUND;
    case 0x80040115u:
      return IDS_REC_LOGON_FAILED;
    case 0x8004011Bu:
      return IDS_REC_DATA_CORRUPT;
    case 0x8004011Cu:
      return IDS_REC_NO_MAILBOX;
    case 0x8004011Du:
      return IDS_REC_STORE_NOT_OPENED;
    case 0x80040154u:
      return IDS_REC_NOT_INSTALLED;
    case 0x80070005u:
      return IDS_REC_ACCESS_RIGHTS;
    case 0x8007042Du:
      return IDS_REC_SERVICE_ACCOUNT;
    case 0x80070522u:
      return IDS_REC_ACT_AS_OS;
    case 0x8007052Eu:
      return IDS_REC_ACCOUNT_DETAILS;
    case 0x800706BAu:
    case 0x800706BEu:
      return IDS_REC_SERVICES_STOPPED;
    case 0x81002746u:
      return IDS_REC_HIDDEN_FROM_GAL;
    default:
      return IDS_REC_NO_INFORMATION;
  }
}

std::u16string CLogEntry::LocalTimeText(DATE utc) {
  CComBSTR text;
  // A date that cannot be converted does not fail the line; the fixed text takes its place and the
  // entry is still written.
  if (FAILED(qn::VarBstrFromUtcDate(utc, &text))) return kInvalidDateTime;
  return FromBstr(text);
}

HRESULT CLogEntry::Line(IQnTransaction* transaction, const PropertyNames& logProperties, std::u16string& line) {
  if (!transaction) return E_POINTER;
  CComBSTR title;
  HRESULT hr = transaction->get_Title(&title);
  if (FAILED(hr)) return hr;
  // Title comes from the first interface, but status, time and properties need the second, so an
  // object without it cannot be logged.
  CComQIPtr<IQnTransaction2> transaction2(transaction);
  if (!transaction2) return E_POINTER;
  TransactionStatus status = TSPending;
  hr = transaction2->get_Status(&status);
  if (FAILED(hr)) return hr;
  return ComposeLine(transaction2, FromBstr(title), status, logProperties, line);
}

HRESULT CLogEntry::ComposeLine(IQnTransaction2* transaction, const std::u16string& title, LONG status,
                               const PropertyNames& logProperties, std::u16string& line) {
  DATE time = 0;
  HRESULT hr = transaction->get_Time(&time);
  if (FAILED(hr)) return hr;

  std::u16string columns;
  bool first = true;
  // The set is sorted, so columns come in order of property name, whatever order the names were
  // added in, and no name appears twice.
  for (const std::u16string& name : logProperties) {
    CComBSTR key(static_cast<int>(name.size()), name.data());
    CComVariant value;
    hr = transaction->get_Property(key, &value);
    if (FAILED(hr)) return hr;
    // The separator goes in before the empty check, so an unset property still takes up its
    // column: values 1, unset and 3 give "1", TAB, TAB, "3".
    if (!first) columns += u"\t";
    first = false;
    if (value.vt == VT_EMPTY) continue;
    hr = value.ChangeType(VT_BSTR);
    if (FAILED(hr)) return hr;
    columns += Field(FromBstr(value.bstrVal));
  }

  // The columns are not passed through Field here: their tabs are the separators, and each value
  // was cleaned as it was added. The line is assigned last, so a failure above leaves the caller's
  // string as it was.
  line = qn::MsFormat(u"%s:\t%s,\t%s,\t%s\r\n", qn::LoadModuleString(TypeWordId(status)), Field(LocalTimeText(time)),
                      columns, Field(title));
  return S_OK;
}

HRESULT CLogEntry::ErrorCode(IQnTransaction2* transaction, HRESULT& code) {
  code = S_OK;
  CComBSTR key(u"HRESULT");
  CComVariant value;
  HRESULT hr = transaction->get_Property(key, &value);
  if (FAILED(hr)) return hr;
  // An unset property means no error, and the code stays S_OK from the top of the method.
  if (value.vt == VT_EMPTY) return S_OK;
  // The conversion goes through a signed 32-bit integer, which carries the bits of an HRESULT
  // unchanged: -2147467259 is 0x80004005.
  hr = value.ChangeType(VT_I4);
  if (FAILED(hr)) return hr;
  code = value.lVal;
  return S_OK;
}

HRESULT CLogEntry::ErrorReport(IQnTransaction2* transaction, std::u16string& report) {
  report.clear();
  if (!transaction) return E_POINTER;
  HRESULT code = S_OK;
  HRESULT hr = ErrorCode(transaction, code);
  if (FAILED(hr)) return hr;
  // Only S_OK counts as no error; any other value, even a success code such as S_FALSE, gets a
  // block.
  if (code == S_OK) return S_OK;

  CComBSTR title;
  hr = transaction->get_Title(&title);
  if (FAILED(hr)) return hr;

  std::u16string description = qn::ErrorText(code);
  if (description.empty()) description = qn::LoadModuleString(IDS_NO_DESCRIPTION);

  // The resource string must take its four arguments in this order: title, code, description,
  // recommendation. The code is passed unsigned so that it formats as the familiar eight
  // hexadecimal digits and not as a negative number.
  report = qn::MsFormat(qn::LoadModuleString(IDS_ERROR_REPORT).c_str(), FromBstr(title), static_cast<DWORD>(code),
                        description, qn::LoadModuleString(RecommendationId(code)));
  return S_OK;
}

HRESULT CLogEntry::Entry(IQnTransaction2* transaction, TransactionStatus status, const PropertyNames& logProperties,
                         bool logTransactions, bool logErrors, std::u16string& entry) {
  entry.clear();
  if (!transaction) return E_POINTER;
  // Pending and warning transactions are not selected by either switch. The status is the caller's
  // reading and is not fetched again, so the selection and the word at the head of the line agree
  // even if the transaction changes meanwhile.
  bool selected =
      ((status == TSComplete || status == TSInProgress) && logTransactions) || (status == TSError && logErrors);
  // Success with an empty entry tells the caller that there is nothing to write.
  if (!selected) return S_OK;

  CComBSTR title;
  HRESULT hr = transaction->get_Title(&title);
  if (FAILED(hr)) return hr;
  std::u16string text;
  hr = ComposeLine(transaction, FromBstr(title), status, logProperties, text);
  if (FAILED(hr)) return hr;

  CComBSTR body;
  hr = transaction->get_Text(&body);
  if (FAILED(hr)) return hr;
  if (body.Length()) {
    text += FromBstr(body);
    text += u"\r\n";
  }

  if (status == TSError) {
    std::u16string report;
    hr = ErrorReport(transaction, report);
    if (FAILED(hr)) return hr;
    if (!report.empty()) {
      text += report;
      text += u"\r\n";
    }
  }
  // The entry was cleared at the start and is filled only here, so a failure in any step leaves it
  // empty and not half built.
  entry = std::move(text);
  return S_OK;
}
