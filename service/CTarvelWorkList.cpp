#include "CTarvelWorkList.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "CMTLockScope.h"
#include "EdkMdb.h"
#include "MapiTags.h"
#include "MapiX.h"
#include "MsFormat.h"
#include "SelectionKey.h"

namespace {

constexpr LONG kRowsPerBatch = 20;

struct RowSetDeleter {
  void operator()(SRowSet* rows) const { FreeProws(rows); }
};
using RowSetPtr = std::unique_ptr<SRowSet, RowSetDeleter>;

// A text column of a row; empty when the row has no value for it.
std::u16string ColumnText(const SRow& row, ULONG index, ULONG tag) {
  if (index >= row.cValues || row.lpProps[index].ulPropTag != tag || !row.lpProps[index].Value.lpszW) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(row.lpProps[index].Value.lpszW));
}

}  // namespace

CTarvelWorkList::WorkListEntry& CTarvelWorkList::EntryOf(Entries& entries, const WorkListEntry& key) {
  const auto place =
      std::lower_bound(entries.begin(), entries.end(), key.server,
                       [](const WorkListEntry& entry, const std::u16string& server) { return entry.server < server; });
  if (place != entries.end() && place->server == key.server) return *place;
  return *entries.insert(place, WorkListEntry{key.server, key.store, {}});
}

void CTarvelWorkList::ScanMailboxTable(Entries& entries, const WorkListEntry& key, IMAPITable* table, ULONG& count) {
  SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
  qn::Check(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), TBL_BATCH));
  SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_DISPLAY_NAME_W, TABLE_SORT_ASCEND}}};
  qn::Check(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&order), TBL_BATCH));
  for (;;) {
    LPSRowSet fetched = nullptr;
    qn::Check(table->QueryRows(kRowsPerBatch, 0, &fetched));
    const RowSetPtr rows(fetched);
    if (!rows || rows->cRows == 0) return;
    for (ULONG r = 0; r < rows->cRows; ++r) {
      const std::u16string displayName = ColumnText(rows->aRow[r], 0, PR_DISPLAY_NAME_W);
      if (IsSystemMailbox(key.server, displayName)) continue;
      EntryOf(entries, key)
          .items.push_back({WorkItem::Kind::ServerMailbox, qn::FoldSelectionKey(displayName),
                            ColumnText(rows->aRow[r], 1, PR_EMAIL_ADDRESS_W)});
      ++count;
    }
  }
}

bool CTarvelWorkList::IsSystemMailbox(std::u16string_view serverName, std::u16string_view displayName) {
  const std::array<std::u16string, 3> prefixes = {u"System Attendant", u"SystemMailbox{",
                                                  qn::MsFormat(u"SMTP (%s", std::u16string(serverName))};
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::u16string& prefix) {
    return displayName.size() >= prefix.size() && qn::SelectionKeysEqual(displayName.substr(0, prefix.size()), prefix);
  });
}

void CTarvelWorkList::Replace(Entries entries) {
  CMTLockScope scope(m_lock);
  m_entries.swap(entries);
  m_cursorEntry = 0;
  m_cursorItem = 0;
  m_wrapped = false;
  m_processedThisRound = false;
}

std::optional<CTarvelWorkList::NextWorkItem> CTarvelWorkList::GetNextWorkItem(bool continuous) {
  CMTLockScope scope(m_lock);
  // Empty entries are passed over (a build adds none).
  while (m_cursorEntry < m_entries.size() && m_cursorItem >= m_entries[m_cursorEntry].items.size()) {
    ++m_cursorEntry;
    m_cursorItem = 0;
  }
  if (m_cursorEntry >= m_entries.size()) return std::nullopt;
  const WorkListEntry& entry = m_entries[m_cursorEntry];
  NextWorkItem next{entry.server, entry.store, entry.items[m_cursorItem], false};
  if (m_wrapped) {
    m_wrapped = false;
    next.afterIdleRound = !m_processedThisRound.exchange(false);
  }
  if (++m_cursorItem < entry.items.size()) return next;
  m_cursorItem = 0;
  if (++m_cursorEntry < m_entries.size()) return next;
  if (continuous) {
    m_cursorEntry = 0;
    m_wrapped = true;
  }
  return next;
}

DWORD CTarvelWorkList::CountSelected(DWORD limit, const SelectedItem& selected) {
  CMTLockScope scope(m_lock);
  DWORD count = 0;
  for (const WorkListEntry& entry : m_entries) {
    for (const WorkItem& item : entry.items) {
      if (count > limit) break;
      if (selected(entry, item)) ++count;
    }
  }
  return count;
}

void CTarvelWorkList::Empty() {
  CMTLockScope scope(m_lock);
  m_entries.clear();
  m_cursorEntry = 0;
  m_cursorItem = 0;
}
