/*
 * Writes a title, mailbox, status or error code onto a transaction, or reads its status back. The
 * COM calls go through qn::Check, so the first one that fails ends the step and leaves the values
 * written before it in place. Mailbox and error code travel as named properties, while title and
 * status have accessors of their own.
 */
#include "TransactionSteps.h"

namespace qn::engine {

CComBSTR MakeBstr(const std::u16string& text) {
  CComBSTR value{std::u16string_view(text)};
  if (!value) AtlThrow(E_OUTOFMEMORY);
  return value;
}

// Uses the BSTR's stored length, so text after an embedded NUL is kept.
std::u16string ToText(BSTR value) { return value ? std::u16string(value, ::SysStringLen(value)) : std::u16string(); }

void SetTransactionTitle(IQnTransaction2* pTransaction, const std::u16string& title) {
  qn::Check(pTransaction->put_Title(MakeBstr(title)));
}

void SetTransactionMailbox(IQnTransaction2* pTransaction, const std::u16string& mailboxName) {
  CComVariant value(MakeBstr(mailboxName));
  qn::Check(pTransaction->put_Property(MakeBstr(u"Mailbox"), value));
}

void DescribeTransaction(IQnTransaction2* pTransaction, const std::u16string& title, const std::u16string& mailboxName,
                         TransactionStatus status) {
  SetTransactionTitle(pTransaction, title);
  SetTransactionMailbox(pTransaction, mailboxName);
  qn::Check(pTransaction->put_Status(status));
}

void CopyTransactionMailbox(IQnTransaction2* pFrom, IQnTransaction2* pTo) {
  CComVariant value;
  qn::Check(pFrom->get_Property(MakeBstr(u"Mailbox"), &value));
  qn::Check(pTo->put_Property(MakeBstr(u"Mailbox"), value));
}

void SetTransactionError(IQnTransaction2* pTransaction, HRESULT hr) {
  CComVariant code(static_cast<LONG>(hr));
  // The code goes in first, so it is already there when the status turns to TSError.
  qn::Check(pTransaction->put_Property(MakeBstr(u"HRESULT"), code));
  qn::Check(pTransaction->put_Status(TSError));
}

TransactionStatus GetTransactionStatus(IQnTransaction2* pTransaction) {
  TransactionStatus status = TSPending;
  qn::Check(pTransaction->get_Status(&status));
  return status;
}

}  // namespace qn::engine
