/*
 * Serves a MAPI table over a row source: columns, restriction, sort order, cursor, bookmarks and
 * rows. Restrict and SortTable just store their settings and mark the table dirty; the next call
 * that needs rows runs Evaluate, which loads, filters and sorts them into a new snapshot. The
 * cursor, the bookmarks and m_gone index that snapshot, so they are replaced together with it.
 * FindRow and QueryRows can fetch current values by row key, and mark rows that the source no
 * longer returns as gone. Public methods take m_mutex; the private helpers expect it to be held.
 */
#include "TableEngine.h"

#include <algorithm>
#include <cstring>

#include "MapiCode.h"
#include "MapiX.h"

namespace qn::store {
namespace {

// Accepted for callers that pass them, but without effect: the methods check for other bits and do
// not look at these again.
constexpr ULONG kTableFlags = TBL_BATCH | TBL_ASYNC;
// FindRow fetches this many candidates at a time, so 600 rows take batches of 256, 256 and 88, and
// an early match spares the later ones.
constexpr size_t kFindBatch = 256;

// Pairs a tag list with one row's values: values[i] belongs to tags[i], so there must be at least
// as many values as tags. Both are borrowed and have to outlive the Matches call.
struct LookupContext {
  const std::vector<ULONG>* tags;
  const std::vector<PropValue>* values;
};

// Finds a value by property id alone and leaves the type check to the restriction. A missing value
// becomes null, the form in which Restriction expects an absent property.
const PropValue* LookupLoaded(const void* context, ULONG propId) {
  const auto* c = static_cast<const LookupContext*>(context);
  for (size_t i = 0; i < c->tags->size(); ++i)
    if (PROP_ID((*c->tags)[i]) == propId) {
      const PropValue& v = (*c->values)[i];
      return v.IsMissing() ? nullptr : &v;
    }
  return nullptr;
}

bool IsSortableTag(ULONG tag) {
  ULONG type = PROP_TYPE(tag);
  return PROP_ID(tag) != PROP_ID_NULL && type != PT_ERROR && IsStorableType(type);
}

// Duplicates are judged by id, so the first tag added decides the type under which the property is
// requested.
void AddTagOnce(std::vector<ULONG>& tags, ULONG tag) {
  for (ULONG t : tags)
    if (PROP_ID(t) == PROP_ID(tag)) return;
  tags.push_back(tag);
}

}  // namespace

// The default columns are read from m_source because the parameter has already been moved from.
TableEngine::TableEngine(std::shared_ptr<TableRowSource> source)
    : m_source(std::move(source)), m_columns(m_source->AvailableColumns()) {}

// Keeps the text for GetLastError and passes the code through, so callers can return its result
// directly. Success does not clear the text.
HRESULT TableEngine::Fail(HRESULT hr, std::u16string text) {
  m_lastError = std::move(text);
  return hr;
}

// Searches the tags whose values the snapshot holds. Properties loaded just for their presence are
// not among them, so as columns they have to be fetched.
int TableEngine::SlotOf(ULONG tag) const {
  if (!m_snapshot) return -1;
  const auto& tags = m_snapshot->tags;
  for (size_t i = 0; i < tags.size(); ++i)
    if (PROP_ID(tags[i]) == PROP_ID(tag)) return static_cast<int>(i);
  return -1;
}

HRESULT TableEngine::SetColumns(const SPropTagArray* columns, ULONG flags) {
  qn::MutexScope lock(m_mutex);
  if (flags & ~kTableFlags) return Fail(MAPI_E_UNKNOWN_FLAGS, u"SetColumns: unknown flags");
  if (!columns || columns->cValues == 0) return Fail(MAPI_E_INVALID_PARAMETER, u"SetColumns: no columns");
  // The table is not marked dirty: columns affect what QueryRows returns, not which rows there
  // are, so the cursor and bookmarks survive.
  m_columns.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
  return S_OK;
}

HRESULT TableEngine::QueryColumns(ULONG flags, LPSPropTagArray* columns) {
  qn::MutexScope lock(m_mutex);
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  *columns = nullptr;
  if (flags & ~TBL_ALL_COLUMNS) return Fail(MAPI_E_UNKNOWN_FLAGS, u"QueryColumns: unknown flags");
  std::vector<ULONG> tags = (flags & TBL_ALL_COLUMNS) ? m_source->AvailableColumns() : m_columns;
  void* buffer = nullptr;
  // Room for at least one tag is allocated, so that an empty column list still gives a valid
  // array.
  SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(std::max<size_t>(tags.size(), 1))), &buffer);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<SPropTagArray*>(buffer);
  array->cValues = static_cast<ULONG>(tags.size());
  if (!tags.empty()) std::memcpy(array->aulPropTag, tags.data(), tags.size() * sizeof(ULONG));
  *columns = array;
  return S_OK;
}

