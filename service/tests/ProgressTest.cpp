// The progress object in the test's own process: values, the coalesced
// change notification, connection ids, the notifier's life, failing
// observers and a notifier that cannot be started.
#include <sys/resource.h>
#include <unistd.h>

#include "CCountingProgressObserver.h"
#include "ProgressFixture.h"

namespace {

class ProgressTest : public ProgressFixture {
 protected:
  ULONG Observe(CCountingProgressObserver* observer) {
    ULONG id = 0;
    EXPECT_EQ(S_OK, m_progress->Observe(observer, &id));
    return id;
  }
};

TEST_F(ProgressTest, ABurstOfChangesCostsAnObserverOneCall) {
  auto observer = CCountingProgressObserver::Make(m_object);
  Observe(observer);
  // The burst runs inside a call, while the notifier cannot tick.
  observer->DuringNextCall([&] {
    m_progress->put_Max(10);
    m_progress->put_Position(1);
    m_progress->put_Mailboxes(0);
  });
  ASSERT_EQ(S_OK, m_progress->put_Max(3));
  ASSERT_TRUE(observer->WaitForCalls(2));
  WaitForTicks(3);
  EXPECT_EQ(2, observer->Calls());
  EXPECT_TRUE(observer->Consistent());
  ULONG max = 0, position = 0, mailboxes = 9;
  EXPECT_EQ(S_OK, m_progress->get_Max(&max));
  EXPECT_EQ(S_OK, m_progress->get_Position(&position));
  EXPECT_EQ(S_OK, m_progress->get_Mailboxes(&mailboxes));
  EXPECT_EQ(10u, max);
  EXPECT_EQ(1u, position);
  EXPECT_EQ(0u, mailboxes);
  EXPECT_EQ(E_POINTER, m_progress->get_Max(nullptr));
}

TEST_F(ProgressTest, SettingAValueToItselfStillAnnouncesAChange) {
  auto observer = CCountingProgressObserver::Make();
  Observe(observer);
  WaitForTicks(2);
  ASSERT_EQ(0, observer->Calls());
  ASSERT_EQ(S_OK, m_progress->put_Position(0));
  EXPECT_TRUE(observer->WaitForCalls(1));
  ASSERT_EQ(S_OK, m_progress->BumpMailboxes(0));
  EXPECT_TRUE(observer->WaitForCalls(2));
}

TEST_F(ProgressTest, ConnectionIdsCountFromOneAndAreNeverReused) {
  auto first = CCountingProgressObserver::Make();
  auto second = CCountingProgressObserver::Make();
  auto third = CCountingProgressObserver::Make();
  EXPECT_EQ(1u, Observe(first));
  EXPECT_EQ(2u, Observe(second));
  EXPECT_EQ(S_OK, m_progress->Unobserve(1));
  EXPECT_EQ(3u, Observe(third));
  // An unknown id is refused and the others are told as before.
  EXPECT_EQ(E_INVALIDARG, m_progress->Unobserve(99));
  EXPECT_EQ(E_INVALIDARG, m_progress->Unobserve(1));
  ASSERT_EQ(S_OK, m_progress->BumpPosition(1));
  EXPECT_TRUE(second->WaitForCalls(1));
  EXPECT_TRUE(third->WaitForCalls(1));
  EXPECT_EQ(0, first->Calls());
  // A sink the table cannot hold is refused; its id is spent.
  ULONG id = 0;
  EXPECT_EQ(E_UNEXPECTED, m_progress->Observe(nullptr, &id));
  EXPECT_EQ(4u, id);
  EXPECT_EQ(5u, Observe(first));
  EXPECT_EQ(E_POINTER, m_progress->Observe(first, nullptr));
}

TEST_F(ProgressTest, TheNotifierRunsOnlyWhileObserversExist) {
  EXPECT_FALSE(m_object->IsNotifierRunningForTesting());
  auto observer = CCountingProgressObserver::Make();
  const ULONG id = Observe(observer);
  EXPECT_TRUE(m_object->IsNotifierRunningForTesting());
  ASSERT_EQ(S_OK, m_progress->Unobserve(id));
  EXPECT_FALSE(m_object->IsNotifierRunningForTesting());
  // Nobody hears this change now; the flag waits for the next observer.
  ASSERT_EQ(S_OK, m_progress->BumpMailboxes(1));
  auto next = CCountingProgressObserver::Make();
  Observe(next);
  EXPECT_TRUE(next->WaitForCalls(1));
  EXPECT_EQ(0, observer->Calls());
}

TEST_F(ProgressTest, AFailingObserverIsSkippedAndStaysRegistered) {
  auto failing = CCountingProgressObserver::Make(nullptr, RPC_E_DISCONNECTED);
  auto healthy = CCountingProgressObserver::Make();
  Observe(failing);
  Observe(healthy);
  for (int change = 1; change <= 3; ++change) {
    ASSERT_EQ(S_OK, m_progress->BumpPosition(1));
    ASSERT_TRUE(healthy->WaitForCalls(change));
    ASSERT_TRUE(failing->WaitForCalls(change));
  }
}

TEST_F(ProgressTest, BumpsWrapAtTwoToThe32) {
  ASSERT_EQ(S_OK, m_progress->put_Position(0xFFFFFFFFu));
  ASSERT_EQ(S_OK, m_progress->BumpPosition(1));
  ASSERT_EQ(S_OK, m_progress->put_Mailboxes(0xFFFFFFFEu));
  ASSERT_EQ(S_OK, m_progress->BumpMailboxes(3));
  ULONG position = 7, mailboxes = 7;
  EXPECT_EQ(S_OK, m_progress->get_Position(&position));
  EXPECT_EQ(S_OK, m_progress->get_Mailboxes(&mailboxes));
  EXPECT_EQ(0u, position);
  EXPECT_EQ(1u, mailboxes);
}

TEST_F(ProgressTest, ReleasingTheObjectEndsTheNotifierAndLetsTheObserversGo) {
  auto observer = CCountingProgressObserver::Make();
  Observe(observer);
  m_progress.Release();
  m_object = nullptr;
  // The cookie was revoked: this reference is the last one.
  observer.p->AddRef();
  EXPECT_EQ(1u, observer.p->Release());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A notifier thread that cannot be made fails Observe with the reason, at
// once, and leaves nothing registered. The address space is limited in a
// fresh child process (no thread stacks cached), so that no new stack fits.
TEST(ProgressNotifierTest, ANotifierThatCannotStartFailsObserveInsteadOfWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // waiting for ever is the fault this shows
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComObject<CTarvelProgress>* object = nullptr;
        if (FAILED(CComObject<CTarvelProgress>::CreateInstance(&object))) std::_Exit(2);
        CComPtr<ITarvelProgress> progress(object);
        auto observer = CCountingProgressObserver::Make();
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::FILE* status = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!status || std::fscanf(status, "%lu", &pages) != 1) std::_Exit(2);
        limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (1u << 20);
        setrlimit(RLIMIT_AS, &limit);
        ULONG id = 0;
        const HRESULT hr = progress->Observe(observer, &id);
        if (hr != HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)) {
          std::fprintf(stderr, "Observe answered 0x%08x\n", static_cast<unsigned>(hr));
          std::_Exit(3);
        }
        std::_Exit(!object->IsNotifierRunningForTesting() && progress->Unobserve(id) == E_INVALIDARG ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "^$");
}
#endif

}  // namespace
