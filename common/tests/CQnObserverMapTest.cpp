/*
 * Checks the ids, references and snapshots of CQnObserverMap, which keeps sinks in an interface
 * table until they are removed by id. Observe draws its ids from a counter the caller passes,
 * while Advise numbers from 0 within one map. Sink counts its references without deleting itself,
 * so a count of 0 shows that the map let go of it. The fixture enters COM before a test and leaves
 * it afterwards.
 */
#include "CQnObserverMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "Com.h"

namespace {

struct ITestSink : IUnknown {
  static constexpr IID kIID = {0x2E51A0B7, 0x61C4, 0x4F0E, {0x8B, 0x21, 0x5D, 0x90, 0x0A, 0x11, 0x22, 0x01}};
  STDMETHOD(Notify)() = 0;

 protected:
  // Protected and not virtual, so that a sink cannot be deleted through the interface.
  ~ITestSink() = default;
};

// Counts its references; lives on the test's stack.
class Sink final : public ITestSink {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == ITestSink::kIID) {
      *ppv = static_cast<ITestSink*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Reaching 0 deletes nothing, since the object belongs to the test's stack.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Notify() override { return S_OK; }

  std::atomic<ULONG> refs{0};
};

class CQnObserverMapTest : public ::testing::Test {
 protected:
  // The table needs no registry, but activation may look there: give it a root of its own.
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qn-observers-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    setenv("TARVEL_ROOT", root.c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  static inline std::filesystem::path root;
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }

  CMTLock m_lock;
  // Outlives the sinks, which are locals of the test bodies, and is destroyed after TearDown has
  // left COM. A test therefore removes or clears its sinks before it returns.
  CQnObserverMap<ITestSink> m_map{m_lock};
};

TEST_F(CQnObserverMapTest, ObserveIdsStartAtOneAndUnobserveReleasesTheSink) {
  std::atomic<ULONG> counter{0};
  Sink a, b;
  ULONG idA = 0, idB = 0;
  ASSERT_EQ(m_map.Observe(&a, &idA, counter), S_OK);
  ASSERT_EQ(m_map.Observe(&b, &idB, counter), S_OK);
  EXPECT_EQ(idA, 1u);
  EXPECT_EQ(idB, 2u);
  EXPECT_GT(a.refs, 0u);  // the table holds the sink

  EXPECT_EQ(m_map.Unobserve(idA), S_OK);
  EXPECT_EQ(a.refs, 0u);
  EXPECT_EQ(m_map.Unobserve(idA), E_INVALIDARG);  // twice
  EXPECT_EQ(m_map.Unobserve(77), E_INVALIDARG);   // never handed out
  EXPECT_EQ(m_map.GetCount(), 1u);
  m_map.Clear();
  EXPECT_EQ(b.refs, 0u);
  EXPECT_TRUE(m_map.IsEmpty());
}

TEST_F(CQnObserverMapTest, AdviseIdsStartAtZeroPerMap) {
  Sink a, b;
  ULONG id = 99;
  ASSERT_EQ(m_map.Advise(&a, &id), S_OK);
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(m_map.Advise(&b, &id), S_OK);
  EXPECT_EQ(id, 1u);
  CMTLock otherLock;
  CQnObserverMap<ITestSink> other(otherLock);
  ASSERT_EQ(other.Advise(&a, &id), S_OK);
  EXPECT_EQ(id, 0u);
  other.Clear();
  m_map.Clear();
  EXPECT_EQ(a.refs, 0u);
}

TEST_F(CQnObserverMapTest, ASinkTheTableRefusesFailsUnexpectedAndSpendsItsId) {
  std::atomic<ULONG> counter{0};
  ULONG id = 0;
  HRESULT tableResult = S_OK;
  EXPECT_EQ(m_map.Observe(nullptr, &id, counter, &tableResult), E_UNEXPECTED);
  EXPECT_EQ(id, 1u);  // written out first
  EXPECT_TRUE(FAILED(tableResult));
  EXPECT_TRUE(m_map.IsEmpty());
  // The refused sink used up id 1 without being stored under it.
  EXPECT_EQ(m_map.Unobserve(1), E_INVALIDARG);

  EXPECT_EQ(m_map.Advise(nullptr, &id), E_UNEXPECTED);
  EXPECT_EQ(id, 0u);
  Sink a;
  ASSERT_EQ(m_map.Advise(&a, &id), S_OK);
  EXPECT_EQ(id, 1u);  // 0 is not handed out again
  EXPECT_EQ(m_map.Observe(&a, nullptr, counter), E_POINTER);
  m_map.Clear();
}

TEST_F(CQnObserverMapTest, SnapshotIsInIdOrderWithEmptySlotsForFailedFetches) {
  Sink sinks[3];
  ULONG ids[3];
  for (int i = 2; i >= 0; --i) ASSERT_EQ(m_map.Advise(&sinks[i], &ids[i]), S_OK);  // ids 2, 1, 0
  std::vector<CComPtr<ITestSink>> snapshot = m_map.Snapshot();
  ASSERT_EQ(snapshot.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(snapshot[i], static_cast<ITestSink*>(&sinks[2 - i]));
  // Drops the references the snapshot holds while the thread is still inside COM.
  snapshot.clear();

  // Outside COM nothing can be fetched from the table: every slot stays empty.
  CoUninitialize();
  snapshot = m_map.Snapshot();
  // COM is entered again before the checks on the snapshot can end the test, so that the
  // CoUninitialize in TearDown has its match.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(snapshot.size(), 3u);
  for (const auto& s : snapshot) EXPECT_EQ(s, nullptr);
  m_map.Clear();
  for (auto& s : sinks) EXPECT_EQ(s.refs, 0u);
}

// Registrations, removals and snapshots from several threads at once.
TEST_F(CQnObserverMapTest, ConcurrentObserversGetDistinctIds) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::atomic<ULONG> counter{0};
  Sink sink;
  std::latch start(kThreads);
  // Each thread writes to its own inner vector, so no lock is needed; they are read after the
  // join.
  std::vector<std::vector<ULONG>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      // Holds the threads until all six are here, so that their rounds can overlap.
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        ULONG id = 0;
        // A failure is noted without leaving the loop, so the thread still reaches its
        // CoUninitialize.
        if (m_map.Observe(&sink, &id, counter) != S_OK) ADD_FAILURE();
        for (const auto& s : m_map.Snapshot())
          if (s) s->Notify();
        // Odd rounds keep their id and even ones remove it again, which leaves 100 of 200 per
        // thread.
        if (i % 2)
          kept[t].push_back(id);
        else if (m_map.Unobserve(id) != S_OK)
          ADD_FAILURE();
      }
      CoUninitialize();
    });
  }
  for (auto& th : threads) th.join();
  std::set<ULONG> distinct;
  for (const auto& ids : kept) distinct.insert(ids.begin(), ids.end());
  // 6 * 200 / 2 = 600; an id handed out twice would collapse in the set and make it smaller.
  EXPECT_EQ(distinct.size(), size_t{kThreads} * kRounds / 2);
  EXPECT_EQ(m_map.GetCount(), distinct.size());
  EXPECT_EQ(counter.load(), ULONG{kThreads} * kRounds);
  m_map.Clear();
  EXPECT_EQ(sink.refs, 0u);
}

}  // namespace
