// The statistics object: counters, copies, and what its observers are told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CCountingStatisticsObserver.h"
#include "CTVStatistics.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"

namespace {

using qn::engine::CreateEngineObject;

using Getter = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG*);
using Bumper = HRESULT (STDMETHODCALLTYPE ITVStatistics::*)(ULONGLONG);
// Pairs a counter's getter with its bump as member pointers, so that one loop can put the same
// checks to every counter in kCounters. The name serves only to tell failures apart.
struct Counter {
  const char* name;
  Getter get;
  Bumper bump;
};
// Tests also pick entries by position: index 3 has to stay Errors and index 11 MessagesAnalysed.
// New counters therefore go at the end, or those two indexes move with them.
const std::vector<Counter> kCounters = {
    {"AttachmentsZipped", &ITVStatistics::get_AttachmentsZipped, &ITVStatistics::BumpAttachmentsZipped},
    {"AttachmentsDeleted", &ITVStatistics::get_AttachmentsDeleted, &ITVStatistics::BumpAttachmentsDeleted},
    {"ItemsDeleted", &ITVStatistics::get_ItemsDeleted, &ITVStatistics::BumpItemsDeleted},
    {"Errors", &ITVStatistics::get_Errors, &ITVStatistics::BumpErrors},
    {"InternetHeadersRemoved", &ITVStatistics::get_InternetHeadersRemoved, &ITVStatistics::BumpInternetHeadersRemoved},
    {"HTMLFormattingRemoved", &ITVStatistics::get_HTMLFormattingRemoved, &ITVStatistics::BumpHTMLFormattingRemoved},
    {"AttachmentsDeletedSS", &ITVStatistics::get_AttachmentsDeletedSS, &ITVStatistics::BumpAttachmentsDeletedSS},
    {"AttachmentsZippedSS", &ITVStatistics::get_AttachmentsZippedSS, &ITVStatistics::BumpAttachmentsZippedSS},
    {"HTMLFormattingRemovedSS", &ITVStatistics::get_HTMLFormattingRemovedSS,
     &ITVStatistics::BumpHTMLFormattingRemovedSS},
    {"InternetHeadersRemovedSS", &ITVStatistics::get_InternetHeadersRemovedSS,
     &ITVStatistics::BumpInternetHeadersRemovedSS},
    {"ItemsDeletedSS", &ITVStatistics::get_ItemsDeletedSS, &ITVStatistics::BumpItemsDeletedSS},
    {"MessagesAnalysed", &ITVStatistics::get_MessagesAnalysed, &ITVStatistics::BumpMessagesAnalysed},
    {"AttachmentsAnalysed", &ITVStatistics::get_AttachmentsAnalysed, &ITVStatistics::BumpAttachmentsAnalysed},
};

class StatisticsTest : public EngineTestEnvironment {
 protected:
  void SetUp() override {
    EngineTestEnvironment::SetUp();
    ASSERT_EQ(CreateEngineObject(CLSID_TVStatistics, &m_stats), S_OK);
  }
  // The object is released here and not left to the member's destructor, which would run only
  // after the environment's own TearDown.
  void TearDown() override {
    m_stats.Release();
    EngineTestEnvironment::TearDown();
  }

  ULONGLONG Read(ITVStatistics* object, const Counter& counter) {
    // A getter that returned S_OK without writing would leave 0xDEAD behind, which no test here
    // expects, whereas a start value of 0 would pass for a cleared counter.
    ULONGLONG value = 0xDEAD;
    EXPECT_EQ((object->*counter.get)(&value), S_OK) << counter.name;
    return value;
  }

  // Waits until the object's notifiers have ended two more 20 ms waits, so
  // that anything pending has had its chance to be delivered.
  void LetTwoTicksPass() {
    auto* object = static_cast<CTVStatistics*>(static_cast<ITVStatistics*>(m_stats));
    // The first of the two ticks may belong to a wait that was already under way when the count
    // was read; the second wait begins after it. The count must be moving for the loop to end, so
    // callers keep an observer registered.
    const ULONGLONG target = object->GetNotifierTicksForTesting() + 2;
    while (object->GetNotifierTicksForTesting() < target) Sleep(1);
  }