// A null restriction removes the current one. The new one is copied before anything changes, so a
// refused restriction leaves the table as it was.
HRESULT TableEngine::Restrict(const SRestriction* restriction, ULONG flags) {
  qn::MutexScope lock(m_mutex);
  if (flags & ~kTableFlags) return Fail(MAPI_E_UNKNOWN_FLAGS, u"Restrict: unknown flags");
  std::unique_ptr<Restriction> copy;
  if (restriction) {
    HRESULT hr = Restriction::FromMapi(restriction, &copy);
    if (FAILED(hr)) return Fail(hr, u"Restrict: the restriction cannot be evaluated");
  }
  m_restriction = std::move(copy);
  // Evaluation waits until rows are needed, so Restrict followed by SortTable costs one load.
  m_dirty = true;
  return S_OK;
}

HRESULT TableEngine::SortTable(const SSortOrderSet* sortOrder, ULONG flags) {
  qn::MutexScope lock(m_mutex);
  if (flags & ~kTableFlags) return Fail(MAPI_E_UNKNOWN_FLAGS, u"SortTable: unknown flags");
  if (!sortOrder) return Fail(MAPI_E_INVALID_PARAMETER, u"SortTable: no sort order");
  if (sortOrder->cCategories != 0 || sortOrder->cExpanded != 0)
    return Fail(MAPI_E_TOO_COMPLEX, u"SortTable: categorised tables are not supported");
  // The keys are checked in a copy, so a bad key leaves the former order in force. An empty set
  // removes sorting, and rows then keep the order of the source.
  std::vector<SSortOrder> keys(sortOrder->aSort, sortOrder->aSort + sortOrder->cSorts);
  for (const SSortOrder& key : keys) {
    ULONG type = PROP_TYPE(key.ulPropTag);
    // Tells a multi-valued key with a usable base type, which is too complex, from a bad tag.
    // PT_MV_UNICODE, 0x101F, loses its multi-value bits and becomes 0x001F, PT_UNICODE.
    if ((type & MV_FLAG) && IsSortableTag(PROP_TAG(type & ~(MV_FLAG | MV_INSTANCE), PROP_ID(key.ulPropTag))))
      return Fail(MAPI_E_TOO_COMPLEX, u"SortTable: multi-valued sort key");
    if (!IsSortableTag(key.ulPropTag)) return Fail(MAPI_E_INVALID_PARAMETER, u"SortTable: invalid property tag");
    if (key.ulOrder != TABLE_SORT_ASCEND && key.ulOrder != TABLE_SORT_DESCEND)
      return Fail(MAPI_E_INVALID_PARAMETER, u"SortTable: invalid sort direction");
  }
  m_sort = std::move(keys);
  m_dirty = true;
  return S_OK;
}

