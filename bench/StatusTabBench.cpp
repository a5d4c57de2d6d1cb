// The maintenance sheet's Status tab against the real service, offscreen,
// while a 10 ms timer ticks on the GUI thread:
//   - a producer in a second process starts and completes transactions at a
//     steady rate through the service's transaction manager, as workers do;
//   - the tab is shown on a manager that already holds its most transactions;
//   - the producer alone, for what it can make without the tab.
// The lateness of every tick (the time since the tick before, less 10 ms) is
// kept over the window measured, and at the end the tab's rows are compared
// with the manager's transactions.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CComQIPtr.h"
#include "CComVariant.h"
#include "CMaintenanceSheet.h"
#include "CTransactionListModel.h"
#include "CWizardStatusPage.h"
#include "MachineLoad.h"
#include "ServiceFixture.h"
#include "TickLateness.h"

namespace {

constexpr int kWaitMs = 10 * 60 * 1000;
constexpr int kRate = 1000;
constexpr int kSeconds = 60;
constexpr int kHeld = 4096;  // the most the manager keeps

// Waits in an event loop of its own until `done`: the service's calls into
// this thread are served as soon as they come, as in the program's own loop
// (QTest::qWaitFor sleeps between its passes, holding each call up).
bool WaitFor(const std::function<bool()>& done, int ms) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  poll.start(TickLateness::kTickMs);
  if (!done()) loop.exec();
  return done();
}

// The newest transaction the manager has told of.
class CNewestSeen : public CComObjectRootEx<CComMultiThreadModel>, public IQnTransactionManagerObserver {
 public:
  BEGIN_COM_MAP(CNewestSeen)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()
  STDMETHODIMP put_ModifiedTransaction(IQnTransaction*) override { return S_OK; }
  STDMETHODIMP put_AddedTransaction(IQnTransaction* transaction) override {
    ULONG id = 0;
    if (transaction && SUCCEEDED(transaction->get_Id(&id)) && id > newest) newest = id;
    return S_OK;
  }
  STDMETHODIMP put_RemovedTransaction(IQnTransaction*) override { return S_OK; }
  std::atomic<ULONG> newest{0};
};

// The service fixture's machine outside a test, with the service's manager
// emptied.
class StatusMachine : public ServiceFixture {
 public:
  StatusMachine() {
    SetUp();
    CComObject<CNewestSeen>* seen = nullptr;
    if (!Ready() || FAILED(Control()->get_TransactionManager(&m_manager)) ||
        FAILED(CComObject<CNewestSeen>::CreateInstance(&seen)))
      return;
    m_seen = seen;
    CComQIPtr<IQnTransactionManager2> manager(m_manager);
    m_ready = manager && SUCCEEDED(manager->Clear());
  }
  ~StatusMachine() override {
    m_manager.Release();
    m_seen.Release();
    TearDown();
  }
  void TestBody() override {}

  bool Ready() const { return !::testing::Test::HasFailure(); }
  bool Observed() const { return m_ready; }
  CComPtr<IQnTransactionManager> Manager() { return m_manager; }