  CComPtr<ITVStatistics> m_stats;
};

TEST_F(StatisticsTest, CountersStartAtZeroAddUpAndClearTogether) {
  // Each counter gets its own sum, i + 1 + 100: 101 for index 0 up to 113 for index 12. A bump
  // that landed in the wrong counter would show, either in these sums or in the zero check of a
  // counter not yet bumped.
  for (size_t i = 0; i < kCounters.size(); ++i) {
    EXPECT_EQ(Read(m_stats, kCounters[i]), 0u) << kCounters[i].name;
    ASSERT_EQ((m_stats->*kCounters[i].bump)(i + 1), S_OK);
    ASSERT_EQ((m_stats->*kCounters[i].bump)(100), S_OK);
  }
  for (size_t i = 0; i < kCounters.size(); ++i) EXPECT_EQ(Read(m_stats, kCounters[i]), i + 101) << kCounters[i].name;

  // The put replaces the 112 that the loop left in MessagesAnalysed and does not add to it: 5,
  // then 3 more, reads 8.
  ASSERT_EQ(m_stats->put_MessagesAnalysed(5), S_OK);
  ASSERT_EQ(m_stats->BumpMessagesAnalysed(3), S_OK);
  EXPECT_EQ(Read(m_stats, kCounters[11]), 8u);

  ASSERT_EQ(m_stats->BumpErrors(~0ull), S_OK);  // wraps modulo 2^64
  // Errors stood at 4 + 100 = 104. Adding 2^64 - 1 is the same as taking 1 away, which leaves 103.
  EXPECT_EQ(Read(m_stats, kCounters[3]), 4u + 100u - 1u);

  ASSERT_EQ(m_stats->Clear(), S_OK);
  for (const auto& counter : kCounters) EXPECT_EQ(Read(m_stats, counter), 0u) << counter.name;
  EXPECT_EQ(m_stats->get_Errors(nullptr), E_POINTER);
}

TEST_F(StatisticsTest, InitializeFromCopiesEveryCounterAndClearsFirst) {
  CComPtr<ITVStatistics> other;
  ASSERT_EQ(CreateEngineObject(CLSID_TVStatistics, &other), S_OK);
  for (size_t i = 0; i < kCounters.size(); ++i) ASSERT_EQ((other->*kCounters[i].bump)(1000 + i), S_OK);
  // Gives the target a value of its own before the copy. If InitializeFrom added without clearing,
  // Errors would read 1003 + 7 = 1010 and not 1003.
  ASSERT_EQ(m_stats->BumpErrors(7), S_OK);

  ASSERT_EQ(m_stats->InitializeFrom(other), S_OK);
  for (size_t i = 0; i < kCounters.size(); ++i) EXPECT_EQ(Read(m_stats, kCounters[i]), 1000 + i) << kCounters[i].name;

  // Because the target is cleared before the source is read, copying an object onto itself ends
  // with every counter at zero, and still reports S_OK.
  EXPECT_EQ(m_stats->InitializeFrom(m_stats), S_OK);
  for (const auto& counter : kCounters) EXPECT_EQ(Read(m_stats, counter), 0u) << counter.name;

  // The counters are already zero from the self copy, so this bump is what makes the clearing
  // visible: a null source is refused with E_POINTER, but the 7 is gone by then.
  ASSERT_EQ(m_stats->BumpErrors(7), S_OK);
  EXPECT_EQ(m_stats->InitializeFrom(nullptr), E_POINTER);
  for (const auto& counter : kCounters) EXPECT_EQ(Read(m_stats, counter), 0u) << counter.name;
}