HRESULT TableEngine::QuerySortOrder(LPSSortOrderSet* sortOrder) {
  qn::MutexScope lock(m_mutex);
  if (!sortOrder) return MAPI_E_INVALID_PARAMETER;
  *sortOrder = nullptr;
  void* buffer = nullptr;
  SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSSortOrderSet(std::max<size_t>(m_sort.size(), 1))), &buffer);
  if (FAILED(sc)) return sc;
  auto* set = static_cast<SSortOrderSet*>(buffer);
  set->cSorts = static_cast<ULONG>(m_sort.size());
  set->cCategories = 0;
  set->cExpanded = 0;
  if (!m_sort.empty()) std::memcpy(set->aSort, m_sort.data(), m_sort.size() * sizeof(SSortOrder));
  *sortOrder = set;
  return S_OK;
}

// Rebuilds the snapshot if a setting has changed. If loading fails, the old snapshot, cursor and
// bookmarks stay and m_dirty remains set, so the next call tries again.
HRESULT TableEngine::Evaluate() {
  if (!m_dirty) return S_OK;
  std::vector<ULONG> tags;  // values needed
  if (m_restriction)
    for (ULONG tag : m_restriction->Tags()) AddTagOnce(tags, tag);
  for (const SSortOrder& key : m_sort) AddTagOnce(tags, key.ulPropTag);
  std::vector<ULONG> presence;  // only whether a row has them
  if (m_restriction)
    for (ULONG tag : m_restriction->PresenceTags()) {
      // A value also answers whether the property exists. With an existence test and a sort key on
      // the same property, the property is loaded once, as a value.
      bool needsValue = std::any_of(tags.begin(), tags.end(), [tag](ULONG t) { return PROP_ID(t) == PROP_ID(tag); });
      if (!needsValue) AddTagOnce(presence, tag);
    }
  // LookupLoaded pairs tags and values by index, so LoadRows has to deliver each row's values in
  // this order: the value tags first, then the presence answers.
  std::vector<ULONG> all(tags);
  all.insert(all.end(), presence.begin(), presence.end());

  std::vector<TableRow> loaded;
  HRESULT hr = m_source->LoadRows(tags, presence, &loaded);
  if (FAILED(hr)) return Fail(hr, m_source->LastErrorText());

  // A fresh object is filled and not the current one, because Snapshot may have handed that out to
  // callers who still read it.
  auto snapshot = std::make_shared<TableSnapshot>();
  snapshot->tags = tags;
  snapshot->rows.reserve(loaded.size());
  for (TableRow& row : loaded) {
    if (m_restriction) {
      LookupContext context{&all, &row.values};
      if (!m_restriction->Matches(&LookupLoaded, &context)) continue;
    }
    // With three value tags and two presence tags a row shrinks from five entries to three, which
    // lines it up with snapshot->tags.
    row.values.resize(tags.size());  // the presence answers have served
    snapshot->rows.push_back(std::move(row));
  }

  if (!m_sort.empty()) SortRows(tags, snapshot->rows);

  // From here on the old positions mean nothing: flags are sized to the new rows, the cursor
  // returns to the start and bookmarks are dropped.
  m_gone.assign(snapshot->rows.size(), false);
  m_snapshot = std::move(snapshot);
  m_position = 0;
  m_bookmarks.clear();
  m_dirty = false;
  return S_OK;
}

