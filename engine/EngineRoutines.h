// The small routines that the engine's processors, passes, rules and status
// mail share. All run on the calling thread and keep no state; a failing call
// inside raises a COM error (CAtlException) that carries its HRESULT.
#pragma once

#include <string>

#include "Atl.h"
#include "DateTimeValue.h"
#include "Fennick.h"
#include "LedgerlineLib.h"

namespace qn::engine {

// Creates an engine object the way every engine object is created: by CLSID
// with the widest context, run, then queried for I.
template <class I>
HRESULT CreateEngineObject(REFCLSID clsid, I** ppObject) {
  if (!ppObject) return E_POINTER;
  *ppObject = nullptr;
  CComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) return hr;
  hr = OleRun(unknown);
  if (FAILED(hr)) return hr;
  return unknown->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(ppObject));
}

// pUnknown as interface I; a null pointer or an object without I raises
// E_POINTER.
template <class I>
CComPtr<I> RequireInterface(IUnknown* pUnknown) {
  CComPtr<I> item;
  if (!pUnknown || FAILED(pUnknown->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&item))) || !item)
    AtlThrow(E_POINTER);
  return item;
}

// pUnknown as interface I when it has it; null otherwise.
template <class I>
CComPtr<I> OptionalInterface(IUnknown* pUnknown) {
  CComPtr<I> item;
  if (pUnknown) pUnknown->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&item));
  return item;
}

// The object an enumeration element carries; null for any other element.
inline IUnknown* ElementUnknown(const VARIANT& element) {
  return (element.vt == VT_UNKNOWN || element.vt == VT_DISPATCH) ? element.punkVal : nullptr;
}

// The enumerator behind a collection's _NewEnum: a null one raises E_POINTER,
// one without IEnumVARIANT the query's own error.
inline CComPtr<IEnumVARIANT> EnumeratorOf(IUnknown* pEnum) {
  if (!pEnum) AtlThrow(E_POINTER);
  CComPtr<IEnumVARIANT> enumerator;
  qn::Check(pEnum->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator)));
  return enumerator;
}

// A text of the engine's string table; a missing one (a broken installation)
// raises HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND).
std::u16string LoadEngineString(UINT id);

// The current UTC time less days whole days (a negative count lies ahead);
// invalid when the clock cannot be converted.
DateTimeValue DateDaysAgo(LONG days);

// Chooses the date an item is aged by. A first date that is not the empty
// value 0.0 stands (true). An empty one is replaced by the second date (true)
// unless that is later than the cut-off, in which case the item is passed over
// (false, first date unchanged).
bool ResolveItemDate(DateTimeValue& firstDate, const DateTimeValue& secondDate, const DateTimeValue& cutoff);

// "0.50KB", "1.00MB", "3072.00GB": powers of 1024, two decimals, no blank,
// the same in every locale.
std::u16string FormatSize(ULONGLONG bytes);

// The transaction's "Saving" as bytes (truncated toward zero); 0 when absent.
LONGLONG GetTransactionSaving(IQnTransaction2* pTransaction);
// Sets "Saving" to the byte count as VT_R8.
void SetTransactionSaving(IQnTransaction2* pTransaction, ULONGLONG bytes);

// Whether an item is signed or encrypted: its message class, lower-cased,
// contains ".smime". A null item raises E_POINTER.
bool IsSmimeMessage(IFennickMailItem* pItem);

// Brings the session's mail store back into a usable state after a failure.
// A null session, or a store without IFennickMailStore2, raises E_POINTER.
void ResetStore(IFennickMailSession* pSession);

// A new transaction of the manager; E_POINTER where there is no manager or it
// gives none, the manager's or QueryInterface's failure as it is.
CComPtr<IQnTransaction2> StartManagedTransaction(IQnTransactionManager* pManager);

// A failure of the attachment processor or its passes: a new transaction
// titled with string titleId, with "Mailbox", "HRESULT" and status TSError.
void ReportErrorTransaction(IQnTransactionManager* pManager, UINT titleId, const std::u16string& mailboxName,
                            HRESULT hrError);
// A failure of a housekeeping rule before it started its own transaction:
// titled with string titleId, "HRESULT", status TSError; no "Mailbox".
void LogErrorTransaction(IQnTransactionManager* pManager, UINT titleId, HRESULT hrError);

// Keeps the process's allocator from handing freed attachment-sized buffers
// back to the system after each attachment (once per process). Returning them
// costs every thread of the process a TLB flush and the next buffer its page
// faults again: with several workers that was the larger part of a pass.
// Blocks of 32 MB and more are still mapped and unmapped on their own.
void KeepFreedAttachmentBuffers();

}  // namespace qn::engine
