// A prepared SQLite statement: values are always bound as parameters, never
// spliced into the SQL text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PropValue.h"

namespace qn::store {

class SqlStatement {
 public:
  // A statement of its own, finalized when it goes.
  SqlStatement(sqlite3* db, const std::string& sql);
  // A statement lent by a connection's cache: reset and given back when it goes.
  SqlStatement(sqlite3* db, sqlite3_stmt* lent, bool* inUse);
  SqlStatement(SqlStatement&& other) noexcept;
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;
  SqlStatement& operator=(SqlStatement&&) = delete;

  // Binding (parameters count from 1). A PropValue binds its database form.
  SqlStatement& Bind(int index, int64_t value);
  SqlStatement& Bind(int index, std::u16string_view text);
  SqlStatement& Bind(int index, const std::vector<uint8_t>& bytes);
  SqlStatement& BindNull(int index);
  SqlStatement& BindValue(int index, const PropValue& value);

  // Steps once: true while a row is available. Failures throw StoreError.
  bool Step();
  // Steps to the end of a statement that returns no rows.
  void Run();
  void Reset();

  int64_t Int(int column) const;
  double Double(int column) const;
  bool IsNull(int column) const;
  std::u16string Text(int column) const;
  std::vector<uint8_t> Blob(int column) const;
  // The value of column `column` read as a property of `type`.
  PropValue Value(ULONG type, int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool* inUse_ = nullptr;  // lent: the cache's flag to clear
};

// "?,?,...,?" with `count` placeholders, for IN lists of bound values.
std::string Placeholders(size_t count);

}  // namespace qn::store