void TableEngine::SortRows(const std::vector<ULONG>& tags, std::vector<TableRow>& rows) const {
  // Each row's key values are decoded once into cells, so that the sort
  // compares numbers and touches a value only for text and binary keys.
  struct Cell {
    // The kind says which member counts. Unsigned values share i as a bit pattern and are cast
    // back for comparison; Other goes through the value pointer.
    enum Kind : uint8_t { Missing, Signed, Unsigned, Real, Other } kind;
    int64_t i;
    double d;
    const PropValue* value;
  };
  const size_t width = m_sort.size();
  std::vector<size_t> slots;
  for (const SSortOrder& key : m_sort) {
    // The search has no end test: it relies on Evaluate having added every sort key to the tags.
    size_t slot = 0;
    while (PROP_ID(tags[slot]) != PROP_ID(key.ulPropTag)) ++slot;
    slots.push_back(slot);
  }
  // One flat array, row by row: with two keys, the second key of row 3 is cell 3 * 2 + 1 = 7.
  std::vector<Cell> cells(rows.size() * width);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t k = 0; k < width; ++k) {
      const PropValue& v = rows[r].values[slots[k]];
      ULONG type = PROP_TYPE(m_sort[k].ulPropTag);
      Cell& cell = cells[r * width + k];
      // Starts as missing, and stays so if the value does not fit the key's type. The pointer
      // refers into rows, so the rows must stay in place until sorting is done.
      cell = Cell{Cell::Missing, 0, 0.0, &v};
      if (!v.MatchesTagType(type)) continue;
      switch (v.Type()) {
        // File times are unsigned 64-bit numbers; as signed ones, values with the top bit set
        // would sort before all others.
        case PT_SYSTIME:
          cell.kind = Cell::Unsigned;
          cell.i = v.AsInteger();
          break;
        case PT_DOUBLE:
        case PT_R4:
        case PT_APPTIME:
          cell.kind = Cell::Real;
          cell.d = v.AsDouble();
          break;
        case PT_UNICODE:
        case PT_BINARY:
        case PT_CLSID:
          cell.kind = Cell::Other;
          break;
        default:
          cell.kind = Cell::Signed;
          cell.i = v.AsInteger();
          break;
      }
    }
  // Row numbers are sorted instead of rows, which keeps the cell pointers valid and makes swaps
  // cheap.
  std::vector<size_t> order(rows.size());
  for (size_t r = 0; r < order.size(); ++r) order[r] = r;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) QN_REQUIRES(m_mutex) {
    for (size_t k = 0; k < width; ++k) {
      const Cell& x = cells[a * width + k];
      const Cell& y = cells[b * width + k];
      int c;
      if (x.kind == Cell::Missing || y.kind == Cell::Missing) {
        c = x.kind == y.kind ? 0 : (x.kind == Cell::Missing ? -1 : 1);  // missing sorts lowest
      } else if (x.kind == Cell::Signed && y.kind == Cell::Signed) {
        c = x.i < y.i ? -1 : (y.i < x.i ? 1 : 0);
      } else if (x.kind == Cell::Unsigned && y.kind == Cell::Unsigned) {
        auto ux = static_cast<uint64_t>(x.i), uy = static_cast<uint64_t>(y.i);
        c = ux < uy ? -1 : (uy < ux ? 1 : 0);
      } else if (x.kind == Cell::Real && y.kind == Cell::Real) {
        c = x.d < y.d ? -1 : (y.d < x.d ? 1 : 0);
      } else {
        // Reached for text, binary and GUID keys, and where two rows hold one property in
        // different numeric kinds.
        c = CompareThroughTag(*x.value, *y.value, PROP_TYPE(m_sort[k].ulPropTag));
      }
      // This reverses the place of missing values too: they come first in ascending order and last
      // in descending order.
      if (m_sort[k].ulOrder == TABLE_SORT_DESCEND) c = -c;
      if (c != 0) return c < 0;
    }
    // Rows equal in every key are not less than each other, as the sort requires, and the stable
    // sort leaves them in the order of the source.
    return false;
  });
  std::vector<TableRow> sorted;
  sorted.reserve(rows.size());
  for (size_t r : order) sorted.push_back(std::move(rows[r]));
  rows = std::move(sorted);
}

// Rows marked gone are not counted, so the number can fall between calls without a new evaluation.
HRESULT TableEngine::GetRowCount(ULONG flags, ULONG* count) {
  qn::MutexScope lock(m_mutex);
  if (!count) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  if (flags != 0) return Fail(MAPI_E_UNKNOWN_FLAGS, u"GetRowCount: unknown flags");
  HRESULT hr = Evaluate();
  if (FAILED(hr)) return hr;
  *count = static_cast<ULONG>(std::count(m_gone.begin(), m_gone.end(), false));
  return S_OK;
}

