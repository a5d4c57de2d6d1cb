/*
 * Runs eight threads against the count table behind CQnAutoPtr, and against one CMTLock, to check
 * that no count or increment is lost. The pointer tests share the static Counted::destroyed, so
 * each resets it before its threads race for the pointee.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <thread>
#include <vector>

#include "CMTLock.h"
#include "CMTLockScope.h"
#include "CQnAutoPtr.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 500;

struct Counted {
  static inline std::atomic<int> destroyed{0};
  ~Counted() { ++destroyed; }
};

// Threads copy, assign, reset and drop pointers to one shared object, and
// allocate and free buffers of their own, all through the one count table.
TEST(CQnAutoPtrConcurrencyTest, ConcurrentCountChangesFreeEachPointeeOnce) {
  Counted::destroyed = 0;
  // A baseline, because the table serves the whole executable and may already hold other entries.
  const size_t entriesBefore = CQnRefCountTable::GetEntryCount();
  auto* shared = new Counted;
  CQnAutoPtr<Counted> origin(shared);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CQnAutoPtr<Counted> mine(origin);  // copied before any thread runs on
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        CQnAutoPtr<Counted> copy(mine);
        // Joins the existing count, since the table is keyed by address; dropping it cannot free
        // the object while origin holds a share.
        CQnAutoPtr<Counted> fromRaw(shared);
        CQnAutoPtr<Counted> assigned;
        assigned = copy;
        fromRaw.Reset(nullptr);
        CQnAutoPtr<unsigned char, ArrayAlloc<unsigned char>> buffer;
        buffer.Allocate(static_cast<ULONG>(t + 1));
        buffer[0] = static_cast<unsigned char>(i);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Counted::destroyed, 0);
  // Each thread's own share went when its lambda returned, which join waits for, so only origin's
  // is left.
  EXPECT_EQ(CQnRefCountTable::GetCount(shared), 1);
  origin.Release();
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_EQ(CQnRefCountTable::GetEntryCount(), entriesBefore);
}

// The last share may be dropped on any thread: exactly one frees.
TEST(CQnAutoPtrConcurrencyTest, RacingLastReleasesFreeOnce) {
  constexpr int kRaces = 200;
  std::vector<CQnAutoPtr<Counted>> holders(kThreads);
  std::barrier sync(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int race = 0; race < kRaces; ++race) {
        sync.arrive_and_wait();  // holders are set up
        holders[t].Release();
        sync.arrive_and_wait();  // every share is dropped
      }
    });
  }
  for (int race = 0; race < kRaces; ++race) {
    Counted::destroyed = 0;
    holders[0].Allocate();
    // The workers are still held at their first wait, so only this thread touches the slots; the
    // pointee ends up with eight shares.
    for (int t = 1; t < kThreads; ++t) holders[t] = holders[0];
    sync.arrive_and_wait();
    // The first wait starts the releases; this one returns once all eight are done.
    sync.arrive_and_wait();
    EXPECT_EQ(Counted::destroyed, 1);
  }
  for (auto& th : threads) th.join();
}

TEST(CQnAutoPtrConcurrencyTest, CMTLockExcludesOtherThreads) {
  CMTLock lock;
  long total = 0;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        CMTLockScope outer(lock);
        CMTLockScope inner(lock);
        // A plain long, so only the lock keeps increments from being lost: 8 threads of 500 rounds
        // give 4000.
        ++total;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(total, long{kThreads} * kRounds);
}

}  // namespace
