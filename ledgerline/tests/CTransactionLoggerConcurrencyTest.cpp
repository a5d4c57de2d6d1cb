#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "Atl.h"
#include "CScriptedManager.h"
#include "Com.h"
#include "LedgerlineLib.h"
#include "LedgerlineTestMachine.h"

namespace {

using Manager = CComObject<CScriptedManager>;

// Runs put_Started(value) on several threads at once.
void StartedFromManyThreads(ITransactionLogger* logger, VARIANT_BOOL value) {
  constexpr int kThreads = 8;
  std::latch ready(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ready.arrive_and_wait();
      EXPECT_EQ(logger->put_Started(value), S_OK);
      CoUninitialize();
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(TransactionLoggerConcurrency, RacingStartsObserveOnceAndRacingStopsLeaveOnce) {
  CComPtr<ITransactionLogger> logger;
  ASSERT_EQ(logger.CoCreateInstance(CLSID_TransactionLogger), S_OK);
  Manager* raw = nullptr;
  ASSERT_EQ(Manager::CreateInstance(&raw), S_OK);
  CComPtr<Manager> manager(raw);
  ASSERT_EQ(logger->put_TransactionManager(manager), S_OK);

  for (int round = 1; round <= 20; ++round) {
    StartedFromManyThreads(logger, VARIANT_TRUE);
    ASSERT_EQ(manager->Observed, round);
    StartedFromManyThreads(logger, VARIANT_FALSE);
    ASSERT_EQ(manager->Unobserved, round);
  }
}

}  // namespace
