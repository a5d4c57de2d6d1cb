// Statistics under load: eight threads bump while two threads observe and
// unobserve. No increment may be lost, nothing may deadlock, and an observer
// is called at most once per notifier tick however many bumps happen.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "CCountingStatisticsObserver.h"
#include "CTVStatistics.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"

namespace {

using qn::engine::CreateEngineObject;

class StatisticsConcurrencyTest : public EngineTestEnvironment {};

TEST_F(StatisticsConcurrencyTest, BumpsWhileObserversComeAndGo) {
  constexpr int kBumpers = 8;
  constexpr int kObserverThreads = 2;
  constexpr ULONGLONG kBumpsPerThread = 20000;

  CComPtr<ITVStatistics> stats;
  ASSERT_EQ(CreateEngineObject(CLSID_TVStatistics, &stats), S_OK);
  auto* object = static_cast<CTVStatistics*>(static_cast<ITVStatistics*>(stats));

  // Observes throughout, to count deliveries against ticks.
  auto steady = CCountingStatisticsObserver::Create();
  ULONG steadyId = 0;
  ASSERT_EQ(stats->Observe(steady, &steadyId), S_OK);
  const ULONGLONG ticksBefore = object->GetNotifierTicksForTesting();

  std::latch start(kBumpers + kObserverThreads);
  std::atomic<int> bumpersLeft{kBumpers};
  std::atomic<int> failures{0};
  std::atomic<int> cycles{0};
  std::vector<std::thread> threads;

  for (int i = 0; i < kBumpers; ++i) {
    threads.emplace_back([&] {
      ComApartmentScope apartment;
      start.arrive_and_wait();
      for (ULONGLONG n = 0; n < kBumpsPerThread; ++n) {
        if (FAILED(stats->BumpErrors(1)) || FAILED(stats->BumpMessagesAnalysed(1)) ||
            FAILED(stats->BumpAttachmentsZippedSS(3)))
          ++failures;
      }
      --bumpersLeft;
    });
  }
  for (int i = 0; i < kObserverThreads; ++i) {
    threads.emplace_back([&] {
      ComApartmentScope apartment;
      auto observer = CCountingStatisticsObserver::Create();
      start.arrive_and_wait();
      // At least a few cycles each, even if the bumpers finish first.
      for (int round = 0; round < 5 || bumpersLeft.load() > 0; ++round) {
        ULONG id = 0;
        if (FAILED(stats->Observe(observer, &id))) ++failures;
        if (FAILED(stats->Unobserve(id))) ++failures;
        ++cycles;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(cycles.load(), 2 * 5);
  const ULONGLONG total = kBumpers * kBumpsPerThread;
  ULONGLONG errors = 0, analysed = 0, saved = 0;
  ASSERT_EQ(stats->get_Errors(&errors), S_OK);
  ASSERT_EQ(stats->get_MessagesAnalysed(&analysed), S_OK);
  ASSERT_EQ(stats->get_AttachmentsZippedSS(&saved), S_OK);
  EXPECT_EQ(errors, total);
  EXPECT_EQ(analysed, total);
  EXPECT_EQ(saved, 3 * total);

  // Once the observer has left no more calls can come, so deliveries and
  // ticks are final.
  ASSERT_TRUE(steady->WaitForCall()) << "the bumps were never reported";
  ASSERT_EQ(stats->Unobserve(steadyId), S_OK);
  const ULONGLONG ticks = object->GetNotifierTicksForTesting() - ticksBefore;
  const auto deliveries = static_cast<ULONGLONG>(steady->Calls());
  EXPECT_GE(deliveries, 1u);
  EXPECT_LE(deliveries, ticks) << "an observer was called more than once in one tick";
  EXPECT_LT(deliveries, 3 * total) << "bumps were not coalesced";
}

}  // namespace
