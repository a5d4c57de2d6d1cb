// The run page's hold on the GUI thread: a processing pass of the real
// service over one 20,000-message mailbox of the sample generator, watched by
// the run page offscreen, while a 10 ms timer ticks on the GUI thread. From
// the first progress event the page gets to its Complete event, the lateness
// of every tick (the time since the tick before, less 10 ms) is kept; the
// figures the analysis-complete page shows at the end are compared with the
// service's counters.
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "CWizardAnalysingMailboxesPage.h"
#include "MachineLoad.h"
#include "MachineRoot.h"
#include "PageDriver.h"
#include "ServiceFixture.h"
#include "TickLateness.h"
#include "WindowMessages.h"

namespace {

constexpr int kPassWaitMs = 30 * 60 * 1000;
constexpr const char16_t* kServer = u"TARVEL-SRV";
constexpr const char16_t* kSampleMailbox = u"bench 001";
constexpr const char16_t* kLogFolder = u"C:\\Quenmar Tarvel\\Logs\\";

// The page's events as they reach it: the first progress event opens the
// window, the Complete event closes it.
class PassWindow : public QObject {
 public:
  explicit PassWindow(TickLateness& ticks) : m_ticks(ticks) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == WM_QN_UPDATE_PROGRESS && !m_opened) {
      m_opened = true;
      m_ticks.Open();
    }
    if (e->type() == WM_QN_ANALYSE_MAILBOXES_COMPLETE && m_opened && !m_closed) {
      m_closed = true;
      m_ticks.Close();
    }
    return false;
  }
  bool Closed() const { return m_closed; }

 private:
  TickLateness& m_ticks;
  bool m_opened = false;
  bool m_closed = false;
};

// The service fixture's machine outside a test: the root with the service
// installed under its own account, the settings' connection to it.
class LatencyMachine : public ServiceFixture {
 public:
  LatencyMachine() { SetUp(); }
  ~LatencyMachine() override { TearDown(); }
  void TestBody() override {}

  bool Ready() const { return !::testing::Test::HasFailure(); }

  // The default organisation, the sample mailbox beside it, the log folder,
  // and a selection of the sample mailbox alone. A mailbox entry counts for
  // the store's own questions only when the server list has an entry, so the
  // server is listed as partly checked and its other mailboxes unchecked, as
  // the mailbox page saves a single mailbox checked.
  bool Prepare() {
    MakeOrganisation();
    if (!Ready() ||
        std::system(QN_TARVEL_ADMIN " generate-sample TARVEL-SRV --mailboxes 1 --messages 20000 --prefix bench"
                                    " --public-items 0 --seed 7 >/dev/null") != 0)
      return false;
    std::filesystem::create_directories(qn::MapWindowsPath(kLogFolder));
    CComPtr<ITVLogging> logging;
    CComPtr<ITVLoggingOptions> options;
    if (FAILED(Control()->get_Logging(&logging)) || FAILED(logging->get_Options(&options)) ||
        FAILED(options->put_Location(CComBSTR(kLogFolder))))
      return false;
    CComPtr<ITarvelServerList> servers;
    CComPtr<ITarvelServer> server;
    if (FAILED(Control()->get_Servers(&servers)) || FAILED(servers->Add(CComBSTR(kServer), &server)) ||
        FAILED(server->put_SelectedForProcessing(PSPartiallyChecked)))
      return false;
    CComPtr<ITarvelMailboxList> mailboxes;
    if (FAILED(Control()->get_Mailboxes(&mailboxes))) return false;
    for (const char16_t* name :
         {kSampleMailbox, u"Alice Archer", u"Bob Baker", u"Carol Chen", u"David Dunn", u"Administrator"}) {
      CComPtr<ITarvelMailbox> entry;
      if (FAILED(mailboxes->Add(CComBSTR(name), &entry)) || FAILED(entry->put_Server(CComBSTR(kServer))) ||
          FAILED(
              entry->put_SelectedForProcessing(std::u16string_view(name) == kSampleMailbox ? PSChecked : PSNotChecked)))
        return false;
    }
    m_settings->DefragmentationChoice = 2;
    return Ready();
  }

  // Whether every figure the page shows is the service's counter.
  bool FiguresEqual(const CPageHost& host) {
    const struct {
      int field;
      HRESULT (STDMETHODCALLTYPE ITVStatistics::*counter)(ULONGLONG*);
    } figures[] = {
        {2007, &ITVStatistics::get_MessagesAnalysed},
        {2006, &ITVStatistics::get_AttachmentsAnalysed},
        {1055, &ITVStatistics::get_Errors},
        {1052, &ITVStatistics::get_AttachmentsZipped},
        {1056, &ITVStatistics::get_AttachmentsDeleted},
        {1053, &ITVStatistics::get_ItemsDeleted},
        {1058, &ITVStatistics::get_InternetHeadersRemoved},
        {1059, &ITVStatistics::get_HTMLFormattingRemoved},
    };
    bool equal = true;
    for (const auto& figure : figures) {
      auto* label = host.Control<QLabel>(figure.field);
      const ULONGLONG counter = Counter(figure.counter);
      if (!label || label->text().toULongLong() != counter) {
        std::fprintf(stderr, "field %d shows %s, the service counts %llu\n", figure.field,
                     label ? label->text().toUtf8().constData() : "nothing", static_cast<unsigned long long>(counter));
        equal = false;
      }
    }
    return equal;
  }
  ULONGLONG Messages() { return Counter(&ITVStatistics::get_MessagesAnalysed); }
  ULONGLONG Zipped() { return Counter(&ITVStatistics::get_AttachmentsZipped); }
  CTarvSettings* Settings() { return m_settings.get(); }
};

void BM_RunPageTimerDuringProcessing(benchmark::State& state) {
  LatencyMachine machine;
  if (!machine.Ready() || !machine.Prepare()) {
    state.SkipWithError("the machine could not be prepared");
    return;
  }
  for (auto _ : state) {
    TickLateness ticks;
    PassWindow window(ticks);

    QElapsedTimer pass;
    pass.start();
    std::optional<CPageHost> host;
    host.emplace(machine.Settings(), [&window] {
      auto* page = new CWizardAnalysingMailboxesPage(true);
      page->SetProcessing(true);
      page->installEventFilter(&window);
      return page;
    });
    const bool ended = QTest::qWaitFor(
        [&] { return host->GetActivePage() && host->GetActivePage()->objectName() == QLatin1String("dlg156"); },
        kPassWaitMs);
    const double seconds = pass.nsecsElapsed() / 1e9;
    ticks.Stop();
    if (!ended || !window.Closed()) {
      state.SkipWithError("the pass did not reach its end on the page");
      return;
    }
    const ULONGLONG messages = machine.Messages();
    state.SetIterationTime(seconds);
    ticks.Report(state);
    state.counters["items_analysed"] = static_cast<double>(messages);
    state.counters["zipped"] = static_cast<double>(machine.Zipped());
    state.counters["figures_equal"] = machine.FiguresEqual(*host) ? 1 : 0;
    const MachineLoad load = CurrentLoad();
    state.counters["load_avg"] = load.loadAverage;
    state.counters["cores"] = load.cores;
  }
}
BENCHMARK(BM_RunPageTimerDuringProcessing)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
