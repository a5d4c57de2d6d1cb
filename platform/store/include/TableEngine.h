// The working of a MAPI table over a row source: column set, restriction,
// sort order, cursor and bookmarks, with IMAPITable's arguments and results.
// The COM table object (MapiTable) delegates every call here.
//
// Restrict and SortTable take effect lazily: the rows are read, restricted
// and sorted at the next call that needs them, and then form a snapshot that
// the cursor walks. Only the restriction and sort properties are read for
// every row; the columns are read for the rows that QueryRows hands out.
//
// Sorting: several keys, each ascending or descending; a row that lacks a
// key's property (or holds it under another type) sorts lowest, and rows
// that tie keep the source's order.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MapiDefs.h"
#include "Restriction.h"
#include "TableRowSource.h"
#include "QnMutex.h"

namespace qn::store {

// The rows a table evaluated, in table order, with the values of the
// properties its restriction and sort order read (`tags`). Walks keep it
// while the table may be evaluated anew.
struct TableSnapshot {
  std::vector<ULONG> tags;
  std::vector<TableRow> rows;
};

class TableEngine {
 public:
  explicit TableEngine(std::shared_ptr<TableRowSource> source);

  HRESULT SetColumns(const SPropTagArray* columns, ULONG flags);
  HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns);
  HRESULT Restrict(const SRestriction* restriction, ULONG flags);
  HRESULT SortTable(const SSortOrderSet* sortOrder, ULONG flags);
  HRESULT QuerySortOrder(LPSSortOrderSet* sortOrder);
  HRESULT GetRowCount(ULONG flags, ULONG* count);
  HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* rowsSought);
  HRESULT SeekRowApprox(ULONG numerator, ULONG denominator);
  HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator);
  HRESULT FindRow(const SRestriction* restriction, BOOKMARK origin, ULONG flags);
  HRESULT CreateBookmark(BOOKMARK* bookmark);
  HRESULT FreeBookmark(BOOKMARK bookmark);
  // A negative count reads the rows before the cursor; rows come in table order.
  HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows);
  // MAPI's extended error of the last failure, allocated with MAPIAllocateBuffer.
  HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error);

  // The keys of all rows in table order, restriction and sort applied.
  HRESULT SnapshotKeys(std::vector<int64_t>* keys);
  // The evaluated rows themselves.
  HRESULT Snapshot(std::shared_ptr<const TableSnapshot>* snapshot);
  std::vector<ULONG> Columns() const;
  TableRowSource& Source() { return *m_source; }

 private:
  HRESULT Evaluate() QN_REQUIRES(m_mutex);
  void SortRows(const std::vector<ULONG>& tags, std::vector<TableRow>& rows) const QN_REQUIRES(m_mutex);
  HRESULT Fail(HRESULT hr, std::u16string text) QN_REQUIRES(m_mutex);
  int SlotOf(ULONG tag) const QN_REQUIRES(m_mutex);
  HRESULT PositionOf(BOOKMARK origin, size_t* position) const QN_REQUIRES(m_mutex);
  HRESULT FillRow(const TableRow& loaded, const TableRow* fetched, void** props, ULONG* count) QN_REQUIRES(m_mutex);

  mutable qn::Mutex m_mutex;
  // Set when made and never changed: read without the lock.
  std::shared_ptr<TableRowSource> m_source;
  std::vector<ULONG> m_columns QN_GUARDED_BY(m_mutex);
  std::unique_ptr<Restriction> m_restriction QN_GUARDED_BY(m_mutex);
  std::vector<SSortOrder> m_sort QN_GUARDED_BY(m_mutex);
  bool m_dirty QN_GUARDED_BY(m_mutex) = true;
  std::shared_ptr<const TableSnapshot> m_snapshot QN_GUARDED_BY(m_mutex);
  std::vector<bool> m_gone QN_GUARDED_BY(m_mutex);  // rows found deleted since the evaluation
  size_t m_position QN_GUARDED_BY(m_mutex) = 0;
  std::map<BOOKMARK, size_t> m_bookmarks QN_GUARDED_BY(m_mutex);
  BOOKMARK m_nextBookmark QN_GUARDED_BY(m_mutex) = BOOKMARK_END + 1;
  std::u16string m_lastError QN_GUARDED_BY(m_mutex);
};

}  // namespace qn::store
