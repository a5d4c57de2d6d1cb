// Prepared statements of one connection kept for reuse, keyed by their SQL.
// A statement lent out is reset and given back when the borrower's Statement
// goes; asking again while it is lent prepares a fresh one. Not thread-safe:
// the connection's owner holds its lock around every use.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqlite/Statement.h"

namespace qn::sqlite {

class StatementCache {
 public:
  explicit StatementCache(const Database& db);
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  Statement Lend(std::string_view sql);

 private:
  struct Entry;
  const Database* m_db;
  std::unordered_map<std::string, std::unique_ptr<Entry>> m_entries;
};

}  // namespace qn::sqlite