// Needs a successful Evaluate first, as it reads the snapshot. It records no error text; the
// callers add one with their own name.
HRESULT TableEngine::PositionOf(BOOKMARK origin, size_t* position) const {
  switch (origin) {
    case BOOKMARK_BEGINNING:
      *position = 0;
      return S_OK;
    case BOOKMARK_CURRENT:
      *position = m_position;
      return S_OK;
    case BOOKMARK_END:
      *position = m_snapshot->rows.size();
      return S_OK;
    default: {
      auto it = m_bookmarks.find(origin);
      if (it == m_bookmarks.end()) return MAPI_E_INVALID_BOOKMARK;
      *position = std::min(it->second, m_snapshot->rows.size());
      return S_OK;
    }
  }
}

HRESULT TableEngine::SeekRow(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  qn::MutexScope lock(m_mutex);
  if (rowsSought) *rowsSought = 0;
  HRESULT hr = Evaluate();
  if (FAILED(hr)) return hr;
  size_t start = 0;
  hr = PositionOf(origin, &start);
  if (FAILED(hr)) return Fail(hr, u"SeekRow: unknown bookmark");
  // Added in 64 bits so that a large row count cannot overflow. With 10 rows, start 8 and a count
  // of 5, the target 13 is clamped to 10 and 2 rows are reported as sought; start 3 and a count of
  // -5 give 0 and -3.
  int64_t target = static_cast<int64_t>(start) + rowCount;
  target = std::clamp<int64_t>(target, 0, static_cast<int64_t>(m_snapshot->rows.size()));
  m_position = static_cast<size_t>(target);
  if (rowsSought) *rowsSought = static_cast<LONG>(target - static_cast<int64_t>(start));
  return S_OK;
}

HRESULT TableEngine::SeekRowApprox(ULONG numerator, ULONG denominator) {
  qn::MutexScope lock(m_mutex);
  if (denominator == 0) return Fail(MAPI_E_INVALID_PARAMETER, u"SeekRowApprox: zero denominator");
  HRESULT hr = Evaluate();
  if (FAILED(hr)) return hr;
  uint64_t size = m_snapshot->rows.size();
  // Multiplied before dividing so that the fraction survives: 1/3 of 10 rows gives position 3. A
  // fraction above one, such as 3/2, gives 15 and is limited to 10 below.
  uint64_t target = size * numerator / denominator;
  m_position = static_cast<size_t>(std::min<uint64_t>(target, size));
  return S_OK;
}

// The denominator is at least 1, so an empty table reports 0/1, which SeekRowApprox accepts,
// whereas it refuses a zero denominator.
HRESULT TableEngine::QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) {
  qn::MutexScope lock(m_mutex);
  if (!row || !numerator || !denominator) return MAPI_E_INVALID_PARAMETER;
  HRESULT hr = Evaluate();
  if (FAILED(hr)) return hr;
  *row = static_cast<ULONG>(m_position);
  *numerator = static_cast<ULONG>(m_position);
  *denominator = std::max<ULONG>(static_cast<ULONG>(m_snapshot->rows.size()), 1);
  return S_OK;
}

