// Small steps on the engine's transactions and texts that the attachment
// processor's driver, passes and zipping share. A failing call raises a COM
// error (CAtlException) that carries its HRESULT.
#pragma once

#include <string>

#include "Atl.h"
#include "EngineRoutines.h"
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

void SetTransactionTitle(IQnTransaction2* pTransaction, const std::u16string& title);
void SetTransactionMailbox(IQnTransaction2* pTransaction, const std::u16string& mailboxName);
void CopyTransactionMailbox(IQnTransaction2* pFrom, IQnTransaction2* pTo);
// "HRESULT" = hr (VT_I4) and status TSError.
void SetTransactionError(IQnTransaction2* pTransaction, HRESULT hr);
TransactionStatus GetTransactionStatus(IQnTransaction2* pTransaction);

}  // namespace qn::engine