  // The tab shown on the sheet; its fill may still run.
  CWizardStatusPage* Show(CMaintenanceSheet& sheet) {
    sheet.Settings = m_settings.get();
    sheet.Start();
    auto* page = dynamic_cast<CWizardStatusPage*>(sheet.GetPage(0));
    if (!QTest::qWaitForWindowActive(&sheet)) return nullptr;
    QCoreApplication::sendPostedEvents();
    return page;
  }
  // Waits until everything the manager queued before has been told: its
  // observers are told in the order of the ids, one after the other.
  bool Fence() {
    ULONG connection = 0;
    if (FAILED(m_manager->Observe(m_seen, &connection))) return false;
    CComPtr<IQnTransaction> fence;
    ULONG id = 0;
    const bool told = SUCCEEDED(m_manager->StartTransaction(&fence)) && SUCCEEDED(fence->get_Id(&id)) &&
                      WaitFor([&] { return m_seen->newest >= id; }, kWaitMs);
    return SUCCEEDED(m_manager->Unobserve(connection)) && told;
  }
  // The rows that differ between the tab and the manager's titled
  // transactions (title, mailbox and status by id), counted both ways; the
  // fences have no title.
  int RowsWrong(CWizardStatusPage* page) {
    std::map<ULONG, QString> expected, shown;
    CComPtr<IUnknown> transactions;
    CComQIPtr<IEnumVARIANT> elements;
    if (FAILED(m_manager->get_Transactions(&transactions)) || !(elements = transactions)) return -1;
    std::vector<CComVariant> batch(256);
    ULONG fetched = 0;
    do {
      if (FAILED(elements->Next(static_cast<ULONG>(batch.size()), batch.data(), &fetched))) return -1;
      for (ULONG i = 0; i < fetched; ++i) {
        CComQIPtr<IQnTransaction2> transaction(batch[i].punkVal);
        ULONG id = 0;
        TransactionStatus status = TSPending;
        CComBSTR title;
        CComVariant mailbox;
        if (!transaction || FAILED(transaction->get_Id(&id)) || FAILED(transaction->get_Status(&status)) ||
            FAILED(transaction->get_Title(&title)) || FAILED(transaction->get_Property(CComBSTR(u"Mailbox"), &mailbox)))
          return -1;
        if (title.Length() == 0) continue;
        const QString mailboxText = mailbox.vt == VT_BSTR ? QString::fromUtf16(mailbox.bstrVal) : QString();
        expected[id] = QString::fromUtf16(title.m_str) + "|" + mailboxText + "|" + QString::number(status);
      }
    } while (fetched == batch.size());
    const CTransactionListModel* model = page->Model();
    for (int i = 0; i < model->rowCount(); ++i) {
      const auto& row = model->At(i);
      if (!row.title.isEmpty()) shown[row.id] = row.title + "|" + row.mailbox + "|" + QString::number(row.status);
    }
    int wrong = 0;
    for (const auto& [id, text] : expected) wrong += shown.count(id) && shown[id] == text ? 0 : 1;
    for (const auto& [id, text] : shown) wrong += expected.count(id) ? 0 : 1;
    return wrong;
  }
  void ReportRows(benchmark::State& state, CWizardStatusPage* page) {
    state.counters["rows"] = page->Model()->rowCount();
    state.counters["rows_wrong"] = RowsWrong(page);
    const MachineLoad load = CurrentLoad();
    state.counters["load_avg"] = load.loadAverage;
    state.counters["cores"] = load.cores;
  }

 private:
  CComPtr<IQnTransactionManager> m_manager;
  CComPtr<CNewestSeen> m_seen;
  bool m_ready = false;
};

