/*
 * Exposes a TableEngine through IMAPITable. Columns, restriction, sort order, bookmarks and
 * position all live in the engine; the methods here forward to it, mostly inside Call with the
 * operation's name. Methods for notifications and collapsible categories are declined, and the
 * status methods report a finished snapshot. Since the engine is shared, a change made through
 * this table is seen by whoever else holds it.
 */
#include "CMapiTable.h"

#include "FennickCall.h"
#include "MapiCode.h"

using qn::fennick::Call;

// Clears *table before anything can fail. The engine is not checked, so the caller must pass one
// that is not null; the forwarding methods dereference it directly.
HRESULT CMapiTable::Create(std::shared_ptr<qn::store::TableEngine> engine, IMAPITable** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  CComObject<CMapiTable>* object = nullptr;
  HRESULT hr = CComObject<CMapiTable>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_engine = std::move(engine);
  return qn::fennick::HandOut(object, table);
}

STDMETHODIMP CMapiTable::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  return m_engine->GetLastError(hResult, ulFlags, lppMAPIError);
}
// No sink is registered, so a caller gets no change notifications from this table. The connection
// number is set to 0 to leave nothing that looks like a live registration.
STDMETHODIMP CMapiTable::Advise(ULONG, IMAPIAdviseSink*, ULONG* lpulConnection) {
  if (lpulConnection) *lpulConnection = 0;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP CMapiTable::Unadvise(ULONG) { return MAPI_E_NO_SUPPORT; }
// Both outputs are required, and neither is written if one is missing. The answer is constant: the
// table is always complete and of the snapshot type.
STDMETHODIMP CMapiTable::GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) {
  if (!lpulTableStatus || !lpulTableType) return MAPI_E_INVALID_PARAMETER;
  *lpulTableStatus = TBLSTAT_COMPLETE;
  *lpulTableType = TBLTYPE_SNAPSHOT;
  return S_OK;
}
// The column set is kept by the engine, so it also applies for other holders of the same engine.
STDMETHODIMP CMapiTable::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) {
  return Call("IMAPITable::SetColumns", [&] { return m_engine->SetColumns(lpPropTagArray, ulFlags); });
}
STDMETHODIMP CMapiTable::QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) {
  return Call("IMAPITable::QueryColumns", [&] { return m_engine->QueryColumns(ulFlags, lpPropTagArray); });
}
STDMETHODIMP CMapiTable::GetRowCount(ULONG ulFlags, ULONG* lpulCount) {
  return Call("IMAPITable::GetRowCount", [&] { return m_engine->GetRowCount(ulFlags, lpulCount); });
}
// Moves the engine's position, not one private to this object: two tables over one engine would
// move each other's cursor.
STDMETHODIMP CMapiTable::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) {
  return Call("IMAPITable::SeekRow", [&] { return m_engine->SeekRow(bkOrigin, lRowCount, lplRowsSought); });
}
STDMETHODIMP CMapiTable::SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) {
  return Call("IMAPITable::SeekRowApprox", [&] { return m_engine->SeekRowApprox(ulNumerator, ulDenominator); });
}
STDMETHODIMP CMapiTable::QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) {
  return Call("IMAPITable::QueryPosition",
              [&] { return m_engine->QueryPosition(lpulRow, lpulNumerator, lpulDenominator); });
}
STDMETHODIMP CMapiTable::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) {
  return Call("IMAPITable::FindRow", [&] { return m_engine->FindRow(lpRestriction, bkOrigin, ulFlags); });
}
// CFennickMessageList relies on this going straight to the engine: a restrictor calls it on the
// table, and the list then takes its snapshot from the engine.
STDMETHODIMP CMapiTable::Restrict(LPSRestriction lpRestriction, ULONG ulFlags) {
  return Call("IMAPITable::Restrict", [&] { return m_engine->Restrict(lpRestriction, ulFlags); });
}
STDMETHODIMP CMapiTable::CreateBookmark(BOOKMARK* lpbkPosition) {
  return Call("IMAPITable::CreateBookmark", [&] { return m_engine->CreateBookmark(lpbkPosition); });
}
STDMETHODIMP CMapiTable::FreeBookmark(BOOKMARK bkPosition) {
  return Call("IMAPITable::FreeBookmark", [&] { return m_engine->FreeBookmark(bkPosition); });
}
// Reaches the shared engine in the same way, which is how a sorter's order ends up in the
// enumeration.
STDMETHODIMP CMapiTable::SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) {
  return Call("IMAPITable::SortTable", [&] { return m_engine->SortTable(lpSortCriteria, ulFlags); });
}
STDMETHODIMP CMapiTable::QuerySortOrder(LPSSortOrderSet* lppSortCriteria) {
  return Call("IMAPITable::QuerySortOrder", [&] { return m_engine->QuerySortOrder(lppSortCriteria); });
}
STDMETHODIMP CMapiTable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) {
  return Call("IMAPITable::QueryRows", [&] { return m_engine->QueryRows(lRowCount, ulFlags, lppRows); });
}
// Succeeds because this table reports no operation in progress that would have to be stopped.
STDMETHODIMP CMapiTable::Abort() { return S_OK; }
// Rows have no expandable categories here. The outputs are cleared where given, so a caller that
// ignores the code sees no rows and none remaining.
STDMETHODIMP CMapiTable::ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet* lppRows, ULONG* lpulMoreRows) {
  if (lppRows) *lppRows = nullptr;
  if (lpulMoreRows) *lpulMoreRows = 0;
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP CMapiTable::CollapseRow(ULONG, LPBYTE, ULONG, ULONG* lpulRowCount) {
  if (lpulRowCount) *lpulRowCount = 0;
  return MAPI_E_NO_SUPPORT;
}
// Returns at once and ignores the timeout, as the status is already complete. Unlike GetStatus, it
// accepts a null status pointer.
STDMETHODIMP CMapiTable::WaitForCompletion(ULONG, ULONG, ULONG* lpulTableStatus) {
  if (lpulTableStatus) *lpulTableStatus = TBLSTAT_COMPLETE;
  return S_OK;
}
STDMETHODIMP CMapiTable::GetCollapseState(ULONG, ULONG, LPBYTE, ULONG* lpcbCollapseState, LPBYTE* lppbCollapseState) {
  if (lpcbCollapseState) *lpcbCollapseState = 0;
  if (lppbCollapseState) *lppbCollapseState = nullptr;
  return MAPI_E_NO_SUPPORT;
}
// Even on failure the location is a valid bookmark, the start of the table.
STDMETHODIMP CMapiTable::SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK* lpbkLocation) {
  if (lpbkLocation) *lpbkLocation = BOOKMARK_BEGINNING;
  return MAPI_E_NO_SUPPORT;
}
