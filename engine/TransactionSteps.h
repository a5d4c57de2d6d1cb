// Small steps on the engine's transactions and on the texts of mail objects
// that the processors, the attachment processor's passes and zipping share. A
// failing call raises a COM error (CAtlException) that carries its HRESULT.
#pragma once

#include <string>

#include "Atl.h"
#include "EngineRoutines.h"
#include "Fennick.h"
#include "LedgerlineLib.h"
#include "MsFormat.h"

namespace qn::engine {

// A BSTR copy of text; E_OUTOFMEMORY when it cannot be had.
CComBSTR MakeBstr(const std::u16string& text);
// A BSTR's text (empty for null).
std::u16string ToText(BSTR value);

// A string-table text formatted with printf-style arguments.
template <class... Args>
std::u16string FormatEngineString(UINT id, const Args&... args) {
  return qn::MsFormat(LoadEngineString(id), args...);
}

inline std::u16string SubjectOf(IFennickMailItem* pItem) {
  CComBSTR subject;
  qn::Check(pItem->get_Subject(&subject));
  return ToText(subject);
}

inline std::u16string DisplayNameOf(IFennickMailFolder* pFolder) {
  CComBSTR name;
  qn::Check(pFolder->get_DisplayName(&name));
  return ToText(name);
}

inline std::u16string FolderEntryId(IFennickMailFolder* pFolder) {
  CComBSTR entryId;
  qn::Check(pFolder->get_EntryID(&entryId));
  return ToText(entryId);
}

inline std::u16string MailboxNameOf(IFennickMailStore2* pStore) {
  CComBSTR name;
  qn::Check(pStore->get_MailboxName(&name));
  return ToText(name);
}

void SetTransactionTitle(IQnTransaction2* pTransaction, const std::u16string& title);
void SetTransactionMailbox(IQnTransaction2* pTransaction, const std::u16string& mailboxName);
void CopyTransactionMailbox(IQnTransaction2* pFrom, IQnTransaction2* pTo);
// A step's title, mailbox and status, set in that order (observers see each).
void DescribeTransaction(IQnTransaction2* pTransaction, const std::u16string& title, const std::u16string& mailboxName,
                         TransactionStatus status);
// "HRESULT" = hr (VT_I4) and status TSError.
void SetTransactionError(IQnTransaction2* pTransaction, HRESULT hr);
TransactionStatus GetTransactionStatus(IQnTransaction2* pTransaction);

}  // namespace qn::engine
