// One prepared SQLite statement with its parameters bound by position. Every
// failure throws RegistryError; SQL text never carries outside data.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

namespace qn::registry {

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(int index, int64_t value);
  SqliteStatement& BindBlob(int index, const void* data, size_t size);
  SqliteStatement& BindBlob(int index, std::string_view bytes) { return BindBlob(index, bytes.data(), bytes.size()); }
  SqliteStatement& BindName(int index, std::u16string_view name);  // UTF-16 as stored bytes
  SqliteStatement& BindText(int index, std::u16string_view text);

  // Steps once: true while a row is available.
  bool Step();
  // Steps to completion, for statements that return no rows.
  void Run();

  int64_t Int(int column) const;
  std::vector<BYTE> Blob(int column) const;
  std::u16string Name(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The Windows code for an SQLite result (ERROR_BADDB for a damaged file,
// ERROR_REGISTRY_IO_FAILED otherwise).
DWORD ErrorFromSqlite(int rc);

}  // namespace qn::registry
