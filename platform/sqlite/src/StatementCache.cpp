#include "sqlite/StatementCache.h"

#include <sqlite3.h>

#include "sqlite/Database.h"

namespace qn::sqlite {

struct StatementCache::Entry {
  sqlite3_stmt* stmt = nullptr;
  bool inUse = false;
  ~Entry() { sqlite3_finalize(stmt); }
};

StatementCache::StatementCache(const Database& db) : m_db(&db) {}

StatementCache::~StatementCache() = default;

Statement StatementCache::Lend(std::string_view sql) {
  auto& entry = m_entries[std::string(sql)];
  if (!entry) entry = std::make_unique<Entry>();
  if (entry->inUse) return Statement(*m_db, sql);
  if (!entry->stmt) {
    int rc = sqlite3_prepare_v3(m_db->Handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &entry->stmt, nullptr);
    if (rc != SQLITE_OK) return Statement(*m_db, sql);  // reports the failure as a fresh one does
  }
  return Statement(*m_db, entry->stmt, &entry->inUse);
}

}  // namespace qn::sqlite
