#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "ScopedMachineRoot.h"
#include "sqlite/BlobHandle.h"
#include "sqlite/Database.h"
#include "sqlite/LogBatchingVfs.h"
#include "sqlite/Statement.h"
#include "sqlite/StatementCache.h"
#include "sqlite/Transaction.h"

namespace qn::sqlite {
namespace {

[[noreturn]] void ThrowFailure(const Failure& failure) { throw failure; }

class SqliteTest : public ::testing::Test {
 protected:
  Database OpenTest(Options options = {}) {
    options.raise = ThrowFailure;
    options.create = true;
    return Database::Open(m_root.Path() / "test.db", options);
  }
  // The failure `work` raised (a default one when none).
  template <typename F>
  static Failure FailureOf(F&& work) {
    try {
      work();
    } catch (const Failure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no failure raised";
    return {};
  }

  test::ScopedMachineRoot m_root{"sqlite"};
};

TEST_F(SqliteTest, ValuesComeBackAsBound) {
  Database db = OpenTest();
  db.Exec("CREATE TABLE t(v)");
  const std::vector<uint8_t> bytes{0, 1, 2, 255};
  struct Case {
    const char* name;
    void (*bind)(Statement&, const std::vector<uint8_t>&);
    Statement::Type type;
    int64_t size;  // bytes as SQLite reads the value
  };
  const Case cases[] = {
      {"integer", [](Statement& s, const auto&) { s.Bind(1, int64_t{-7}); }, Statement::Type::Integer, 2},
      {"double", [](Statement& s, const auto&) { s.BindDouble(1, 2.5); }, Statement::Type::Float, 3},
      {"text", [](Statement& s, const auto&) { s.Bind(1, std::u16string_view(u"\u00e4 \u20ac")); },
       Statement::Type::Text, 6},
      {"empty text", [](Statement& s, const auto&) { s.Bind(1, std::u16string_view()); }, Statement::Type::Text, 0},
      {"blob", [](Statement& s, const auto& b) { s.Bind(1, std::span<const uint8_t>(b)); }, Statement::Type::Blob, 4},
      {"empty blob", [](Statement& s, const auto&) { s.Bind(1, std::span<const uint8_t>()); }, Statement::Type::Blob,
       0},
      {"zero blob", [](Statement& s, const auto&) { s.BindZeroBlob(1, 3); }, Statement::Type::Blob, 3},
      {"null", [](Statement& s, const auto&) { s.BindNull(1); }, Statement::Type::Null, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.Exec("DELETE FROM t");
    Statement insert(db, "INSERT INTO t(v) VALUES(?)");
    c.bind(insert, bytes);
    insert.Run();
    Statement select(db, "SELECT v FROM t");
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.ColumnType(0), c.type);
    EXPECT_EQ(select.Bytes(0), c.size);
    EXPECT_FALSE(select.Step());
  }
  Statement insert(db, "INSERT INTO t(v) VALUES(?)");
  insert.Bind(1, std::u16string_view(u"\u00e4 \u20ac")).Run();
  Statement select(db, "SELECT v FROM t WHERE typeof(v) = 'text'");
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.Text(0), u"\u00e4 \u20ac");
}

TEST_F(SqliteTest, FailuresReachTheOwnersRaiseWithStageAndCode) {
  Database db = OpenTest();
  db.Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v UNIQUE)");
  std::ofstream(m_root.Path() / "junk.db") << std::string(4096, 'x');

