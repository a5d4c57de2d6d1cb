#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Atl.h"
#include "CRecordingManagerObserver.h"
#include "CScriptedManager.h"
#include "Com.h"
#include "LedgerlineLib.h"
#include "LedgerlineTestMachine.h"
#include "WideString.h"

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
    ASSERT_EQ(manager->m_observed, round);
    StartedFromManyThreads(logger, VARIANT_FALSE);
    ASSERT_EQ(manager->m_unobserved, round);
  }
}

// A new manager, and a logger of it started on `fileName`, a file in C:\Logs.
void StartLogging(const std::u16string& fileName, CComPtr<IQnTransactionManager2>& manager,
                  CComPtr<ITransactionLogger>& logger) {
  ASSERT_EQ(manager.CoCreateInstance(CLSID_QnTransactionManager), S_OK);
  ASSERT_EQ(logger.CoCreateInstance(CLSID_TransactionLogger), S_OK);
  std::filesystem::create_directories(LedgerlineTestMachine::MapPath(u"C:\\Logs"));
  ASSERT_EQ(logger->put_FileName(CComBSTR(fileName.c_str())), S_OK);
  ASSERT_EQ(logger->put_TransactionManager(manager), S_OK);
  ASSERT_EQ(logger->put_Started(VARIANT_TRUE), S_OK);
}

// Delivers everything the manager has queued, on this thread: an observer
// that joins and leaves at once makes the manager deliver to all of them.
void Deliver(IQnTransactionManager2* manager) {
  CComObject<CRecordingManagerObserver>* raw = nullptr;
  ASSERT_EQ(CComObject<CRecordingManagerObserver>::CreateInstance(&raw), S_OK);
  CComPtr<IQnTransactionManagerObserver> observer(raw);
  ULONG connection = 0;
  ASSERT_EQ(manager->Observe(observer, &connection), S_OK);
  ASSERT_EQ(manager->Unobserve(connection), S_OK);
}

// Starts a transaction as the engine's passes do (pending first) and ends it
// in the given way; answers its id and what the log must show for it
// ("12", "E12", or nothing).
std::string Begin(IQnTransactionManager2* manager, CComPtr<IQnTransaction2>& transaction, ULONG& id) {
  CComPtr<IQnTransaction> started;
  EXPECT_EQ(manager->StartTransaction(&started), S_OK);
  transaction = CComQIPtr<IQnTransaction2>(started);
  transaction->get_Id(&id);
  transaction->put_Title(CComBSTR((u"Step " + qn::ToUtf16(std::to_string(id))).c_str()));
  transaction->put_Status(TSPending);
  return std::to_string(id);
}

std::string Finish(IQnTransaction2* transaction, const std::string& id, unsigned how) {
  switch (how % 4) {
    case 0:
      transaction->put_Status(TSComplete);
      return id;
    case 1:
      transaction->put_Status(TSError);
      return "E" + id;
    case 2:
      transaction->put_Status(TSInProgress);
      transaction->put_Status(TSComplete);
      return id;
    default:
      transaction->put_Status(TSWarning);
      return "";
  }
}

// The ids of the log's entries in file order, "E" marking an error.
std::vector<std::string> Logged(const std::u16string& fileName) {
  std::u16string text = LedgerlineTestMachine::ReadUtf16(fileName);
  std::vector<std::string> logged;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    start = end + 2;
    size_t title = line.rfind(u",\tStep ");
    if (title == std::u16string::npos) continue;
    logged.push_back((line.starts_with(u"ERROR:") ? "E" : "") + qn::ToUtf8(line.substr(title + 7)));
  }
  return logged;
}