HRESULT TableEngine::FindRow(const SRestriction* restriction, BOOKMARK origin, ULONG flags) {
  qn::MutexScope lock(m_mutex);
  if (flags & ~DIR_BACKWARD) return Fail(MAPI_E_UNKNOWN_FLAGS, u"FindRow: unknown flags");
  std::unique_ptr<Restriction> test;
  // A null restriction is an error here, while Restrict takes it as "no filter".
  HRESULT hr = Restriction::FromMapi(restriction, &test);
  if (FAILED(hr)) return Fail(hr, u"FindRow: the restriction cannot be evaluated");
  hr = Evaluate();
  if (FAILED(hr)) return hr;
  size_t start = 0;
  hr = PositionOf(origin, &start);
  if (FAILED(hr)) return Fail(hr, u"FindRow: unknown bookmark");

  // Rows are tested on values fetched now and not on the snapshot's. Existence tags join the value
  // tags, since FetchRows takes a single list.
  std::vector<ULONG> tags;
  for (ULONG tag : test->Tags()) AddTagOnce(tags, tag);
  for (ULONG tag : test->PresenceTags()) AddTagOnce(tags, tag);
  bool backward = (flags & DIR_BACKWARD) != 0;
  // Candidate positions in search order, tested a batch at a time.
  std::vector<size_t> order;
  // From position 5, a backward search visits 4, 3, 2, 1, 0 and leaves out the starting row, while
  // a forward search begins with row 5 itself.
  if (backward)
    for (size_t i = start; i-- > 0;) order.push_back(i);
  else
    for (size_t i = start; i < m_snapshot->rows.size(); ++i) order.push_back(i);
  for (size_t b = 0; b < order.size(); b += kFindBatch) {
    size_t e = std::min(order.size(), b + kFindBatch);
    std::vector<int64_t> keys;
    for (size_t i = b; i < e; ++i)
      if (!m_gone[order[i]]) keys.push_back(m_snapshot->rows[order[i]].key);
    std::vector<TableRow> fetched;
    hr = m_source->FetchRows(keys, tags, &fetched);
    if (FAILED(hr)) return Fail(hr, m_source->LastErrorText());
    // Looking rows up by key makes the order of the fetched rows irrelevant. The pointers refer
    // into fetched, which must not change while the map is in use.
    std::map<int64_t, const TableRow*> byKey;
    for (const TableRow& r : fetched) byKey[r.key] = &r;
    for (size_t i = b; i < e; ++i) {
      if (m_gone[order[i]]) continue;
      auto it = byKey.find(m_snapshot->rows[order[i]].key);
      if (it == byKey.end()) {
        m_gone[order[i]] = true;
        continue;
      }
      LookupContext context{&tags, &it->second->values};
      if (test->Matches(&LookupLoaded, &context)) {
        m_position = order[i];
        return S_OK;
      }
    }
  }
  // The cursor moves on a match alone, so a failed search leaves it where it was.
  return Fail(MAPI_E_NOT_FOUND, u"FindRow: no row matches");
}

// Remembers the cursor as a snapshot position, valid until the next evaluation clears the
// bookmarks. The counter is not set back then, so an old number is not given to a new bookmark.
HRESULT TableEngine::CreateBookmark(BOOKMARK* bookmark) {
  qn::MutexScope lock(m_mutex);
  if (!bookmark) return MAPI_E_INVALID_PARAMETER;
  HRESULT hr = Evaluate();
  if (FAILED(hr)) return hr;
  *bookmark = m_nextBookmark++;
  m_bookmarks[*bookmark] = m_position;
  return S_OK;
}

HRESULT TableEngine::FreeBookmark(BOOKMARK bookmark) {
  qn::MutexScope lock(m_mutex);
  // The predefined bookmarks occupy no entry, so freeing one succeeds and does nothing.
  if (bookmark <= BOOKMARK_END) return S_OK;
  if (m_bookmarks.erase(bookmark) == 0) return Fail(MAPI_E_INVALID_BOOKMARK, u"FreeBookmark: unknown bookmark");
  return S_OK;
}

