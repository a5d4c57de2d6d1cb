// The GUI thread's single-threaded apartment against the real service over
// the default organisation: observers of the control, the transaction
// manager, the statistics and the progress called on this thread while it
// waits in its own calls, each making a call back to the service inside the
// notification, round after round; and a second client process told of the
// switches this one makes.
#include <QTest>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ServiceFixture.h"
#include "Watchdog.h"

namespace {

constexpr int kWait = 180000;  // a pass on a slow, sanitized machine

// What the observers were told, and where.
struct Told {
  int active = 0;
  int inactive = 0;
  int transactions = 0;
  int statistics = 0;
  int progress = 0;
  int nestedFailures = 0;  // calls back to the service that failed
  int elsewhere = 0;       // notifications not on the apartment's thread
  std::thread::id apartment = std::this_thread::get_id();

  void Note(HRESULT nested) {
    if (FAILED(nested)) ++nestedFailures;
    if (std::this_thread::get_id() != apartment) ++elsewhere;
  }
};

// Observes the control and the transaction manager, and counts for the
// forwarders below; it lives in the GUI thread's apartment.
class CApartmentObserver : public CComObjectRootEx<CComMultiThreadModel>,
                           public ITarvelControlObserver,
                           public IQnTransactionManagerObserver {
 public:
  BEGIN_COM_MAP(CApartmentObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()

  STDMETHODIMP put_Active(VARIANT_BOOL value) override {
    VARIANT_BOOL now = VARIANT_FALSE;
    told.Note(control->get_Active(&now));
    ++(value ? told.active : told.inactive);
    return S_OK;
  }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override {
    VARIANT_BOOL now = VARIANT_FALSE;
    told.Note(control->get_Active(&now));
    return S_OK;
  }
  STDMETHODIMP put_ModifiedTransaction(IQnTransaction* transaction) override { return Transaction(transaction); }
  STDMETHODIMP put_AddedTransaction(IQnTransaction* transaction) override { return Transaction(transaction); }
  STDMETHODIMP put_RemovedTransaction(IQnTransaction*) override { return S_OK; }

  CComPtr<ITarvelControl> control;
  Told told;

 private:
  HRESULT Transaction(IQnTransaction* transaction) {
    CComBSTR title;
    told.Note(transaction ? transaction->get_Title(&title) : E_POINTER);
    ++told.transactions;
    return S_OK;
  }
};

// The progress and statistics observers: both interfaces name their one
// method put_Changed, so each has an object of its own.
template <class Interface, int Told::*counter, class Source>
class CChangedForwarder : public CComObjectRootEx<CComMultiThreadModel>, public Interface {
 public:
  BEGIN_COM_MAP(CChangedForwarder)
    COM_INTERFACE_ENTRY(Interface)
  END_COM_MAP()
  STDMETHODIMP put_Changed(VARIANT_BOOL) override {
    ULONG position = 0;
    ULONGLONG errors = 0;
    if constexpr (std::is_same_v<Source, ITarvelProgress>)
      owner->told.Note(source->get_Position(&position));
    else
      owner->told.Note(source->get_Errors(&errors));
    ++(owner->told.*counter);
    return S_OK;
  }
  CApartmentObserver* owner = nullptr;
  CComPtr<Source> source;
};
using CProgressForwarder = CChangedForwarder<ITarvelProgressObserver, &Told::progress, ITarvelProgress>;
using CStatisticsForwarder = CChangedForwarder<ITVStatisticsObserver, &Told::statistics, ITVStatistics>;

template <class T>
CComPtr<CComObject<T>> Make() {
  CComObject<T>* made = nullptr;
  EXPECT_EQ(CComObject<T>::CreateInstance(&made), S_OK);
  return CComPtr<CComObject<T>>(made);
}

class ServiceApartment : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    MakeOrganisation();
    CComPtr<ITarvelMailboxList> mailboxes;
    ASSERT_EQ(Control()->get_Mailboxes(&mailboxes), S_OK);
    for (const char16_t* name : {u"Alice Archer", u"Bob Baker"}) {
      CComPtr<ITarvelMailbox> entry;
      ASSERT_EQ(mailboxes->Add(CComBSTR(name), &entry), S_OK);
      ASSERT_EQ(entry->put_Server(CComBSTR(u"TARVEL-SRV")), S_OK);
      ASSERT_EQ(entry->put_SelectedForProcessing(PSChecked), S_OK);
    }
    ASSERT_EQ(Control()->put_AnalysisMode(VARIANT_TRUE), S_OK);
  }
};

