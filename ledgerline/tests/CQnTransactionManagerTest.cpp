/*
 * Drives a transaction manager as producers and observers do and compares the calls that arrive. A
 * recording observer notes each call as a letter and a transaction id: A for added, M for
 * modified, R for removed. Calls reach it from the manager's notifier thread or from the flush
 * inside Unobserve, so tests either wait for them or unobserve before they compare. Where the
 * grouping of events matters, the observer holds the notifier inside one call while more events
 * queue up. The later tests run producers and observers on several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Atl.h"
#include "CRecordingManagerObserver.h"
#include "Com.h"
#include "LedgerlineLib.h"
#include "LedgerlineTestMachine.h"
#include "OleAuto.h"

namespace {

using Observer = CComObject<CRecordingManagerObserver>;
using Calls = std::vector<std::string>;

// CreateInstance returns an object with a reference count of zero, and the smart pointer takes the
// first reference. A count of 1 in the tests below therefore means that the manager holds none.
CComPtr<Observer> NewObserver() {
  Observer* observer = nullptr;
  EXPECT_EQ(Observer::CreateInstance(&observer), S_OK);
  return CComPtr<Observer>(observer);
}

class QnTransactionManager : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_manager.CoCreateInstance(CLSID_QnTransactionManager), S_OK); }
  void TearDown() override {
    // Breaks the manager's pairs with its transactions.
    if (m_manager) m_manager->Close();
  }

  CComPtr<IQnTransaction> Start() {
    CComPtr<IQnTransaction> transaction;
    EXPECT_EQ(m_manager->StartTransaction(&transaction), S_OK);
    return transaction;
  }
  // Builds the text the observer is expected to have recorded: 'A' and a transaction with id 17
  // give "A17".
  static std::string Call(char kind, IQnTransaction* transaction) {
    ULONG id = 0;
    transaction->get_Id(&id);
    return kind + std::to_string(id);
  }
  std::vector<ULONG> ListedIds() {
    std::vector<ULONG> ids;
    CComPtr<IUnknown> collection;
    EXPECT_EQ(m_manager->get_Transactions(&collection), S_OK);
    CComQIPtr<IEnumVARIANT> items(collection);
    EXPECT_TRUE(items);
    // The check above does not end the function, so this return keeps a missing enumerator from
    // being called.
    if (!items) return ids;
    CComVariant item;
    while (items->Next(1, &item, nullptr) == S_OK) {
      EXPECT_EQ(item.vt, VT_DISPATCH);
      CComQIPtr<IQnTransaction> transaction(item.pdispVal);
      ULONG id = 0;
      if (transaction) transaction->get_Id(&id);
      ids.push_back(id);
      // Next fills the variant without freeing what it held, so the item's reference has to be
      // released before the next round.
      item.Clear();
    }
    return ids;
  }

  CComPtr<IQnTransactionManager2> m_manager;
};

// Unobserve flushes the queue to the observers, so an event queued before Observe would show up
// here. Empty calls mean that the early start and status change were never queued.
TEST_F(QnTransactionManager, NothingIsQueuedWhileNobodyObserves) {
  CComPtr<IQnTransaction> early = Start();
  early->put_Status(TSComplete);
  auto observer = NewObserver();
  ULONG id = 0;
  ASSERT_EQ(m_manager->Observe(observer, &id), S_OK);
  ASSERT_EQ(m_manager->Unobserve(id), S_OK);
  EXPECT_TRUE(observer->Calls().empty());
  // The list still knows it.
  ULONG earlyId = 0;
  early->get_Id(&earlyId);
  CComPtr<IQnTransaction> found;
  EXPECT_EQ(m_manager->get_Transaction(earlyId, &found), S_OK);
  EXPECT_EQ(found, early);
}

TEST_F(QnTransactionManager, UnobserveDeliversEverythingQueuedToEveryObserver) {
  auto leaving = NewObserver();
  auto staying = NewObserver();
  ULONG leavingId = 0, stayingId = 0;
  ASSERT_EQ(m_manager->Observe(leaving, &leavingId), S_OK);
  ASSERT_EQ(m_manager->Observe(staying, &stayingId), S_OK);
  CComPtr<IQnTransaction> transaction = Start();
  ASSERT_EQ(m_manager->Unobserve(leavingId), S_OK);
  // Whether the notifier or the flush delivered it, it is there now.
  EXPECT_EQ(leaving->Calls(), Calls{Call('A', transaction)});
  ASSERT_TRUE(staying->WaitForCalls(1));
  EXPECT_EQ(staying->Calls(), Calls{Call('A', transaction)});
  // An id is used up by its first Unobserve; a second try is refused like an id that was never
  // given out.
  EXPECT_EQ(m_manager->Unobserve(leavingId), E_INVALIDARG);
  EXPECT_EQ(m_manager->Unobserve(0xDEADu), E_INVALIDARG);
  ASSERT_EQ(m_manager->Unobserve(stayingId), S_OK);
  // The table's reference went with the cookie.
  EXPECT_EQ(leaving->GetRefCountForTesting(), 1);
}

// A transaction gets at most one call of each kind per delivery, in the order A, M, R, and all
// calls for a lower id come before those for a higher one.
TEST_F(QnTransactionManager, EventsOfOnePeriodCollapseInIdOrder) {
  auto observer = NewObserver();
  ULONG id = 0;
  ASSERT_EQ(m_manager->Observe(observer, &id), S_OK);
  // Holds the notifier inside its delivery of the first transaction, so that
  // everything below is queued before the next delivery.
  observer->HoldNextCall();
  CComPtr<IQnTransaction> first = Start();
  ASSERT_TRUE(observer->WaitUntilHeld());
  CComPtr<IQnTransaction> second = Start();
  // Two status changes in one period lead to a single M for this transaction.
  second->put_Status(TSInProgress);
  second->put_Status(TSComplete);
  // Changed after the second transaction but reported before it, because delivery follows the ids
  // and not the time of the change.
  first->put_Status(TSError);
  // Queues an R for both transactions. The first one's A is already being delivered, so only its M
  // and R are left for the next round.
  ASSERT_EQ(m_manager->Clear(), S_OK);
  observer->Resume();
  ASSERT_EQ(m_manager->Unobserve(id), S_OK);
  EXPECT_EQ(observer->Calls(), (Calls{Call('A', first), Call('M', first), Call('R', first), Call('A', second),
                                      Call('M', second), Call('R', second)}));
}

TEST_F(QnTransactionManager, AFailingObserverMissesTheRestOfThatEntryOnly) {
  auto failing = NewObserver();
  auto other = NewObserver();
  failing->FailWith('A', E_FAIL);
  ULONG failingId = 0, otherId = 0;
  ASSERT_EQ(m_manager->Observe(failing, &failingId), S_OK);
  ASSERT_EQ(m_manager->Observe(other, &otherId), S_OK);
  // With the notifier held, the second transaction's start and status change end up in one entry,
  // which is what a failing A has to cut short.
  failing->HoldNextCall();
  CComPtr<IQnTransaction> first = Start();
  ASSERT_TRUE(failing->WaitUntilHeld());
  CComPtr<IQnTransaction> second = Start();
  second->put_Status(TSComplete);
  failing->Resume();
  ASSERT_EQ(m_manager->Unobserve(failingId), S_OK);
  ASSERT_EQ(m_manager->Unobserve(otherId), S_OK);
  // The failed A of the first transaction does not cost the observer the second one's A, but the
  // failure of that A skips the M queued with it. The other observer gets all three calls.
  EXPECT_EQ(failing->Calls(), (Calls{Call('A', first), Call('A', second)}));
  EXPECT_EQ(other->Calls(), (Calls{Call('A', first), Call('A', second), Call('M', second)}));
}

TEST_F(QnTransactionManager, KeepsTheNewest4096) {
  auto observer = NewObserver();
  ULONG id = 0;
  ASSERT_EQ(m_manager->Observe(observer, &id), S_OK);
  CComPtr<IQnTransaction> oldest = Start();
  ULONG oldestId = 0;
  oldest->get_Id(&oldestId);
  // Closed by its producer, the oldest no longer knows the manager; dropping
  // it must not fail this or any later start.
  ASSERT_EQ(oldest->Close(), S_OK);
  // With the oldest this makes 4096 transactions, exactly the limit, so nothing has been dropped
  // yet. The returned pointers are released at once; the manager's list keeps the transactions.
  for (int i = 0; i < 4095; ++i) Start();
  CComPtr<IQnTransaction> newest;
  ASSERT_EQ(m_manager->StartTransaction(&newest), S_OK);
  ASSERT_TRUE(newest);
  CComPtr<IQnTransaction> next;
  ASSERT_EQ(m_manager->StartTransaction(&next), S_OK);
  ASSERT_EQ(m_manager->Unobserve(id), S_OK);

  Calls calls = observer->Calls();
  // 4098 transactions were started, each with one A, and the last two starts each pushed one out
  // with an R: 4098 + 2 = 4100. Closing the oldest adds no call.
  ASSERT_EQ(calls.size(), 4100u);
  // Added for each new one, Removed for the oldest ones, in one delivery or two.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Call('R', oldest)), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c[0] == 'R'; }), 2);
  // The notifier may take the queue between next's Added and the trim's
  // Removed, which then arrives last in the flush of Unobserve.
  EXPECT_TRUE(calls.back() == Call('A', next) || calls.back() == "R" + std::to_string(oldestId + 1)) << calls.back();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Call('A', next)), 1);
  std::vector<ULONG> listed = ListedIds();
  ASSERT_EQ(listed.size(), 4096u);
  // The two dropped ones had the ids oldestId and oldestId + 1, so the list now begins at oldestId
  // + 2.
  EXPECT_EQ(listed.front(), oldestId + 2);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  CComPtr<IQnTransaction> trimmed;
  // An id that is no longer listed is not an error: the call succeeds and gives a null pointer.
  EXPECT_EQ(m_manager->get_Transaction(oldestId, &trimmed), S_OK);
  EXPECT_FALSE(trimmed);
}

TEST_F(QnTransactionManager, ClearWithoutObserversJustEmptiesTheList) {
  Start();
  Start();
  ASSERT_EQ(m_manager->Clear(), S_OK);
  EXPECT_TRUE(ListedIds().empty());
  auto observer = NewObserver();
  ULONG id = 0;
  ASSERT_EQ(m_manager->Observe(observer, &id), S_OK);
  ASSERT_EQ(m_manager->Unobserve(id), S_OK);
  EXPECT_TRUE(observer->Calls().empty());
}

TEST_F(QnTransactionManager, AFailedRegistrationKeepsServingTheOthers) {
  auto observer = NewObserver();
  ULONG id = 0, refused = 0;
  ASSERT_EQ(m_manager->Observe(observer, &id), S_OK);
  // The refused registration and the unknown id below must leave the running notifier alone, since
  // one observer is still registered.
  EXPECT_EQ(m_manager->Observe(nullptr, &refused), E_UNEXPECTED);
  EXPECT_EQ(m_manager->Unobserve(0xDEADu), E_INVALIDARG);
  CComPtr<IQnTransaction> transaction = Start();
  // Only the notifier can deliver this one.
  ASSERT_TRUE(observer->WaitForCalls(1));
  EXPECT_EQ(observer->Calls(), Calls{Call('A', transaction)});
  ASSERT_EQ(m_manager->Unobserve(id), S_OK);
}

TEST_F(QnTransactionManager, ReleasedWithObserversItStopsItsNotifier) {
  auto observer = NewObserver();
  ULONG id = 0;
  ASSERT_EQ(m_manager->Observe(observer, &id), S_OK);
  // Drops the test's reference without unobserving first. The count is checked straight
  // afterwards, so the manager has to give up its observers before Release returns. The pointer is
  // null from here on, which is why TearDown tests it.
  m_manager.Release();
  EXPECT_EQ(observer->GetRefCountForTesting(), 1);
}

TEST_F(QnTransactionManager, TransactionsListsEveryTransactionInIdOrder) {
  std::vector<ULONG> expected;
  for (int i = 0; i < 3; ++i) {
    ULONG id = 0;
    Start()->get_Id(&id);
    expected.push_back(id);
  }
  EXPECT_EQ(ListedIds(), expected);
}

// The logger that writes what the manager gets is the one that started
// observing it last and still does; another kind of observer is none.
TEST_F(QnTransactionManager, ItsLoggerIsTheLastStartedOneThatStillObserves) {
  CComQIPtr<IQnTransactionManagerLoggers> loggers(m_manager);
  ASSERT_TRUE(loggers);
  const auto current = [&] {
    CComPtr<ITransactionLogger> logger;
    EXPECT_EQ(loggers->get_Logger(&logger), S_OK);
    return logger;
  };
  auto observer = NewObserver();
  ULONG id = 0;
  ASSERT_EQ(m_manager->Observe(observer, &id), S_OK);
  const auto newLogger = [&] {
    CComPtr<ITransactionLogger> logger;
    EXPECT_EQ(logger.CoCreateInstance(CLSID_TransactionLogger), S_OK);
    EXPECT_EQ(logger->put_TransactionManager(m_manager), S_OK);
    return logger;
  };
  const CComPtr<ITransactionLogger> first = newLogger(), second = newLogger();
  // The steps build on each other. After both loggers have started, the second is found; when it
  // stops, the first is found again because it still observes. When that stops too, only the plain
  // observer is left and the result is null.
  const struct {
    ITransactionLogger* switched;
    VARIANT_BOOL started;
    ITransactionLogger* found;
  } steps[] = {
      {nullptr, VARIANT_FALSE, nullptr},  // an observer that is no logger
      {first, VARIANT_TRUE, first},       //
      {second, VARIANT_TRUE, second},     // the last started
      {second, VARIANT_FALSE, first},     // stopped, it is none
      {first, VARIANT_FALSE, nullptr},    //
  };
  for (const auto& step : steps) {
    if (step.switched) {
      ASSERT_EQ(step.switched->put_Started(step.started), S_OK);
    }
    EXPECT_EQ(current(), step.found);
  }
  EXPECT_EQ(m_manager->Unobserve(id), S_OK);
}

// Four observers join and leave 50 times each while a producer keeps events coming, so that
// removals run into deliveries.
TEST(QnTransactionManagerConcurrency, ARemovedObserverIsNeverCalledAgain) {
  CComPtr<IQnTransactionManager2> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_QnTransactionManager), S_OK);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (!stop) {
      // Declared inside the loop so that the reference is gone before CoUninitialize ends COM on
      // this thread.
      CComPtr<IQnTransaction> transaction;
      if (SUCCEEDED(manager->StartTransaction(&transaction))) transaction->put_Status(TSComplete);
    }
    CoUninitialize();
  });
  std::vector<CComPtr<Observer>> observers;
  for (int t = 0; t < 4; ++t) observers.push_back(NewObserver());
  std::vector<std::thread> churners;
  for (int t = 0; t < 4; ++t) {
    churners.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 50; ++i) {
        ULONG id = 0;
        // Cleared before Observe, because a call may arrive before Observe returns; set again only
        // once Unobserve has returned. From then on a call counts as stray.
        observers[t]->SetLeft(false);
        ASSERT_EQ(manager->Observe(observers[t], &id), S_OK);
        ASSERT_EQ(manager->Unobserve(id), S_OK);
        observers[t]->SetLeft(true);
      }
      CoUninitialize();
    });
  }
  // The churners finish first, so the producer supplies events during all of their rounds.
  for (std::thread& t : churners) t.join();
  stop = true;
  producer.join();
  for (auto& observer : observers) {
    EXPECT_EQ(observer->StrayCalls(), 0u);
    EXPECT_EQ(observer->GetRefCountForTesting(), 1);
  }
  manager->Clear();
}

// Producers start transactions side by side while deliveries run without
// pause: every observer still learns of the additions in id order.
TEST(QnTransactionManagerConcurrency, AdditionsArriveInIdOrderWhileStartsRunSideBySide) {
  CComPtr<IQnTransactionManager2> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_QnTransactionManager), S_OK);
  CComPtr<Observer> observer = NewObserver();
  ULONG connection = 0;
  ASSERT_EQ(manager->Observe(observer, &connection), S_OK);
  constexpr int kProducers = 4;
  constexpr int kEach = 300;
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kEach; ++i) {
        CComPtr<IQnTransaction> transaction;
        EXPECT_EQ(manager->StartTransaction(&transaction), S_OK);
      }
      // Counted down after a producer's last start, so the deliverer goes on until the last
      // producer is done.
      --running;
      CoUninitialize();
    });
  }
  // Unobserve delivers what is queued: a second observer that comes and goes
  // makes deliveries between the notifier's.
  std::thread deliverer([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<Observer> passing = NewObserver();
    while (running > 0) {
      ULONG id = 0;
      ASSERT_EQ(manager->Observe(passing, &id), S_OK);
      ASSERT_EQ(manager->Unobserve(id), S_OK);
    }
    CoUninitialize();
  });
  for (std::thread& t : producers) t.join();
  deliverer.join();
  // Flushes what is still queued, so the calls read below are complete.
  ASSERT_EQ(manager->Unobserve(connection), S_OK);
  std::vector<unsigned long> added;
  for (const std::string& call : observer->Calls())
    if (call[0] == 'A') added.push_back(std::stoul(call.substr(1)));
  // 4 producers with 300 starts each make 1200 additions, below the list's limit of 4096, so no
  // transaction is pushed out along the way.
  EXPECT_EQ(added.size(), static_cast<size_t>(kProducers * kEach));
  // The ids are compared as numbers, since as text "A10" would sort before "A9". Sorting allows
  // equal neighbours, so the next check rules those out: together they require strictly rising
  // ids, each reported once.
  EXPECT_TRUE(std::is_sorted(added.begin(), added.end()));
  EXPECT_EQ(std::adjacent_find(added.begin(), added.end()), added.end());
  manager->Clear();
}

// The creatable observer classes answer E_NOTIMPL to each call, even with a null transaction.
TEST(StubObservers, AnswerNotImplemented) {
  CComPtr<IQnTransactionManagerObserver> managerObserver;
  CComPtr<IQnTransactionObserver> transactionObserver;
  ASSERT_EQ(managerObserver.CoCreateInstance(CLSID_QnTransactionManagerObserver), S_OK);
  ASSERT_EQ(transactionObserver.CoCreateInstance(CLSID_QnTransactionObserver), S_OK);
  EXPECT_EQ(managerObserver->put_AddedTransaction(nullptr), E_NOTIMPL);
  EXPECT_EQ(managerObserver->put_ModifiedTransaction(nullptr), E_NOTIMPL);
  EXPECT_EQ(managerObserver->put_RemovedTransaction(nullptr), E_NOTIMPL);
  EXPECT_EQ(transactionObserver->put_Modified(nullptr), E_NOTIMPL);
}

}  // namespace