// Builds one row's property array in the order of m_columns. A null `fetched` means that the
// snapshot holds every column; otherwise fetched->values must line up with m_columns. Each row has
// an allocation of its own, because FreeProws releases rows one by one.
HRESULT TableEngine::FillRow(const TableRow& loaded, const TableRow* fetched, void** props, ULONG* count) {
  *props = nullptr;
  *count = 0;
  void* buffer = nullptr;
  SCODE sc =
      MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * std::max<size_t>(m_columns.size(), 1)), &buffer);
  if (FAILED(sc)) return sc;
  auto* values = static_cast<SPropValue*>(buffer);
  for (size_t c = 0; c < m_columns.size(); ++c) {
    ULONG tag = m_columns[c];
    const PropValue* value = nullptr;
    if (fetched) {
      value = &fetched->values[c];
    } else {
      int slot = SlotOf(tag);
      if (slot >= 0) value = &loaded.values[static_cast<size_t>(slot)];
    }
    // Stands in where the snapshot has no slot for a column, so every column still gets its entry
    // and the count equals the number of columns.
    static const PropValue kMissing;
    HRESULT hr = (value ? *value : kMissing).ToMapi(tag, buffer, &values[c]);
    if (FAILED(hr)) {
      MAPIFreeBuffer(buffer);
      return hr;
    }
  }
  *props = buffer;
  *count = static_cast<ULONG>(m_columns.size());
  return S_OK;
}

HRESULT TableEngine::QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  qn::MutexScope lock(m_mutex);
  if (!rows) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  if (flags & ~TBL_NOADVANCE) return Fail(MAPI_E_UNKNOWN_FLAGS, u"QueryRows: unknown flags");
  HRESULT hr = Evaluate();
  if (FAILED(hr)) return hr;

  bool backward = rowCount < 0;
  // Widened before the sign changes, as the smallest LONG has no positive counterpart in 32 bits.
  size_t wanted = backward ? static_cast<size_t>(-static_cast<int64_t>(rowCount)) : static_cast<size_t>(rowCount);
  // The window of positions to read; rows found gone are skipped and the
  // window grows until it holds `wanted` rows or reaches the table's end.
  size_t begin = backward ? (m_position > wanted ? m_position - wanted : 0) : m_position;
  // If the snapshot already holds every column, the rows are served from it without asking the
  // source.
  bool allLoaded =
      std::all_of(m_columns.begin(), m_columns.end(), [this](ULONG t) QN_REQUIRES(m_mutex) { return SlotOf(t) >= 0; });

  std::vector<std::pair<size_t, TableRow>> picked;  // position and fetched columns
  size_t next = begin;
  // Going back from position 10 for 3 rows reads positions 7 to 9; from position 2 for 5 rows it
  // reads 0 and 1. Rows come out in table order either way.
  size_t limit = backward ? m_position : m_snapshot->rows.size();
  while (picked.size() < wanted && next < limit) {
    // Takes no more than are still lacking. Reading 3 rows from position 0 with row 1 deleted, the
    // first pass yields rows 0 and 2, the second takes row 3, and next ends at 4.
    size_t take = std::min(limit - next, wanted - picked.size());
    std::vector<size_t> positions;
    std::vector<int64_t> keys;
    for (size_t i = next; i < next + take; ++i) {
      if (m_gone[i]) continue;
      positions.push_back(i);
      keys.push_back(m_snapshot->rows[i].key);
    }
    next += take;
    if (allLoaded) {
      for (size_t p : positions) picked.emplace_back(p, TableRow{});
      continue;
    }
    std::vector<TableRow> fetched;
    hr = m_source->FetchRows(keys, m_columns, &fetched);
    if (FAILED(hr)) return Fail(hr, m_source->LastErrorText());
    // Walks both lists in step, so FetchRows has to return rows in the order of keys and leave out
    // deleted ones. For keys 7, 8, 9 and fetched rows 7, 9, the 9 does not match 8, so 8 is marked
    // gone and 9 matches next.
    size_t f = 0;
    for (size_t p : positions) {
      if (f < fetched.size() && fetched[f].key == m_snapshot->rows[p].key) {
        picked.emplace_back(p, std::move(fetched[f++]));
      } else {
        m_gone[p] = true;  // deleted since the table was read
      }
    }
  }

  void* buffer = nullptr;
  SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(std::max<size_t>(picked.size(), 1))), &buffer);
  if (FAILED(sc)) return sc;
  auto* set = static_cast<SRowSet*>(buffer);
  // Counted up after a row is complete, so that on failure FreeProws releases just the finished
  // rows.
  set->cRows = 0;
  for (auto& [position, fetched] : picked) {
    SRow& row = set->aRow[set->cRows];
    row.ulAdrEntryPad = 0;
    void* props = nullptr;
    hr = FillRow(m_snapshot->rows[position], allLoaded ? nullptr : &fetched, &props, &row.cValues);
    if (FAILED(hr)) {
      FreeProws(set);
      return hr;
    }
    row.lpProps = static_cast<LPSPropValue>(props);
    ++set->cRows;
  }
  // Moved last, so a failed read leaves the cursor in place and the caller can repeat it.
  if (!(flags & TBL_NOADVANCE)) m_position = backward ? begin : next;
  *rows = set;
  return S_OK;
}

