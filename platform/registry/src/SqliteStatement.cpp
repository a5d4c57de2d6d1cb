/*
 * Compiles one SQL text, fills its parameters, and steps through the result rows, copying column
 * data out into owned values. The bind calls return the statement itself so that they chain, and
 * they come before the first Step. The column readers look at the current row, so they are
 * meaningful only after Step has answered true. Result codes that mean failure pass through
 * ErrorFromSqlite before they are thrown.
 */
#include "SqliteStatement.h"

#include <cstring>

#include "RegistryError.h"

namespace qn::registry {

DWORD ErrorFromSqlite(int rc) {
  // The low byte of an extended SQLite code is its primary code: 526 (SQLITE_CANTOPEN_ISDIR) masks
  // to 14, SQLITE_CANTOPEN, and so gives ERROR_CANTOPEN.
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
  // The destructor does not run after this throw, but nothing leaks: SQLite sets the statement
  // pointer to null when preparing fails.
  if (rc != SQLITE_OK) throw RegistryError(ErrorFromSqlite(rc));
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw RegistryError(ErrorFromSqlite(rc));
  return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, const void* data, size_t size) {
  // A null pointer would bind SQL NULL; an empty name or value is a zero-length blob.
  int rc = size == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                     : sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw RegistryError(ErrorFromSqlite(rc));
  return *this;
}

SqliteStatement& SqliteStatement::BindName(int index, std::u16string_view name) {
  return BindBlob(index, name.data(), name.size() * sizeof(char16_t));
}

SqliteStatement& SqliteStatement::BindText(int index, std::u16string_view text) {
  // The length is in bytes, not characters. SQLITE_TRANSIENT makes SQLite copy the text, so the
  // caller's buffer may go before Step.
  int rc = sqlite3_bind_text16(stmt_, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                               SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw RegistryError(ErrorFromSqlite(rc));
  return *this;
}

bool SqliteStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw RegistryError(ErrorFromSqlite(rc));
}

void SqliteStatement::Run() {
  while (Step()) {
  }
}

int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::vector<BYTE> SqliteStatement::Blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  std::vector<BYTE> out(static_cast<size_t>(n));
  // SQLite answers a null pointer for a zero-length blob, so the copy is skipped then.
  if (n > 0) std::memcpy(out.data(), p, static_cast<size_t>(n));
  return out;
}

std::u16string SqliteStatement::Name(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  // The division drops an odd last byte: 5 stored bytes give 2 characters.
  std::u16string out(static_cast<size_t>(n) / sizeof(char16_t), u'\0');
  if (!out.empty()) std::memcpy(out.data(), p, out.size() * sizeof(char16_t));
  return out;
}

}  // namespace qn::registry
