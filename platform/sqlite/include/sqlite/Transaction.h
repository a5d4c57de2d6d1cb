// One SQLite transaction as a scope: rolled back when it goes uncommitted.
#pragma once

namespace qn::sqlite {

class Database;

class Transaction {
 public:
  enum class Kind {
    Deferred,   // takes locks as statements need them
    Immediate,  // takes the write lock at once, so a writer waits instead of failing when it upgrades
  };
  Transaction(const Database& db, Kind kind);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();

 private:
  const Database& m_db;
  bool m_open = false;
};

}  // namespace qn::sqlite