// Producers on several threads. In each round one producer keeps an early
// transaction pending while the others finish more than a batch after it;
// then a second one starts a late transaction and keeps it pending while the
// early one ends, so that the batch this sets off reaches the late one while
// it is still pending. The manager delivers at each of these points, so the
// logger sees this order on every run; who holds, how many the others finish
// and how each transaction ends come from a fixed seed.
TEST(TransactionLoggerConcurrency, EveryFinishedTransactionIsLoggedOnceInIdOrder) {
  constexpr unsigned kProducers = 4;
  constexpr int kRounds = 6;
  CComPtr<IQnTransactionManager2> manager;
  CComPtr<ITransactionLogger> logger;
  const std::u16string fileName = u"C:\\Logs\\Producers.txt";
  ASSERT_NO_FATAL_FAILURE(StartLogging(fileName, manager, logger));

  std::mt19937 schedule(20240305);
  struct Round {
    unsigned early;  // the producer that holds the early transaction
    unsigned late;   // the producer that holds the late one
    int others;      // transactions each of the others finishes
    unsigned earlyEnding;
    unsigned lateEnding;
  };
  std::vector<Round> rounds;
  for (int r = 0; r < kRounds; ++r) {
    Round round{static_cast<unsigned>(schedule() % kProducers), static_cast<unsigned>(schedule() % kProducers),
                45 + static_cast<int>(schedule() % 60), static_cast<unsigned>(schedule()),
                static_cast<unsigned>(schedule())};
    rounds.push_back(round);
  }

  std::mutex expectedLock;
  std::map<ULONG, std::string> expected;
  std::barrier phase(kProducers, [&]() noexcept { Deliver(manager); });
  std::vector<std::thread> producers;
  for (unsigned p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      std::mt19937 endings(p + 1);
      std::map<ULONG, std::string> mine;
      for (const Round& round : rounds) {
        CComPtr<IQnTransaction2> early;
        CComPtr<IQnTransaction2> late;
        ULONG earlyId = 0;
        ULONG lateId = 0;
        std::string earlyName;
        std::string lateName;
        if (p == round.early) earlyName = Begin(manager, early, earlyId);
        phase.arrive_and_wait();
        if (p != round.early) {
          for (int i = 0; i < round.others; ++i) {
            CComPtr<IQnTransaction2> transaction;
            ULONG id = 0;
            std::string name = Begin(manager, transaction, id);
            mine[id] = Finish(transaction, name, endings());
          }
        }
        phase.arrive_and_wait();
        if (p == round.late) lateName = Begin(manager, late, lateId);
        phase.arrive_and_wait();
        if (early) mine[earlyId] = Finish(early, earlyName, round.earlyEnding);
        phase.arrive_and_wait();
        if (late) mine[lateId] = Finish(late, lateName, round.lateEnding);
        phase.arrive_and_wait();
      }
      std::scoped_lock lock(expectedLock);
      expected.merge(mine);
      CoUninitialize();
    });
  }
  for (std::thread& t : producers) t.join();
  ASSERT_EQ(logger->put_Started(VARIANT_FALSE), S_OK);
  manager->Clear();

  std::vector<std::string> wanted;
  for (const auto& [id, entry] : expected)
    if (!entry.empty()) wanted.push_back(entry);
  EXPECT_EQ(Logged(fileName), wanted);
}

// Makes transactions with the library's own class object, and holds the
// first one it makes, which has its id by then, until the test lets it go.
class CHoldingTransactionFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
 public:
  BEGIN_COM_MAP(CHoldingTransactionFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    const HRESULT hr = m_real->CreateInstance(outer, riid, ppv);
    if (!m_held.exchange(true)) {
      m_made.count_down();
      m_go.wait();
    }
    return hr;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }

  CComPtr<IClassFactory> m_real;
  std::latch m_made{1};
  std::latch m_go{1};

 private:
  std::atomic<bool> m_held{false};
};

// One transaction is slow to start: it has its id, and later ones are started,
// finished and delivered, more than a batch of them, before its start ends.
// Its entry must still be written.
TEST(TransactionLoggerConcurrency, ATransactionSlowToStartStillHasItsEntry) {
  CComPtr<IQnTransactionManager2> manager;
  CComPtr<ITransactionLogger> logger;
  const std::u16string fileName = u"C:\\Logs\\SlowStart.txt";
  ASSERT_NO_FATAL_FAILURE(StartLogging(fileName, manager, logger));

  CComObject<CHoldingTransactionFactory>* raw = nullptr;
  ASSERT_EQ(CComObject<CHoldingTransactionFactory>::CreateInstance(&raw), S_OK);
  CComPtr<CComObject<CHoldingTransactionFactory>> factory(raw);
  ASSERT_EQ(CoGetClassObject(CLSID_QnTransaction, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory->m_real)),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_QnTransaction, static_cast<IClassFactory*>(factory), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);

  std::mutex expectedLock;
  std::map<ULONG, std::string> expected;
  const auto produce = [&](int count) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < count; ++i) {
      CComPtr<IQnTransaction2> transaction;
      ULONG id = 0;
      const std::string name = Begin(manager, transaction, id);
      const std::string entry = Finish(transaction, name, 0);
      std::scoped_lock lock(expectedLock);
      expected[id] = entry;
    }
    CoUninitialize();
  };
  std::thread slow(produce, 1);
  factory->m_made.wait();
  std::latch othersDone(1);
  std::thread others([&] {
    produce(200);
    Deliver(manager);
    othersDone.count_down();
  });
  // Where starts wait for one another, the others cannot finish meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!othersDone.try_wait() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  factory->m_go.count_down();
  slow.join();
  others.join();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  ASSERT_EQ(logger->put_Started(VARIANT_FALSE), S_OK);
  manager->Clear();

  std::vector<std::string> wanted;
  for (const auto& [id, entry] : expected) wanted.push_back(entry);
  EXPECT_EQ(Logged(fileName), wanted);
}

}  // namespace
