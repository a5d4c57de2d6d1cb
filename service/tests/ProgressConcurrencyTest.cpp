// The progress object under load: bumps from eight threads while two threads
// observe and unobserve, and registrations from several threads at once.
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "CCountingProgressObserver.h"
#include "ProgressFixture.h"

namespace {

// Drives one shared progress object from several threads and takes the totals only after the
// threads are joined. The first test runs bumps against observers that register and unregister in
// a loop, then compares both values with the exact number of bumps. The second holds four
// registrations at a barrier, joins them, and makes one change that each new observer must hear. A
// worker that registers observers enters the multithreaded apartment first and leaves it last.
class ProgressConcurrencyTest : public ProgressFixture {};

TEST_F(ProgressConcurrencyTest, BumpsLoseNothingWhileObserversComeAndGo) {
  constexpr int kBumpers = 8;
  constexpr ULONG kBumps = 2000;
  std::atomic<bool> bumping{true};
  std::vector<CComPtr<CCountingProgressObserver>> observers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) observers.push_back(CCountingProgressObserver::Make(m_object));
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      while (bumping) {
        ULONG id = 0;
        EXPECT_EQ(S_OK, m_progress->Observe(observers[t], &id));
        std::this_thread::yield();
        EXPECT_EQ(S_OK, m_progress->Unobserve(id));
      }
      CoUninitialize();
    });
  }
  std::vector<std::thread> bumpers;
  for (int t = 0; t < kBumpers; ++t) {
    bumpers.emplace_back([&] {
      for (ULONG i = 0; i < kBumps; ++i) {
        EXPECT_EQ(S_OK, m_progress->BumpPosition(1));
        EXPECT_EQ(S_OK, m_progress->BumpMailboxes(2));
      }
    });
  }
  for (auto& thread : bumpers) thread.join();
  // Lowered only after the bumpers are joined, so observers come and go while the values change.
  // The churn threads loop until this is false; joining them earlier would hang.
  bumping = false;
  for (auto& thread : threads) thread.join();
  ULONG position = 0, mailboxes = 0;
  EXPECT_EQ(S_OK, m_progress->get_Position(&position));
  EXPECT_EQ(S_OK, m_progress->get_Mailboxes(&mailboxes));
  // Eight threads times 2000 bumps give 16000 here and, in steps of 2, 32000 mailboxes. A lost
  // update would show as a smaller number.
  EXPECT_EQ(kBumpers * kBumps, position);
  EXPECT_EQ(2 * kBumpers * kBumps, mailboxes);
  for (auto& observer : observers) EXPECT_TRUE(observer->Consistent());
}

// Registrations made at the same moment from several threads: each
// registered observer must be in the running notifier's snapshot and hear the
// next change.
TEST_F(ProgressConcurrencyTest, ObserversRegisteredAtOnceAreAllNotified) {
  constexpr int kRounds = 30;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<CComPtr<CCountingProgressObserver>> observers;
    for (int t = 0; t < kThreads; ++t) observers.push_back(CCountingProgressObserver::Make());
    std::vector<ULONG> ids(kThreads);
    // Holds the threads until all four have set up COM, so that their Observe calls start close
    // together.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        start.arrive_and_wait();
        EXPECT_EQ(S_OK, m_progress->Observe(observers[t], &ids[t]));
        CoUninitialize();
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(S_OK, m_progress->BumpPosition(1));
    for (auto& observer : observers) ASSERT_TRUE(observer->WaitForCalls(1, std::chrono::seconds(5)));
    // With every observer gone the notifier stops, so the next round again races to start it.
    for (ULONG id : ids) ASSERT_EQ(S_OK, m_progress->Unobserve(id));
  }
}

}  // namespace