  struct Case {
    const char* name;
    std::function<void()> work;
    Failure::Stage stage;
    int primary;
  };
  const Case cases[] = {
      {"missing file", [&] { Database::Open(m_root.Path() / "none.db", Options{ThrowFailure}); }, Failure::Stage::Open,
       SQLITE_CANTOPEN},
      {"not a database", [&] { Database::Open(m_root.Path() / "junk.db", Options{ThrowFailure}); },
       Failure::Stage::Setup, SQLITE_NOTADB},
      {"bad SQL", [&] { Statement(db, "SELEKT 1"); }, Failure::Stage::Prepare, SQLITE_ERROR},
      {"bind out of range", [&] { Statement(db, "SELECT ?").Bind(2, int64_t{1}); }, Failure::Stage::Execute,
       SQLITE_RANGE},
      {"constraint",
       [&] {
         db.Exec("INSERT INTO t(v) VALUES(1)");
         Statement(db, "INSERT INTO t(v) VALUES(1)").Run();
       },
       Failure::Stage::Execute, SQLITE_CONSTRAINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure failure = FailureOf(c.work);
    EXPECT_EQ(failure.stage, c.stage);
    EXPECT_EQ(failure.Primary(), c.primary);
    EXPECT_FALSE(failure.message.empty());
    EXPECT_FALSE(failure.file.empty());
  }
}

TEST_F(SqliteTest, OpenAppliesThePolicy) {
  Database db = OpenTest(Options{nullptr, true, Journal::Wal, Synchronous::Normal});
  Statement journal(db, "PRAGMA journal_mode");
  ASSERT_TRUE(journal.Step());
  EXPECT_EQ(journal.Utf8(0), "wal");
  Statement sync(db, "PRAGMA synchronous");
  ASSERT_TRUE(sync.Step());
  EXPECT_EQ(sync.Int(0), 1);  // NORMAL
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  Database db = OpenTest();
  db.Exec("CREATE TABLE t(v)");
  {
    Transaction txn(db, Transaction::Kind::Immediate);
    db.Exec("INSERT INTO t VALUES(1)");
  }
  {
    Transaction txn(db, Transaction::Kind::Deferred);
    db.Exec("INSERT INTO t VALUES(2)");
    txn.Commit();
  }
  Statement s(db, "SELECT group_concat(v) FROM t");
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(s.Utf8(0), "2");
}

TEST_F(SqliteTest, CacheLendsAFreshStatementWhileOneIsOut) {
  Database db = OpenTest();
  db.Exec("CREATE TABLE t(v); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)");
  StatementCache cache(db);
  constexpr const char* kSql = "SELECT v FROM t ORDER BY v";
  {
    Statement outer = cache.Lend(kSql);
    ASSERT_TRUE(outer.Step());
    Statement inner = cache.Lend(kSql);  // the cached one is out: a fresh one
    ASSERT_TRUE(inner.Step());
    EXPECT_EQ(inner.Int(0), 1);
    ASSERT_TRUE(outer.Step());
    EXPECT_EQ(outer.Int(0), 2);
  }
  Statement again = cache.Lend(kSql);  // given back reset
  ASSERT_TRUE(again.Step());
  EXPECT_EQ(again.Int(0), 1);
}

TEST_F(SqliteTest, ABlobIsWrittenAndReadInPieces) {
  Database db = OpenTest();
  db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
  std::vector<uint8_t> bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  Statement(db, "INSERT INTO t(id, data) VALUES(5, ?)").BindZeroBlob(1, bytes.size()).Run();
  {
    BlobHandle blob(db, "t", "data", 5, true);
    ASSERT_EQ(blob.Size(), bytes.size());
    for (size_t at = 0; at < bytes.size(); at += 30000)
      blob.Write(at, std::span<const uint8_t>(bytes).subspan(at, std::min<size_t>(30000, bytes.size() - at)));
  }
  BlobHandle blob(db, "t", "data", 5, false);
  std::vector<uint8_t> back(bytes.size());
  for (size_t at = 0; at < back.size(); at += 45000)
    blob.Read(at, std::span<uint8_t>(back).subspan(at, std::min<size_t>(45000, back.size() - at)));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(FailureOf([&] { BlobHandle(db, "t", "data", 6, false); }).Primary(), SQLITE_ERROR);  // no such row
}

// A connection whose log writes are gathered: each commit is there, whole,
// for another connection as soon as it returns, small or larger than what is
// gathered at most; a transaction rolled back leaves nothing.
TEST_F(SqliteTest, GatheredLogWritesReachOtherConnectionsWithEachCommit) {
  Options gathering{nullptr, true, Journal::Wal, Synchronous::Normal};
  gathering.batchLogWrites = true;
  Database writer = OpenTest(gathering);
  writer.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
  Database reader = OpenTest(Options{nullptr, true, Journal::Wal, Synchronous::Normal});
  const size_t sizes[] = {10, 5000, LogBatchingVfs::kMostGathered + 12345, 3 * LogBatchingVfs::kMostGathered, 1};
  int64_t id = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + size);
    {
      Transaction t(writer, Transaction::Kind::Immediate);
      Statement insert(writer, "INSERT INTO t(data) VALUES(?)");
      insert.Bind(1, data).Run();
      id = writer.LastInsertRowId();
      t.Commit();
    }
    Statement read(reader, "SELECT data FROM t WHERE id = ?");
    read.Bind(1, id);
    ASSERT_TRUE(read.Step());
    EXPECT_TRUE(read.Blob(0) == data);
  }
  {
    Transaction t(writer, Transaction::Kind::Immediate);
    writer.Exec("DELETE FROM t");
  }
  Statement count(reader, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(count.Int(0), 5);
  // A checkpoint reads the gathered log back into the file.
  writer.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  Statement check(reader, "PRAGMA integrity_check");
  ASSERT_TRUE(check.Step());
  EXPECT_EQ(check.Utf8(0), "ok");
}

}  // namespace
}  // namespace qn::sqlite
