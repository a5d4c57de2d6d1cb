/*
 * Wraps one SQLite statement from binding through stepping to reading columns, and turns failures
 * to prepare or step into StoreError with a MAPI code. A statement is either owned, and finalized
 * at the end, or lent by a cache, and then reset and handed back through the cache's flag. Callers
 * bind, step while rows come, read columns of the current row, and call Reset before binding again
 * for another run.
 */
#include "SqlStatement.h"

#include <utility>

#include "MapiCode.h"
#include "StoreError.h"
#include "StoreText.h"

namespace qn::store {
namespace {

// Must run before another call on the same connection, since sqlite3_errmsg reports the latest
// error there. Codes without a mapping of their own stay MAPI_E_CALL_FAILED.
[[noreturn]] void ThrowSql(sqlite3* db, int rc) {
  HRESULT hr = MAPI_E_CALL_FAILED;
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    hr = MAPI_E_BUSY;
  else if (rc == SQLITE_FULL)
    hr = MAPI_E_NOT_ENOUGH_DISK;
  else if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB)
    hr = MAPI_E_CORRUPT_STORE;
  else if (rc == SQLITE_IOERR || rc == SQLITE_CANTOPEN)
    hr = MAPI_E_DISK_ERROR;
  else if (rc == SQLITE_NOMEM)
    hr = MAPI_E_NOT_ENOUGH_MEMORY;
  const char* file = sqlite3_db_filename(db, "main");
  std::string text = std::string("The organisation database ") + (file ? file : "") + " failed: " + sqlite3_errmsg(db);
  throw StoreError(hr, Utf8ToUtf16(text));
}

}  // namespace

std::string Placeholders(size_t count) {
  std::string s;
  // Three placeholders make the five characters "?,?,?", so twice the count is enough.
  s.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) s += i ? ",?" : "?";
  return s;
}

SqlStatement::SqlStatement(sqlite3* db, const std::string& sql) : db_(db) {
  // If this fails SQLite leaves stmt_ null, so nothing leaks although the destructor does not run
  // after a throwing constructor.
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) ThrowSql(db, rc);
}

// The flag is kept by address and written again on destruction, so it has to outlive this object.
SqlStatement::SqlStatement(sqlite3* db, sqlite3_stmt* lent, bool* inUse) : db_(db), stmt_(lent), inUse_(inUse) {
  *inUse_ = true;
}

// Taking both pointers leaves the source with a null statement, so its destructor neither
// finalizes the statement nor clears the flag.
SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), inUse_(std::exchange(other.inUse_, nullptr)) {}

SqlStatement::~SqlStatement() {
  if (!stmt_) return;
  if (inUse_) {
    // Reset at once, so that no read stays open on the connection.
    sqlite3_reset(stmt_);
    // Bindings are cleared before the flag drops, so the next borrower does not inherit old
    // values.
    sqlite3_clear_bindings(stmt_);
    *inUse_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

SqlStatement& SqlStatement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

SqlStatement& SqlStatement::Bind(int index, std::u16string_view text) {
  std::string utf8 = Utf16ToUtf8(text);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 goes when this
  // method returns.
  sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  return *this;
}

SqlStatement& SqlStatement::Bind(int index, const std::vector<uint8_t>& bytes) {
  // An empty vector may have a null data pointer, which SQLite would bind as NULL. The non-null ""
  // with length 0 binds an empty blob instead.
  sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

SqlStatement& SqlStatement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

// Picks the binding by the alternative that the stored form holds; one that is no number, text or
// byte string binds NULL.
SqlStatement& SqlStatement::BindValue(int index, const PropValue& value) {
  const auto& stored = value.Stored();
  if (auto i = std::get_if<int64_t>(&stored)) return Bind(index, *i);
  if (auto d = std::get_if<double>(&stored)) {
    sqlite3_bind_double(stmt_, index, *d);
    return *this;
  }
  if (auto t = std::get_if<std::u16string>(&stored)) return Bind(index, std::u16string_view(*t));
  if (auto b = std::get_if<std::vector<uint8_t>>(&stored)) return Bind(index, *b);
  return BindNull(index);
}

bool SqlStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed run before throwing, so that the statement holds no read open. The code was
  // saved in rc beforehand.
  sqlite3_reset(stmt_);
  ThrowSql(db_, rc);
}

void SqlStatement::Run() {
  while (Step()) {
  }
}

void SqlStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t SqlStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
double SqlStatement::Double(int column) const { return sqlite3_column_double(stmt_, column); }
bool SqlStatement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::u16string SqlStatement::Text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked after sqlite3_column_text, because that call may convert the column to UTF-8 and so
  // change its byte count.
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? Utf8ToUtf16(std::string_view(p, static_cast<size_t>(n))) : std::u16string();
}

std::vector<uint8_t> SqlStatement::Blob(int column) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back
  // empty here; Value tells them apart by column type.
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

// The column type is read before any getter runs, since a getter may convert the value and leave
// the reported type undefined. NULL gives a missing value.
PropValue SqlStatement::Value(ULONG type, int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return PropValue::FromStored(type, Int(column));
    case SQLITE_FLOAT:
      return PropValue::FromStored(type, Double(column));
    case SQLITE_TEXT:
      return PropValue::FromStored(type, Text(column));
    case SQLITE_BLOB:
      return PropValue::FromStored(type, Blob(column));
    default:
      return PropValue();
  }
}

}  // namespace qn::store