TEST_F(ServiceApartment, NestedCallsWhileNotificationsArriveHundredRoundsWithoutAHang) {
  constexpr int kRounds = 100;
  const qn::test::Watchdog watchdog("the rounds", std::chrono::minutes(40));
  CComPtr<ITarvelControl> control = Control();
  CComPtr<CComObject<CApartmentObserver>> observer = Make<CApartmentObserver>();
  observer->control = control;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    CComPtr<IQnTransactionManager> manager;
    CComPtr<ITVStatistics> statistics;
    CComPtr<ITarvelProgress> progress;
    ASSERT_EQ(control->get_TransactionManager(&manager), S_OK);
    ASSERT_EQ(control->get_Statistics(&statistics), S_OK);
    ASSERT_EQ(control->get_Progress(&progress), S_OK);
    CComPtr<CComObject<CProgressForwarder>> progressSink = Make<CProgressForwarder>();
    CComPtr<CComObject<CStatisticsForwarder>> statisticsSink = Make<CStatisticsForwarder>();
    progressSink->owner = statisticsSink->owner = observer;
    progressSink->source = progress;
    statisticsSink->source = statistics;
    ULONG controlConnection = 0, managerConnection = 0, statisticsConnection = 0, progressConnection = 0;
    ASSERT_EQ(control->Observe(observer, &controlConnection), S_OK);
    ASSERT_EQ(manager->Observe(observer, &managerConnection), S_OK);
    ASSERT_EQ(statistics->Observe(statisticsSink, &statisticsConnection), S_OK);
    ASSERT_EQ(progress->Observe(progressSink, &progressConnection), S_OK);

    const Told before = observer->told;
    // The control tells this thread inside the call, which calls back.
    ASSERT_EQ(control->put_Active(VARIANT_TRUE), S_OK);
    EXPECT_EQ(observer->told.active, before.active + 1);
    // The pass's notifications come while this thread waits in its loop.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return observer->told.progress > before.progress && observer->told.transactions > before.transactions; },
        kWait));
    ASSERT_EQ(control->put_Active(VARIANT_FALSE), S_OK);
    EXPECT_EQ(observer->told.inactive, before.inactive + 1);

    EXPECT_EQ(progress->Unobserve(progressConnection), S_OK);
    EXPECT_EQ(statistics->Unobserve(statisticsConnection), S_OK);
    EXPECT_EQ(manager->Unobserve(managerConnection), S_OK);
    EXPECT_EQ(control->Unobserve(controlConnection), S_OK);
    ASSERT_EQ(observer->told.nestedFailures, 0);
    ASSERT_EQ(observer->told.elsewhere, 0);
    if (HasFailure()) break;
  }
  EXPECT_EQ(observer->told.active, kRounds);
  EXPECT_EQ(observer->told.inactive, kRounds);
}

// Starts the service's second client, which watches the control from its own
// process: its output, or null.
FILE* StartWatcher() {
  FILE* watcher = popen("exec " QN_SERVICE_TEST_CLIENT " watch", "r");
  if (!watcher) return nullptr;
  std::array<char, 64> line{};
  if (fgets(line.data(), line.size(), watcher) && std::string(line.data()) == "watching\n") return watcher;
  pclose(watcher);
  return nullptr;
}

TEST_F(ServiceApartment, AClientInAnotherProcessIsToldOfTheSwitchesAndTheProgress) {
  FILE* watcher = StartWatcher();
  ASSERT_NE(watcher, nullptr);
  ASSERT_EQ(Control()->put_Active(VARIANT_TRUE), S_OK);
  // Its first progress is told while the pass runs.
  std::string told;
  std::array<char, 64> line{};
  while (told.find("progress\n") == std::string::npos && fgets(line.data(), line.size(), watcher)) told += line.data();
  ASSERT_EQ(Control()->put_Active(VARIANT_FALSE), S_OK);
  while (fgets(line.data(), line.size(), watcher)) told += line.data();
  EXPECT_EQ(pclose(watcher), 0) << told;
  // Progress may be told before the switch on (the work list is counted
  // first), and the pass may complete before it is switched off.
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = told.find('\n', at)) != std::string::npos; at = end + 1)
    if (told.compare(at, end - at, "complete 1") != 0) lines.push_back(told.substr(at, end - at));
  const std::vector<std::string> progressFirst = {"progress", "active 1", "active 0"};
  const std::vector<std::string> switchFirst = {"active 1", "progress", "active 0"};
  EXPECT_TRUE(lines == progressFirst || lines == switchFirst) << told;
}

}  // namespace
