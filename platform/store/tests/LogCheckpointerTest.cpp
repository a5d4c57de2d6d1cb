// The log checkpointer: when it copies a database file's write-ahead log
// back into the file, on its own thread.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "LogCheckpointer.h"
#include "TestRoot.h"

namespace qn::store {
namespace {

using testing::TestRoot;

// The log is copied back into the file on the checkpointer's own thread, once
// commits wrote enough pages into it since the last copy; a file that is gone
// is not made again.
TEST(LogCheckpointer, CopiesTheLogOnceEnoughPagesWereWritten) {
  TestRoot root;
  const std::filesystem::path path = root.Path() / "log.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  int logPages = 0;
  sqlite3_wal_hook(
      db,
      [](void* pages, sqlite3*, const char*, int count) {
        *static_cast<int*>(pages) = count;
        return SQLITE_OK;
      },
      &logPages);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(data BLOB)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto fileBefore = std::filesystem::file_size(path);

  LogCheckpointer checkpointer(path);
  struct Case {
    int pages;  // pages written into the log by the commit
    bool copied;
  };
  const Case cases[] = {{10, false}, {LogCheckpointer::kPagesPerCopy, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    const std::string insert = "INSERT INTO t VALUES(zeroblob(" + std::to_string(c.pages * 4096) + "))";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    checkpointer.Committed(logPages);
    checkpointer.Settle();
    EXPECT_EQ(std::filesystem::file_size(path) > fileBefore, c.copied);
  }
  sqlite3_close(db);

  const std::filesystem::path gone = root.Path() / "gone.db";
  LogCheckpointer missing(gone);
  missing.Committed(LogCheckpointer::kPagesPerCopy);
  missing.Settle();
  EXPECT_FALSE(std::filesystem::exists(gone));
}

}  // namespace
}  // namespace qn::store