TEST_F(StatisticsTest, ObserverIdsCountFromOneAndUnknownIdsAreRefused) {
  auto first = CCountingStatisticsObserver::Create();
  auto second = CCountingStatisticsObserver::Create();
  ULONG id1 = 0, id2 = 0;
  ASSERT_EQ(m_stats->Observe(first, &id1), S_OK);
  ASSERT_EQ(m_stats->Observe(second, &id2), S_OK);
  EXPECT_EQ(id1, 1u);
  EXPECT_EQ(id2, 2u);
  // 99 was never handed out, and id1 is spent once its first Unobserve has succeeded. Both are
  // refused with the same code.
  EXPECT_EQ(m_stats->Unobserve(99), E_INVALIDARG);
  EXPECT_EQ(m_stats->Unobserve(id1), S_OK);
  EXPECT_EQ(m_stats->Unobserve(id1), E_INVALIDARG);

  // The refused Unobserve left the notifier running for the observer that remains.
  ASSERT_EQ(m_stats->BumpItemsDeleted(1), S_OK);
  EXPECT_TRUE(second->WaitForCall());
  EXPECT_EQ(m_stats->Unobserve(id2), S_OK);
}

TEST_F(StatisticsTest, ABumpOfZeroIsReportedAndClearIsNot) {
  auto observer = CCountingStatisticsObserver::Create();
  ULONG id = 0;
  ASSERT_EQ(m_stats->Observe(observer, &id), S_OK);

  // A bump of 0 changes no value, yet a call is expected: the bump itself marks a change, not a
  // difference in the numbers.
  ASSERT_EQ(m_stats->BumpErrors(0), S_OK);
  ASSERT_TRUE(observer->WaitForCall());
  // The extra ticks prove an absence: had the same bump been reported again on a later tick, Calls
  // would be above 1 by now.
  LetTwoTicksPass();
  EXPECT_EQ(observer->Calls(), 1);

  ASSERT_EQ(m_stats->Clear(), S_OK);
  LetTwoTicksPass();
  EXPECT_EQ(observer->Calls(), 1);
  ASSERT_EQ(m_stats->Unobserve(id), S_OK);
}

TEST_F(StatisticsTest, AChangeMadeWhileNobodyObservesReachesTheNextObserver) {
  auto observer = CCountingStatisticsObserver::Create();
  ULONG id = 0;
  ASSERT_EQ(m_stats->Observe(observer, &id), S_OK);
  ASSERT_EQ(m_stats->Unobserve(id), S_OK);
  // The change has to stay pending on the object itself, since there is neither an observer nor a
  // notifier to take it. The second Observe starts the delivery.
  ASSERT_EQ(m_stats->BumpAttachmentsZipped(1), S_OK);  // no notifier runs now
  ASSERT_EQ(m_stats->Observe(observer, &id), S_OK);
  EXPECT_TRUE(observer->WaitForCall());
  ASSERT_EQ(m_stats->Unobserve(id), S_OK);
}

TEST_F(StatisticsTest, AFailingObserverDoesNotKeepOthersFromBeingTold) {
  CComPtr<ITVStatisticsObserver> stub;
  ASSERT_EQ(CreateEngineObject(CLSID_TVStatisticsObserver, &stub), S_OK);
  EXPECT_EQ(stub->put_Changed(VARIANT_TRUE), S_OK);
  auto refusing = CCountingStatisticsObserver::Create();
  // The refusing observer is registered before the counting one, so a round that went in that
  // order and stopped at the first failure would never reach the latter.
  refusing->AnswerWith(E_FAIL);
  auto counting = CCountingStatisticsObserver::Create();
  ULONG ids[3] = {};
  ASSERT_EQ(m_stats->Observe(stub, &ids[0]), S_OK);
  ASSERT_EQ(m_stats->Observe(refusing, &ids[1]), S_OK);
  ASSERT_EQ(m_stats->Observe(counting, &ids[2]), S_OK);
  ASSERT_EQ(m_stats->BumpErrors(1), S_OK);
  EXPECT_TRUE(counting->WaitForCall());
  // Shows that the failing call really took place; without it the test could pass with the
  // refusing observer never asked.
  EXPECT_TRUE(refusing->WaitForCall());
  // An observer that answered with a failure is not dropped: its id is still good for Unobserve.
  for (ULONG id : ids) EXPECT_EQ(m_stats->Unobserve(id), S_OK);
}

}  // namespace
