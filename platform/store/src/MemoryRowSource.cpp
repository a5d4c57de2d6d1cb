/*
 * Serves table rows from memory. Rows are stored as maps from property id to value, and a row's
 * position in the list is its key. Loading all rows and fetching some by key both go through
 * Project, which puts the values in the order of the tags asked for.
 */
#include "MemoryRowSource.h"

#include "MapiCode.h"

namespace qn::store {

// The tag's type is dropped, and of two values with the same id the later one stays.
void MemoryRowSource::AddRow(const std::vector<std::pair<ULONG, PropValue>>& props) {
  std::map<ULONG, PropValue> row;
  for (const auto& [tag, value] : props)
    if (!value.IsMissing()) row[PROP_ID(tag)] = value;
  m_rows.push_back(std::move(row));
}

TableRow MemoryRowSource::Project(size_t index, const std::vector<ULONG>& tags) const {
  TableRow row;
  row.key = static_cast<int64_t>(index);
  row.values.reserve(tags.size());
  for (ULONG tag : tags) {
    auto it = m_rows[index].find(PROP_ID(tag));
    // A gap is filled with a missing value, so values[i] still belongs to tags[i].
    row.values.push_back(it == m_rows[index].end() ? PropValue() : it->second);
  }
  return row;
}

HRESULT MemoryRowSource::LoadRows(const std::vector<ULONG>& tags, std::vector<TableRow>* rows) {
  if (!rows) return MAPI_E_INVALID_PARAMETER;
  rows->clear();
  rows->reserve(m_rows.size());
  for (size_t i = 0; i < m_rows.size(); ++i) rows->push_back(Project(i, tags));
  return S_OK;
}

HRESULT MemoryRowSource::FetchRows(const std::vector<int64_t>& keys, const std::vector<ULONG>& tags,
                                   std::vector<TableRow>* rows) {
  if (!rows) return MAPI_E_INVALID_PARAMETER;
  rows->clear();
  // Unknown keys are skipped, so the result can be shorter than the key list.
  for (int64_t key : keys)
    if (key >= 0 && static_cast<size_t>(key) < m_rows.size()) rows->push_back(Project(static_cast<size_t>(key), tags));
  return S_OK;
}

}  // namespace qn::store
