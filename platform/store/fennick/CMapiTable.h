// IMAPITable over a table engine: what the restrictor and sorter callbacks
// receive, and what the organisation side hands out for mailbox tables.
#pragma once

#include <memory>

#include "Atl.h"
#include "MapiDefs.h"
#include "TableEngine.h"

// A thin COM shell whose only member is the engine. It adds no lock of its own, so calls from
// several threads meet in the engine. Releasing the table drops only its share of the engine; a
// holder such as the message list can go on using it.
class CMapiTable : public CComObjectRootEx<CComMultiThreadModel>, public IMAPITable {
 public:
  // Created by Create alone, never through the registry or as part of an aggregate.
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CMapiTable)
  BEGIN_COM_MAP(CMapiTable)
    COM_INTERFACE_ENTRY(IMAPITable)
  END_COM_MAP()

  // A new table object over `engine` (which other holders may share).
  static HRESULT Create(std::shared_ptr<qn::store::TableEngine> engine, IMAPITable** table);

  // Forwarded to the engine, which is also where the failing table operations ran.
  STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override;
  // Advise and Unadvise both return MAPI_E_NO_SUPPORT.
  STDMETHODIMP Advise(ULONG ulEventMask, IMAPIAdviseSink* lpAdviseSink, ULONG* lpulConnection) override;
  STDMETHODIMP Unadvise(ULONG ulConnection) override;
  STDMETHODIMP GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) override;
  // From here to QueryRows, each method passes its arguments to the engine unchanged, so argument
  // checks and results are the engine's.
  STDMETHODIMP SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
  STDMETHODIMP QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) override;
  STDMETHODIMP GetRowCount(ULONG ulFlags, ULONG* lpulCount) override;
  STDMETHODIMP SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) override;
  STDMETHODIMP SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) override;
  STDMETHODIMP QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) override;
  STDMETHODIMP FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) override;
  STDMETHODIMP Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
  // Bookmarks belong to the engine, so they have to be freed on a table over that same engine.
  STDMETHODIMP CreateBookmark(BOOKMARK* lpbkPosition) override;
  STDMETHODIMP FreeBookmark(BOOKMARK bkPosition) override;
  STDMETHODIMP SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
  STDMETHODIMP QuerySortOrder(LPSSortOrderSet* lppSortCriteria) override;
  STDMETHODIMP QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) override;
  STDMETHODIMP Abort() override;
  // The expand and collapse methods, with the two for collapse state, are present because
  // IMAPITable demands them; they clear their outputs and decline.
  STDMETHODIMP ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
                         ULONG* lpulMoreRows) override;
  STDMETHODIMP CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) override;
  STDMETHODIMP WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) override;
  STDMETHODIMP GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState,
                                LPBYTE* lppbCollapseState) override;
  STDMETHODIMP SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                                BOOKMARK* lpbkLocation) override;

 private:
  // Set once in Create and not replaced afterwards.
  std::shared_ptr<qn::store::TableEngine> m_engine;
};