void BM_StatusTabWhileProducing(benchmark::State& state) {
  StatusMachine machine;
  if (!machine.Ready() || !machine.Observed()) {
    state.SkipWithError("the machine could not be prepared");
    return;
  }
  for (auto _ : state) {
    CMaintenanceSheet sheet;
    CWizardStatusPage* page = machine.Show(sheet);
    if (!page || !WaitFor([&] { return !page->Filling; }, kWaitMs)) {
      state.SkipWithError("the tab did not show");
      return;
    }
    TickLateness ticks;
    QProcess producer;
    QElapsedTimer window;
    window.start();
    ticks.Open();
    producer.start(QN_SERVICE_TEST_CLIENT, {"produce", QStringLiteral("%1,%2").arg(kRate).arg(kSeconds)});
    const bool produced = WaitFor([&] { return producer.state() == QProcess::NotRunning; }, kWaitMs) &&
                          producer.exitStatus() == QProcess::NormalExit && producer.exitCode() == 0;
    const double producerEnded = window.nsecsElapsed() / 1e9;
    // "produced N in S s, last ID": the page has been told everything once
    // the last row shows its final status, since the manager tells of its
    // changes in the order of the ids.
    double seconds = 0;
    long count = 0;
    unsigned long last = 0;
    const QByteArray output = producer.readAllStandardOutput().trimmed();
    const bool told =
        produced && std::sscanf(output.constData(), "produced %ld in %lf s, last %lu", &count, &seconds, &last) == 3 &&
        WaitFor(
            [&] {
              const int row = page->Model()->FindRow(last);
              return row >= 0 && page->Model()->At(row).status != TSInProgress;
            },
            kWaitMs);
    ticks.Close();
    const double windowSeconds = window.nsecsElapsed() / 1e9;
    state.SetIterationTime(windowSeconds);
    if (!told) {
      std::fprintf(stderr, "producer: %s %s\n", output.constData(), producer.readAllStandardError().constData());
      state.SkipWithError("the producer or the manager's notifications did not end");
      return;
    }
    state.counters["produced"] = static_cast<double>(count);
    state.counters["producer_s"] = seconds;
    state.counters["rate_per_s"] = seconds > 0 ? count / seconds : 0;
    state.counters["told_after_s"] = windowSeconds - producerEnded;
    ticks.Report(state);
    machine.ReportRows(state, page);
  }
}
BENCHMARK(BM_StatusTabWhileProducing)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The producer alone, the tab not shown and nobody observing the manager:
// whether the producer itself, a second process paying a round trip for each
// of its calls, can keep the rate.
void BM_ProducerWithoutTab(benchmark::State& state) {
  StatusMachine machine;
  if (!machine.Ready() || !machine.Observed()) {
    state.SkipWithError("the machine could not be prepared");
    return;
  }
  for (auto _ : state) {
    QProcess producer;
    producer.start(QN_SERVICE_TEST_CLIENT, {"produce", QStringLiteral("%1,%2").arg(kRate).arg(10)});
    WaitFor([&] { return producer.state() == QProcess::NotRunning; }, kWaitMs);
    double seconds = 0;
    long count = 0;
    unsigned long last = 0;
    const QByteArray output = producer.readAllStandardOutput().trimmed();
    std::sscanf(output.constData(), "produced %ld in %lf s, last %lu", &count, &seconds, &last);
    state.SetIterationTime(seconds);
    state.counters["rate_per_s"] = seconds > 0 ? count / seconds : 0;
    state.counters["load_avg"] = CurrentLoad().loadAverage;
  }
}
BENCHMARK(BM_ProducerWithoutTab)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_StatusTabFillOfAFullManager(benchmark::State& state) {
  StatusMachine machine;
  if (!machine.Ready() || !machine.Observed()) {
    state.SkipWithError("the machine could not be prepared");
    return;
  }
  const TransactionStatus statuses[] = {TSComplete, TSComplete, TSWarning, TSError};
  for (int i = 0; i < kHeld; ++i) {
    CComPtr<IQnTransaction> started;
    CComQIPtr<IQnTransaction2> transaction;
    if (FAILED(machine.Manager()->StartTransaction(&started)) || !(transaction = started) ||
        FAILED(transaction->put_Title(CComBSTR(u"Analysed folder Inbox"))) ||
        FAILED(transaction->put_Property(CComBSTR(u"Mailbox"), CComVariant(u"Alice Archer"))) ||
        FAILED(transaction->put_Status(statuses[i % 4]))) {
      state.SkipWithError("the manager could not be filled");
      return;
    }
  }
  if (!machine.Fence()) {
    state.SkipWithError("the manager's notifications did not end");
    return;
  }
  for (auto _ : state) {
    TickLateness ticks;
    CMaintenanceSheet sheet;
    QElapsedTimer fill;
    fill.start();
    ticks.Open();
    CWizardStatusPage* page = machine.Show(sheet);
    const bool filled = page && WaitFor([&] { return !page->Filling; }, kWaitMs);
    ticks.Close();
    state.SetIterationTime(fill.nsecsElapsed() / 1e9);
    if (!filled) {
      state.SkipWithError("the fill did not end");
      return;
    }
    ticks.Report(state);
    machine.ReportRows(state, page);
  }
}
BENCHMARK(BM_StatusTabFillOfAFullManager)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
