#include "sqlite/Statement.h"

#include <sqlite3.h>

#include <utility>

#include "WideString.h"
#include "sqlite/Database.h"

namespace qn::sqlite {

std::string Placeholders(size_t count) {
  std::string s;
  s.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) s += i ? ",?" : "?";
  return s;
}

Statement::Statement(const Database& db, std::string_view sql) : m_db(&db) {
  int rc = sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
  if (rc != SQLITE_OK) db.Fail(Failure::Stage::Prepare, rc);
}

Statement::Statement(const Database& db, sqlite3_stmt* lent, bool* inUse) : m_db(&db), m_stmt(lent), m_inUse(inUse) {
  *m_inUse = true;
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)), m_inUse(std::exchange(other.m_inUse, nullptr)) {}

Statement::~Statement() {
  if (!m_stmt) return;
  if (m_inUse) {
    // Reset at once, so that no read stays open on the connection.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    *m_inUse = false;
  } else {
    sqlite3_finalize(m_stmt);
  }
}

void Statement::Check(int rc) const {
  if (rc != SQLITE_OK) m_db->Fail(Failure::Stage::Execute, rc);
}

Statement& Statement::Bind(int index, int64_t value) {
  Check(sqlite3_bind_int64(m_stmt, index, value));
  return *this;
}

Statement& Statement::BindDouble(int index, double value) {
  Check(sqlite3_bind_double(m_stmt, index, value));
  return *this;
}

Statement& Statement::Bind(int index, std::u16string_view text) { return BindUtf8(index, ToUtf8(text)); }

Statement& Statement::BindUtf8(int index, std::string_view text) {
  // A null pointer would bind NULL: an empty text is bound as "".
  Check(
      sqlite3_bind_text64(m_stmt, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::Bind(int index, std::span<const uint8_t> bytes) {
  // A null pointer would bind NULL: an empty blob is a zero-length blob.
  Check(bytes.empty() ? sqlite3_bind_zeroblob(m_stmt, index, 0)
                      : sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::BindNull(int index) {
  Check(sqlite3_bind_null(m_stmt, index));
  return *this;
}

Statement& Statement::BindZeroBlob(int index, uint64_t size) {
  Check(sqlite3_bind_zeroblob64(m_stmt, index, size));
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Failure failure{Failure::Stage::Execute, rc, sqlite3_errmsg(m_db->Handle()), m_db->Path()};
  sqlite3_reset(m_stmt);  // ends whatever the statement had begun
  m_db->Fail(failure);
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() {
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

Statement::Type Statement::ColumnType(int column) const {
  return static_cast<Type>(sqlite3_column_type(m_stmt, column));
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

double Statement::Double(int column) const { return sqlite3_column_double(m_stmt, column); }

std::u16string Statement::Text(int column) const { return ToUtf16(Utf8(column)); }

std::string_view Statement::Utf8(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string_view();
}

std::vector<uint8_t> Statement::Blob(int column) const {
  auto view = BlobView(column);
  return std::vector<uint8_t>(view.begin(), view.end());
}

std::span<const uint8_t> Statement::BlobView(int column) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, column));
  return p ? std::span<const uint8_t>(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
           : std::span<const uint8_t>();
}

int64_t Statement::Bytes(int column) const { return sqlite3_column_bytes(m_stmt, column); }

}  // namespace qn::sqlite