// Returns the text recorded by the latest failure, whichever result code is passed in. The strings
// are chained to the returned block, so one MAPIFreeBuffer releases everything.
HRESULT TableEngine::GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) {
  qn::MutexScope lock(m_mutex);
  if (!error) return MAPI_E_INVALID_PARAMETER;
  *error = nullptr;
  // The texts are always UTF-16, as MAPIERROR carries them here.
  if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
  (void)result;
  void* buffer = nullptr;
  SCODE sc = MAPIAllocateBuffer(sizeof(MAPIERROR), &buffer);
  if (FAILED(sc)) return sc;
  auto* e = static_cast<MAPIERROR*>(buffer);
  // Leaves the string pointers null, so a string that cannot be allocated is simply absent.
  std::memset(e, 0, sizeof(MAPIERROR));
  auto copyText = [&](const std::u16string& text, LPWSTR* out) {
    void* p = nullptr;
    // Counts bytes including the terminator: two characters need (2 + 1) * 2 = 6.
    if (SUCCEEDED(MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * 2), buffer, &p))) {
      std::memcpy(p, text.c_str(), (text.size() + 1) * 2);
      *out = static_cast<LPWSTR>(p);
    }
  };
  copyText(m_lastError, &e->lpszError);
  copyText(u"Organisation store", &e->lpszComponent);
  *error = e;
  return S_OK;
}

// Lists the keys in table order without the rows known to be gone, which Snapshot still contains.
HRESULT TableEngine::SnapshotKeys(std::vector<int64_t>* keys) {
  qn::MutexScope lock(m_mutex);
  if (!keys) return MAPI_E_INVALID_PARAMETER;
  keys->clear();
  HRESULT hr = Evaluate();
  if (FAILED(hr)) return hr;
  keys->reserve(m_snapshot->rows.size());
  for (size_t i = 0; i < m_snapshot->rows.size(); ++i)
    if (!m_gone[i]) keys->push_back(m_snapshot->rows[i].key);
  return S_OK;
}

// Shares the current snapshot without copying it. A later evaluation puts a new object in its
// place, so the caller's rows stay unchanged for as long as it holds the pointer.
HRESULT TableEngine::Snapshot(std::shared_ptr<const TableSnapshot>* snapshot) {
  qn::MutexScope lock(m_mutex);
  if (!snapshot) return MAPI_E_INVALID_PARAMETER;
  HRESULT hr = Evaluate();
  if (FAILED(hr)) return hr;
  *snapshot = m_snapshot;
  return S_OK;
}

// Returns a copy, since the list may change as soon as the lock is released.
std::vector<ULONG> TableEngine::Columns() const {
  qn::MutexScope lock(m_mutex);
  return m_columns;
}

}  // namespace qn::store
