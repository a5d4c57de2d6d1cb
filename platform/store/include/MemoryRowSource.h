// Rows held in memory, for tables that are built once and then read, such as
// the mailbox table of a server.
#pragma once

#include <map>
#include <vector>

#include "TableRowSource.h"

namespace qn::store {

class MemoryRowSource : public TableRowSource {
 public:
  // `columns` are the tags the table shows by default.
  explicit MemoryRowSource(std::vector<ULONG> columns) : m_columns(std::move(columns)) {}

  // Adds a row; its key is its position. Each value is stored under the id
  // of its tag.
  void AddRow(const std::vector<std::pair<ULONG, PropValue>>& props);

  using TableRowSource::LoadRows;
  HRESULT LoadRows(const std::vector<ULONG>& tags, std::vector<TableRow>* rows) override;
  HRESULT FetchRows(const std::vector<int64_t>& keys, const std::vector<ULONG>& tags,
                    std::vector<TableRow>* rows) override;
  std::vector<ULONG> AvailableColumns() override { return m_columns; }

 private:
  TableRow Project(size_t index, const std::vector<ULONG>& tags) const;

  std::vector<ULONG> m_columns;
  std::vector<std::map<ULONG, PropValue>> m_rows;  // by property id
};

}  // namespace qn::store
