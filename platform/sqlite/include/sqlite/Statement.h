// One prepared statement of a Database. Every bind and step is checked: a
// failure goes to the database's Raise function. An empty blob is bound as a
// zero-length blob, never as NULL. Texts travel as UTF-8 in the database.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace qn::sqlite {

class Database;

class Statement {
 public:
  // A statement of its own, finalized when it goes.
  Statement(const Database& db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Parameters count from 1.
  Statement& Bind(int index, int64_t value);
  Statement& BindDouble(int index, double value);
  Statement& Bind(int index, std::u16string_view text);
  Statement& BindUtf8(int index, std::string_view text);
  Statement& Bind(int index, std::span<const uint8_t> bytes);
  Statement& BindNull(int index);
  // A blob of `size` zero bytes, to be written in pieces (BlobHandle).
  Statement& BindZeroBlob(int index, uint64_t size);

  // Steps once: true while a row is available.
  bool Step();
  // Steps to the end of a statement that returns no rows.
  void Run();
  // Makes the statement ready to run again, its parameters cleared.
  void Reset();

  enum class Type { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };
  Type ColumnType(int column) const;
  bool IsNull(int column) const { return ColumnType(column) == Type::Null; }
  int64_t Int(int column) const;
  double Double(int column) const;
  std::u16string Text(int column) const;
  std::string_view Utf8(int column) const;  // valid until the next step
  std::vector<uint8_t> Blob(int column) const;
  std::span<const uint8_t> BlobView(int column) const;  // valid until the next step
  int64_t Bytes(int column) const;

 private:
  friend class StatementCache;
  Statement(const Database& db, sqlite3_stmt* lent, bool* inUse);
  void Check(int rc) const;

  const Database* m_db;
  sqlite3_stmt* m_stmt = nullptr;
  bool* m_inUse = nullptr;  // lent by a cache: the flag to clear when it goes
};

// "?,?,...,?" with `count` placeholders, for IN lists of bound values.
std::string Placeholders(size_t count);

}  // namespace qn::sqlite
