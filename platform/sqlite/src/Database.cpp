/*
 * Opens a SQLite connection, applies its settings and owns it until destruction. Open reports a
 * failed open directly, since no Database exists yet; later failures go through Fail, which
 * collects SQLite's message and calls the owner's Raise function. Moving hands the connection over
 * and leaves the source with null.
 */
#include "sqlite/Database.h"
#include "sqlite/LogBatchingVfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <utility>

namespace qn::sqlite {
namespace {

const char* JournalPragma(Journal journal) {
  return journal == Journal::Wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE";
}

const char* SynchronousPragma(Synchronous synchronous) {
  switch (synchronous) {
    case Synchronous::Off:
      return "PRAGMA synchronous=OFF";
    case Synchronous::Normal:
      return "PRAGMA synchronous=NORMAL";
    case Synchronous::Full:
      break;
  }
  return "PRAGMA synchronous=FULL";
}

// SQLite counts every allocation of the process under one lock of its own,
// on which the connections of parallel workers queued; nothing reads the
// counts. Only possible before SQLite's first use.
void StopMemoryStatistics() {
  // The static makes this one call per process, even when threads open databases at the same time.
  // A refusal is ignored, as SQLite then merely goes on counting.
  static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static_cast<void>(once);
}

}  // namespace

Database Database::Open(const std::filesystem::path& path, const Options& options) {
  StopMemoryStatistics();
  int flags = SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0) |
              (options.threading == Threading::Serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX);
  sqlite3* handle = nullptr;
  // A null name selects SQLite's default VFS, which is also what happens if the batching one could
  // not be registered.
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, options.batchLogWrites ? LogBatchingVfs::Name() : nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle that holds the message; it is null when SQLite could
    // not allocate one. The text is copied before the close frees it.
    Failure failure{Failure::Stage::Open, rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc), path};
    sqlite3_close(handle);
    options.raise(failure);
    std::abort();  // a Raise function never returns
  }
  // From here the Database owns the handle, so an error thrown by Fail below also closes it.
  Database db(handle, path, options.raise);
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, static_cast<int>(options.busyTimeout.count()));
  for (const char* pragma : {JournalPragma(options.journal), SynchronousPragma(options.synchronous)}) {
    rc = sqlite3_exec(handle, pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) db.Fail(Failure::Stage::Setup, rc);
  }
  return db;
}

Database::Database(sqlite3* db, std::filesystem::path path, Raise raise)
    : m_db(db), m_path(std::move(path)), m_raise(raise) {}

Database::Database(Database&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_path(std::move(other.m_path)), m_raise(other.m_raise) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed before it is replaced; for a null one this does
    // nothing.
    sqlite3_close_v2(m_db);
    m_db = std::exchange(other.m_db, nullptr);
    m_path = std::move(other.m_path);
    m_raise = other.m_raise;
  }
  return *this;
}

// close_v2: statements a cache still holds are finalized by their owner after.
Database::~Database() { sqlite3_close_v2(m_db); }

void Database::Exec(const char* sql) const {
  char* error = nullptr;
  int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return;
  // Failure copies the text, so SQLite's buffer can be freed before Fail throws.
  Failure failure{Failure::Stage::Execute, rc, error ? error : sqlite3_errmsg(m_db), m_path};
  sqlite3_free(error);
  Fail(failure);
}

int64_t Database::LastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

bool Database::ReadOnly() const { return sqlite3_db_readonly(m_db, "main") == 1; }

int64_t Database::Changes() const { return sqlite3_changes64(m_db); }

// SQLite keeps only the message of the latest call, so this must come before any other call on the
// connection.
void Database::Fail(Failure::Stage stage, int code) const { Fail(Failure{stage, code, sqlite3_errmsg(m_db), m_path}); }

void Database::Fail(const Failure& failure) const {
  m_raise(failure);
  std::abort();  // a Raise function never returns
}

}  // namespace qn::sqlite
