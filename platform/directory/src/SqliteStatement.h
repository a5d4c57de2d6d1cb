// One prepared statement of the directory database, finalized when it goes
// out of scope. Texts travel as UTF-8.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

namespace qn {

class SqliteStatement {
 public:
  // Throws DirectoryError (naming file) when the statement cannot be prepared.
  SqliteStatement(sqlite3* db, const std::string& file, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(int index, std::u16string_view text);
  SqliteStatement& Bind(int index, const std::vector<BYTE>& blob);
  SqliteStatement& Bind(int index, int64_t value);

  // True while a row is there; false when done. Throws on failure; a
  // constraint failure throws with constraintCode.
  bool Step(DWORD constraintCode = ERROR_GEN_FAILURE);

  std::u16string Text(int column) const;
  std::vector<BYTE> Blob(int column) const;
  int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3* db_;
  std::string file_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace qn
