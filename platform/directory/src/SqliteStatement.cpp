/*
 * Wraps a prepared SQLite statement: bind the parameters, call Step until it returns false, and
 * read the columns of the current row in between. SQLite's failures to prepare or step become
 * DirectoryError with the file's name in the message. Parameter indexes start at 1, column indexes
 * at 0.
 */
#include "SqliteStatement.h"

#include "DirectoryError.h"
#include "WideString.h"

namespace qn {

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& file, const char* sql) : db_(db), file_(file) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
    throw DirectoryError(ERROR_OPEN_FAILED,
                         "the directory database " + file_ + " cannot be read: " + sqlite3_errmsg(db));
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::Bind(int index, std::u16string_view text) {
  std::string utf8 = ToUtf8(text);
  // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because utf8 is gone when Bind
  // returns.
  sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, const std::vector<BYTE>& blob) {
  sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

bool SqliteStatement::Step(DWORD constraintCode) {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The low byte is the primary result code, whichever extended code came back:
  // SQLITE_CONSTRAINT_UNIQUE, 2067, gives 19, SQLITE_CONSTRAINT.
  DWORD code = (rc & 0xFF) == SQLITE_CONSTRAINT ? constraintCode : ERROR_GEN_FAILURE;
  throw DirectoryError(code, "the directory database " + file_ + " failed: " + sqlite3_errmsg(db_));
}

std::u16string SqliteStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The byte count is asked for after the text, so it is the length of the UTF-8 form. NULL reads
  // as an empty string; IsNull tells the two apart.
  return text ? ToUtf16(std::string_view(text, sqlite3_column_bytes(stmt_, column))) : std::u16string();
}

std::vector<BYTE> SqliteStatement::Blob(int column) const {
  const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
  return data ? std::vector<BYTE>(data, data + sqlite3_column_bytes(stmt_, column)) : std::vector<BYTE>();
}

int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

// Ask this before reading the column by another type, since SQLite leaves the column type
// undefined after a conversion.
bool SqliteStatement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

}  // namespace qn
