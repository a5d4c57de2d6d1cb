// What a MAPI table reads its rows from: the contents of a folder in the
// organisation database, or rows held in memory (mailbox tables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MapiDefs.h"
#include "PropValue.h"

namespace qn::store {

// One row: its key (stable for the row's life) and values parallel to the
// tags it was read with (missing values stay missing).
struct TableRow {
  int64_t key = 0;
  std::vector<PropValue> values;
};

class TableRowSource {
 public:
  virtual ~TableRowSource() = default;

  // Every row, in the table's natural order, with the values of `tags`
  // (matched by property id; the table applies the tag types itself).
  virtual HRESULT LoadRows(const std::vector<ULONG>& tags, std::vector<TableRow>* rows) = 0;

  // As LoadRows, with `presenceTags` after `tags` in each row: for those only
  // whether the row has the property matters, and a source may give any value
  // of the property's type in place of the real one.
  virtual HRESULT LoadRows(const std::vector<ULONG>& tags, const std::vector<ULONG>& presenceTags,
                           std::vector<TableRow>* rows) {
    std::vector<ULONG> all(tags);
    all.insert(all.end(), presenceTags.begin(), presenceTags.end());
    return LoadRows(all, rows);
  }

  // The values of `tags` for the rows with `keys`, in the order of `keys`;
  // rows that no longer exist are left out.
  virtual HRESULT FetchRows(const std::vector<int64_t>& keys, const std::vector<ULONG>& tags,
                            std::vector<TableRow>* rows) = 0;

  // The tags a table of this source shows by default and for TBL_ALL_COLUMNS.
  virtual std::vector<ULONG> AvailableColumns() = 0;

  // A readable text for the last failure of this source, if it has one.
  virtual std::u16string LastErrorText() { return {}; }
};

}  // namespace qn::store
