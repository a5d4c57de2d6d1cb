// One SQLite connection, opened with the busy, journal and synchronous policy
// its owner chose for that database. Every failure of this layer goes to the
// owner's Raise function, which turns SQLite's code into the owner's own error;
// values reach SQL only as bound parameters (see Statement).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

struct sqlite3;

namespace qn::sqlite {

// A failed SQLite call as the owner's Raise function sees it.
struct Failure {
  enum class Stage {
    Open,     // the file could not be opened
    Setup,    // the policy could not be applied: mostly a file that is no database
    Prepare,  // a statement could not be prepared
    Execute,  // a statement, a bind or a transaction failed
  };
  Stage stage = Stage::Execute;
  int code = 0;         // the extended result code
  std::string message;  // SQLite's text
  std::filesystem::path file;

  int Primary() const { return code & 0xFF; }
};

// Throws the owner's error for a failure; it must not return.
using Raise = void (*)(const Failure&);

enum class Journal { Rollback, Wal };
enum class Synchronous { Off, Normal, Full };
enum class Threading {
  Serialized,  // SQLite serialises the threads that share the connection
  OwnerLocks,  // the owner holds a lock around every use
};

struct Options {
  Raise raise = nullptr;
  bool create = false;
  Journal journal = Journal::Rollback;
  Synchronous synchronous = Synchronous::Full;
  std::chrono::milliseconds busyTimeout{0};
  Threading threading = Threading::Serialized;
  bool batchLogWrites = false;  // a WAL database's log writes go through LogBatchingVfs
};

class Database {
 public:
  // Opens (and with `create`, makes) the file and applies the policy.
  static Database Open(const std::filesystem::path& path, const Options& options);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs SQL without parameters or rows (a schema, a pragma), one or more statements.
  void Exec(const char* sql) const;
  int64_t LastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t Changes() const;

  const std::filesystem::path& Path() const { return m_path; }
  sqlite3* Handle() const { return m_db; }
  // Whether the connection may only read: SQLite opens a file this process
  // may not write that way, and every write then fails.
  bool ReadOnly() const;

  // Hands the connection's last error to the owner's Raise function.
  [[noreturn]] void Fail(Failure::Stage stage, int code) const;
  [[noreturn]] void Fail(const Failure& failure) const;

 private:
  Database(sqlite3* db, std::filesystem::path path, Raise raise);

  sqlite3* m_db = nullptr;
  std::filesystem::path m_path;
  Raise m_raise = nullptr;
};

}  // namespace qn::sqlite
