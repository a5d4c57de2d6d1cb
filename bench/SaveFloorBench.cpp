// What SQLite itself needs for one commit on this machine, with the store's
// own policy (WAL, synchronous NORMAL, log writes batched into one write,
// freed pages not zeroed, no checkpoint inside a commit): the smallest write
// transaction, and the bare change a zipped attachment makes (the message's
// row updated, an 8 KB data row out, a 3 KB one in). No property rows, no
// sizes, no object layer: a floor under what a processing save can cost.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "MachineLoad.h"
#include "ScopedMachineRoot.h"
#include "sqlite/Database.h"
#include "sqlite/Statement.h"

namespace {

using qn::sqlite::Statement;

constexpr int kRows = 20000;
constexpr size_t kOriginal = 8 * 1024;
constexpr size_t kZipped = 3000;

[[noreturn]] void Raise(const qn::sqlite::Failure& failure) {
  throw std::runtime_error(failure.file.string() + ": " + failure.message);
}

int NoCheckpoint(void*, sqlite3*, const char*, int) { return SQLITE_OK; }

// Runs a statement and makes it ready for the next binds.
void Run(Statement& s) {
  s.Run();
  s.Reset();
}

// A file of kRows messages, each with 8 KB of data that does not compress.
struct FloorFile {
  qn::test::ScopedMachineRoot root{"save-floor"};
  qn::sqlite::Database db;

  FloorFile()
      : db(qn::sqlite::Database::Open(root.Path() / "floor.db", {.raise = Raise,
                                                                 .create = true,
                                                                 .journal = qn::sqlite::Journal::Wal,
                                                                 .synchronous = qn::sqlite::Synchronous::Normal,
                                                                 .batchLogWrites = true})) {
    sqlite3_wal_hook(db.Handle(), &NoCheckpoint, nullptr);
    db.Exec("PRAGMA secure_delete=FAST");
    db.Exec(
        "CREATE TABLE messages(id INTEGER PRIMARY KEY, size INTEGER);"
        "CREATE TABLE data(id INTEGER PRIMARY KEY, bytes BLOB NOT NULL);");
    std::mt19937 random(7);
    std::vector<uint8_t> original(kOriginal);
    db.Exec("BEGIN");
    Statement message(db, "INSERT INTO messages VALUES(?, ?)");
    Statement data(db, "INSERT INTO data VALUES(?, ?)");
    for (int i = 0; i < kRows; ++i) {
      for (uint8_t& b : original) b = static_cast<uint8_t>(random());
      Run(message.Bind(1, int64_t{i}).Bind(2, int64_t{kOriginal}));
      Run(data.Bind(1, int64_t{i}).Bind(2, std::span<const uint8_t>(original)));
    }
    db.Exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  }
};

void Report(benchmark::State& state, int64_t commits, double seconds) {
  state.counters["us_per_commit"] = seconds * 1e6 / static_cast<double>(commits);
  RecordMachineLoad(state);
}

// BEGIN IMMEDIATE, one row's integer, COMMIT.
void BM_SmallestWrite(benchmark::State& state) {
  FloorFile file;
  Statement begin(file.db, "BEGIN IMMEDIATE");
  Statement update(file.db, "UPDATE messages SET size = ? WHERE id = ?");
  Statement commit(file.db, "COMMIT");
  int64_t n = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Run(begin);
    Run(update.Bind(1, n).Bind(2, (n * 4) % kRows));
    Run(commit);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++n;
  }
  Report(state, n, seconds);
}
BENCHMARK(BM_SmallestWrite)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// What every zipped attachment changes at the least: the message's size, the
// original data row out and the zipped one in, one commit.
void BM_ReplaceData(benchmark::State& state) {
  FloorFile file;
  Statement begin(file.db, "BEGIN IMMEDIATE");
  Statement update(file.db, "UPDATE messages SET size = ? WHERE id = ?");
  Statement remove(file.db, "DELETE FROM data WHERE id = ?");
  Statement insert(file.db, "INSERT INTO data VALUES(?, ?)");
  Statement commit(file.db, "COMMIT");
  const std::vector<uint8_t> zipped(kZipped, 'x');
  int64_t n = 0;
  double seconds = 0;
  for (auto _ : state) {
    const int64_t id = (n * 4) % kRows;
    const auto start = std::chrono::steady_clock::now();
    Run(begin);
    Run(update.Bind(1, int64_t{kZipped}).Bind(2, id));
    Run(remove.Bind(1, id));
    Run(insert.Bind(1, kRows + n).Bind(2, std::span<const uint8_t>(zipped)));
    Run(commit);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++n;
  }
  Report(state, n, seconds);
}
BENCHMARK(BM_ReplaceData)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
