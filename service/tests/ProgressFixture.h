// The fixture of the progress tests: a progress object made in the test's own
// process, reachable both through its interface and as the class (for the
// notifier's test counters).
#pragma once

#include <chrono>
#include <thread>

#include "CTarvelProgress.h"
#include "InProcessServiceTest.h"

class ProgressFixture : public InProcessServiceTest {
 protected:
  void SetUp() override {
    InProcessServiceTest::SetUp();
    CComObject<CTarvelProgress>* progress = nullptr;
    ASSERT_EQ(S_OK, CComObject<CTarvelProgress>::CreateInstance(&progress));
    m_object = progress;
    m_progress = progress;
  }
  void TearDown() override {
    m_progress.Release();
    m_object = nullptr;
    InProcessServiceTest::TearDown();
  }

  // Returns once the notifier has ended `count` more 20 ms waits.
  void WaitForTicks(ULONGLONG count) {
    const ULONGLONG until = m_object->GetNotifierTicksForTesting() + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_object->GetNotifierTicksForTesting() < until && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  CComObject<CTarvelProgress>* m_object = nullptr;
  CComPtr<ITarvelProgress> m_progress;
};
