/*
 * Adapts what a callback is handed to MAPI: a table pointer, a sort order, a time value or a
 * property tag. Sorting goes through QueryContentsTable, so both report a missing table alike.
 */
#include "MessageListCallbacks.h"

#include <vector>

#include "OleAuto.h"
#include "TimeApi.h"

namespace qn::engine {

HRESULT QueryContentsTable(IUnknown* table, IMAPITable** ppTable) {
  *ppTable = nullptr;
  if (!table) return E_POINTER;
  HRESULT hr = table->QueryInterface(IID_IMAPITable, reinterpret_cast<void**>(ppTable));
  // A query that succeeds but yields null is treated as a missing interface.
  if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && !*ppTable)) return E_POINTER;
  return hr;
}

HRESULT SortContentsTable(IUnknown* table, std::initializer_list<SSortOrder> keys) {
  CComPtr<IMAPITable> contents;
  HRESULT hr = QueryContentsTable(table, &contents);
  if (FAILED(hr)) return hr;
  // The structure ends in a variable-length array, so it is sized by key count; zero filling
  // leaves the category counts at 0.
  std::vector<BYTE> buffer(CbNewSSortOrderSet(keys.size()), 0);
  auto* order = reinterpret_cast<SSortOrderSet*>(buffer.data());
  order->cSorts = static_cast<ULONG>(keys.size());
  ULONG i = 0;
  for (const SSortOrder& key : keys) order->aSort[i++] = key;
  hr = contents->SortTable(order, TBL_BATCH);
  // Other success codes are reduced to S_OK.
  return FAILED(hr) ? hr : S_OK;
}

FILETIME DateToUtcFileTime(DATE date) {
  SYSTEMTIME systemTime{};
  FILETIME fileTime{};
  if (!VariantTimeToSystemTime(date, &systemTime) || !SystemTimeToFileTime(&systemTime, &fileTime))
    AtlThrow(E_INVALIDARG);
  return fileTime;
}

// The member pointer lets one routine read whichever tag the caller needs.
ULONG ReadStoreTag(IFennickMailStore* store, HRESULT (STDMETHODCALLTYPE IFennickNamedProperties::*getter)(ULONG*)) {
  if (!store) AtlThrow(E_POINTER);
  CComPtr<IFennickNamedProperties> names;
  qn::Check(store->get_NamedProperties(&names));
  if (!names) AtlThrow(E_POINTER);
  ULONG tag = 0;
  qn::Check((names->*getter)(&tag));
  return tag;
}

}  // namespace qn::engine
