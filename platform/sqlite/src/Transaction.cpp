#include "sqlite/Transaction.h"

#include <sqlite3.h>

#include "sqlite/Database.h"

namespace qn::sqlite {

Transaction::Transaction(const Database& db, Kind kind) : m_db(db) {
  m_db.Exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  m_open = true;
}

Transaction::~Transaction() {
  if (m_open) sqlite3_exec(m_db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  m_db.Exec("COMMIT");
  m_open = false;
}

}  // namespace qn::sqlite
