// The run page and the analysis-complete page against the real service over
// the default organisation: a pass watched to its end and the page after it,
// Back and Cancel during a pass, the analysis log, and the failures on the way;
// the run page as the maintenance sheet's Test tab.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "QnTarvConfigIds.h"
#include "CFirstCycleWizard.h"
#include "CMaintenanceSheet.h"
#include "CRunStatistics.h"
#include "CWizardAnalysingMailboxesPage.h"
#include "CWizardAnalysisCompletePage.h"
#include "MachineRoot.h"
#include "PageDriver.h"
#include "ProxyCallFailures.h"
#include "Screenshots.h"
#include "ServiceFixture.h"
#include "ServiceProcess.h"
#include "StringTable.h"
#include "WindowMessages.h"

namespace {

constexpr int kPassWait = 180000;  // a pass on a slow, sanitized machine
constexpr const char16_t* kLogFolder = u"C:\\Quenmar Tarvel\\Logs\\";
const char* const kBanner =
    "********************* RUNNING IN ANALYSIS MODE. NO ITEMS HAVE BEEN COMPRESSED OR REMOVED "
    "*********************\r\n";

class RecordingOpener : public IShellOpener {
 public:
  bool Open(QWidget*, const std::u16string& file) override {
    opened.push_back(file);
    return true;
  }
  std::vector<std::u16string> opened;
};

class RunPage : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_EQ(std::system(QN_TARVEL_ADMIN " default-org --messages 3 >/dev/null"), 0);
    ASSERT_EQ(std::system(QN_TARVEL_ADMIN
                          " add-mailbox TARVEL-SRV Administrator Administrator --password Admin-Password-1 >/dev/null"),
              0);
    ASSERT_EQ(Control()->CreateProfile(), S_OK);
    std::filesystem::create_directories(qn::MapWindowsPath(kLogFolder));
    CComPtr<ITVLogging> logging;
    ASSERT_EQ(Control()->get_Logging(&logging), S_OK);
    CComPtr<ITVLoggingOptions> options;
    ASSERT_EQ(logging->get_Options(&options), S_OK);
    ASSERT_EQ(options->put_Location(CComBSTR(kLogFolder)), S_OK);
    m_settings->DefragmentationChoice = 2;
    TheApp().Services().shellOpener = m_opener;
  }
  void TearDown() override {
    TheApp().Services().shellOpener = nullptr;
    ServiceFixture::TearDown();
  }

  void Select(std::initializer_list<const char16_t*> names) {
    CComPtr<ITarvelMailboxList> mailboxes;
    ASSERT_EQ(Control()->get_Mailboxes(&mailboxes), S_OK);
    for (const char16_t* name : names) {
      CComPtr<ITarvelMailbox> entry;
      ASSERT_EQ(mailboxes->Add(CComBSTR(name), &entry), S_OK);
      entry->put_Server(CComBSTR(u"TARVEL-SRV"));
      entry->put_SelectedForProcessing(PSChecked);
    }
  }
  // The wizard on the page before the run page, moved on to it: the page has
  // opened, its pass starts with the next turn of the event loop.
  CWizardAnalysingMailboxesPage* Open(std::optional<CPageHost>& host, bool processing) {
    host.emplace(m_settings.get(), [processing] {
      auto* page = new CWizardAnalysingMailboxesPage(true);
      page->SetProcessing(processing);
      return page;
    });
    return qobject_cast<CWizardAnalysingMailboxesPage*>(host->GetActivePage());
  }
  static bool WaitForPage(CPageHost& host, const char* name) {
    return QTest::qWaitFor(
        [&] { return host.GetActivePage() && host.GetActivePage()->objectName() == QLatin1String(name); }, kPassWait);
  }
  static QString Field(CPageHost& host, int id) { return host.Control<QLabel>(id)->text(); }
  bool Active() {
    VARIANT_BOOL active = VARIANT_TRUE;
    EXPECT_EQ(Control()->get_Active(&active), S_OK);
    return active != VARIANT_FALSE;
  }
  static std::filesystem::path AnalysisLogFile() {
    return qn::MapWindowsPath(u"C:\\Quenmar Tarvel\\Logs\\Analysis.txt");
  }
  // The analysis log's text (UTF-16LE) as UTF-8; empty when there is none.
  static std::string AnalysisLog() {
    std::ifstream in(AnalysisLogFile(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text.push_back(
          static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (!text.empty() && text.front() == u'\xFEFF') text.erase(0, 1);
    return QString::fromStdU16String(text).toStdString();
  }
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
  // Whether the service's process holds the analysis log open: a logger
  // that was never stopped keeps it open and writing.
  static bool HoldsAnalysisLog() {
    const pid_t pid = qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT"));
    if (pid == 0) return false;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      const auto target = std::filesystem::read_symlink(fd.path(), error);
      if (!error && target.filename().string().rfind("Analysis.txt", 0) == 0) return true;
    }
    return false;
  }
  // The release of a stopped logger reaches the service after the call
  // that stopped it.
  static bool ServiceHoldsAnalysisLog() {
    return !QTest::qWaitFor([] { return !HoldsAnalysisLog(); }, 20000);
  }
  // Many mailboxes on the server, every one selected, saved so that a service
  // started again selects them too: a pass long enough to be cut short once
  // it has done its first mailboxes (about kFirstMailboxes messages).
  static constexpr ULONGLONG kFirstMailboxes = 40;
  void SelectManyMailboxes() {
    ASSERT_EQ(std::system(QN_TARVEL_ADMIN " generate-sample TARVEL-SRV --mailboxes 40 --messages 20 >/dev/null"), 0);
    SelectWholeServer();
  }
  // Six mailboxes of many messages besides the default ones, the whole server
  // selected (ten items or more: the service runs several workers), every
  // attachment zipped for real at the highest level, in analysis too, and all
  // saved: a pass in which every worker spends most of its time inside a
  // mailbox, so that a cut at any moment leaves mailboxes half done. Answers
  // the messages a whole pass counts; the organisation's files are kept for
  // RestoreOrganisation.
  ULONGLONG SelectLargeMailboxes() {
    EXPECT_EQ(std::system(QN_TARVEL_ADMIN " generate-sample TARVEL-SRV --mailboxes 6 --messages 300 --prefix large"
                                          " >/dev/null"),
              0);
    SelectWholeServer();
    CComPtr<ITVAttachmentProcessor> processor;
    EXPECT_EQ(Control()->get_AttachmentProcessor(&processor), S_OK);
    EXPECT_EQ(processor->put_EstimateZipSaving(VARIANT_FALSE), S_OK);
    CComPtr<ITVAttachmentProcessorOptions> options;
    EXPECT_EQ(processor->get_Options(&options), S_OK);
    EXPECT_EQ(options->put_ZipAttachments(VARIANT_TRUE), S_OK);
    EXPECT_EQ(options->put_AttachmentRetention(0), S_OK);
    EXPECT_EQ(options->put_CompressionLevel(9), S_OK);
    EXPECT_EQ(Control()->SaveConfiguration(), S_OK);
    std::optional<CPageHost> host;
    Open(host, false);
    EXPECT_TRUE(WaitForPage(*host, "dlg156"));
    const ULONGLONG whole = Field(*host, 2007).toULongLong();
    host.reset();
    KeepOrganisation();
    return whole;
  }
  void SelectWholeServer() {
    CComPtr<ITarvelServerList> servers;
    ASSERT_EQ(Control()->get_Servers(&servers), S_OK);
    CComPtr<ITarvelServer> server;
    ASSERT_EQ(servers->Add(CComBSTR(u"TARVEL-SRV"), &server), S_OK);
    ASSERT_EQ(server->put_SelectedForProcessing(PSChecked), S_OK);
    ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  }
  // The organisation's files are copied aside, and put back, while no service
  // runs: a processing pass changes them.
  static std::filesystem::path KeptOrganisation() { return std::string(std::getenv("TARVEL_ROOT")) + "-organisation"; }
  void StopServiceForFiles() {
    m_settings->Connection.Release();
    if (qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT")) != 0) {
      ASSERT_TRUE(qn::test::StopService(QN_QNTARV, std::getenv("TARVEL_ROOT")));
    }
  }
  static void CopyOrganisation(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const auto& entry : std::filesystem::directory_iterator(to))
      if (entry.path().filename().string().rfind("organisation", 0) == 0) std::filesystem::remove(entry.path());
    for (const auto& entry : std::filesystem::directory_iterator(from))
      if (entry.path().filename().string().rfind("organisation", 0) == 0)
        std::filesystem::copy_file(entry.path(), to / entry.path().filename());
  }
  void KeepOrganisation() {
    StopServiceForFiles();
    std::filesystem::remove_all(KeptOrganisation());
    std::filesystem::create_directories(KeptOrganisation());
    CopyOrganisation(std::getenv("TARVEL_ROOT"), KeptOrganisation());
  }
  void RestoreOrganisation() {
    StopServiceForFiles();
    CopyOrganisation(KeptOrganisation(), std::getenv("TARVEL_ROOT"));
  }
  // Whether the service has counted `messages` messages in its current mode.
  bool Counted(ULONGLONG messages) { return Counter(&ITVStatistics::get_MessagesAnalysed) >= messages; }
  // The messages counted before a pass of the mode starts: processing's
  // figures are running totals, an analysis starts from zero.
  ULONGLONG CountedBefore(bool processing) {
    if (!processing) return 0;
    EXPECT_EQ(Control()->put_AnalysisMode(VARIANT_FALSE), S_OK);
    return Counter(&ITVStatistics::get_MessagesAnalysed);
  }

  enum class Cut { kSwitchedOff, kStopped, kKilled };
  // A service stopped or killed may still be on its way out: the next pass
  // starts once its process has gone.
  static void AwaitServiceGone(Cut how) {
    if (how == Cut::kSwitchedOff) return;
    ASSERT_TRUE(
        QTest::qWaitFor([] { return qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT")) == 0; }, kPassWait));
  }
  // A cut of a pass over the large mailboxes: how, and when, as the share of
  // the messages a whole pass counts that the service has counted by then.
  struct CutCase {
    const char* what;
    Cut how;
    ULONGLONG percent;
  };
  // The service's workers of the next pass wait, each inside its mailbox,
  // once they have counted `messages` messages in the current mode, until
  // the pass is stopped: it cannot end before a cut lands. Zero: no hold.
  static void HoldPassAt(ULONGLONG messages) { SetDword(u"HoldWorkersAtMessages", static_cast<DWORD>(messages)); }
  PassState PassStateNow() {
    CComPtr<ITarvelPassState> pass;
    EXPECT_EQ(Control()->QueryInterface(IID_ITarvelPassState, reinterpret_cast<void**>(&pass)), S_OK);
    PassState state = PassIdle;
    if (pass) {
      EXPECT_EQ(pass->get_State(&state), S_OK);
    }
    return state;
  }
  // Cuts a pass held by HoldPassAt(messages) short once the service has
  // counted them, its workers still inside their mailboxes: as another client
  // (which waits for this process to take the notifications), by the
  // service's stop request (its process runs as a local server here, so the
  // request is the signal it takes as one), or by the end of its process, once
  // the page shows them too (`shown`): a process that has gone cannot be asked
  // for them. A pass after it runs freely.
  void CutShort(Cut how, ULONGLONG messages, const std::function<ULONGLONG()>& shown) {
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Counted(messages) && (how != Cut::kKilled || shown() >= messages); }, kPassWait));
    HoldPassAt(0);
    ASSERT_EQ(PassStateNow(), PassRunning) << "the pass is in its middle";
    if (how != Cut::kSwitchedOff) {
      const pid_t pid = qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT"));
      ASSERT_NE(pid, 0);
      ASSERT_EQ(kill(pid, how == Cut::kKilled ? SIGKILL : SIGTERM), 0);
      return;
    }
    QProcess ctl;
    ctl.start(QN_TARVEL_CTL, {"continuous", "off"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl.state() == QProcess::NotRunning; }, kPassWait));
    ASSERT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
  }
  static bool Partial(QWidget* page) {
    return page->findChild<CRunStatistics*>()->title().toStdU16String() == qn::LoadModuleString(IDS_STATISTICS_PARTIAL);
  }
  std::vector<UINT> Shown() const {
    std::vector<UINT> ids;
    for (const PromptRequest& request : m_prompter->shown) ids.push_back(request.stringId);
    return ids;
  }

  std::shared_ptr<RecordingOpener> m_opener = std::make_shared<RecordingOpener>();
};

TEST_F(RunPage, APassRunsToItsEndAndMovesOnByItselfToThePageAfterIt) {
  const struct {
    const char* what;
    bool processing;
    std::initializer_list<const char16_t*> mailboxes;
    const char* mailboxesShown;
    UINT title;
  } cases[] = {
      {"analysis of nothing", false, {}, "0", 159},
      {"analysis of two mailboxes", false, {u"Alice Archer", u"Bob Baker"}, "2", 159},
      {"processing of two mailboxes", true, {u"Alice Archer", u"Bob Baker"}, "2", 131},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompter->shown.clear();
    Select(c.mailboxes);
    std::optional<CPageHost> host;
    CWizardAnalysingMailboxesPage* page = Open(host, c.processing);
    ASSERT_TRUE(page);
    EXPECT_FALSE(host->NextEnabled());
    ASSERT_TRUE(WaitForPage(*host, "dlg156"));
    // Every page up to the run is gone: the complete page is the first.
    EXPECT_EQ(host->GetPageCount(), 1);
    EXPECT_FALSE(host->Button(ID_WIZBACK)->isEnabled());
    EXPECT_TRUE(host->NextEnabled());
    EXPECT_EQ(host->findChild<QLabel*>("headerTitle")->text().toStdU16String(), qn::LoadModuleString(c.title));
    EXPECT_FALSE(Active());
    EXPECT_EQ(Field(*host, 1051), c.mailboxesShown);
    EXPECT_EQ(Field(*host, 2007).toULongLong(), Counter(&ITVStatistics::get_MessagesAnalysed));
    EXPECT_EQ(host->Control<QWidget>(1063)->isVisibleTo(host->GetActivePage()), !c.processing);
    if (!c.processing) {
      const std::string log = AnalysisLog();
      EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
      EXPECT_EQ(Occurrences(log, kBanner), 1u);
    }
    EXPECT_FALSE(ServiceHoldsAnalysisLog());
    EXPECT_TRUE(Shown().empty());
  }
}

TEST_F(RunPage, BackDuringAPassAsksAndStopsTheServiceOnlyWhenTheAdministratorSaysYes) {
  const struct {
    const char* what;
    bool processing;
    int answer;
    const char* reached;
    UINT question;
  } cases[] = {
      {"analysis, No: the pass goes on", false, IDNO, "dlg156", 144},
      {"analysis, Yes: back without a second question", false, IDYES, "dlg990", 144},
      {"processing, Yes", true, IDYES, "dlg990", 142},
  };
  Select({u"Alice Archer", u"Bob Baker", u"Carol Chen"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompter->shown.clear();
    m_prompter->answers = {c.answer};
    std::optional<CPageHost> host;
    CWizardAnalysingMailboxesPage* page = Open(host, c.processing);
    // The pass starts; its end, if it came already, is still queued.
    QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
    host->OnWizBack();
    ASSERT_TRUE(WaitForPage(*host, c.reached))
        << host->GetActivePage()->objectName().toStdString() << " " << Shown().size() << " " << host->NextEnabled();
    EXPECT_EQ(Shown(), std::vector<UINT>{c.question});
    EXPECT_FALSE(Active());
    EXPECT_FALSE(ServiceHoldsAnalysisLog());
    // Late notifications of the pass change nothing.
    QTest::qWait(0);
    EXPECT_EQ(host->GetActivePage()->objectName(), c.reached);
  }
}

TEST_F(RunPage, CancelDuringAPassSwitchesTheServiceOffBeforeTheWizardCloses) {
  Select({u"Alice Archer", u"Bob Baker"});
  std::optional<CPageHost> host;
  CWizardAnalysingMailboxesPage* page = Open(host, false);
  QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
  m_prompter->answers = {IDYES};
  host->reject();
  EXPECT_EQ(host->result(), QDialog::Rejected);
  EXPECT_FALSE(Active());
  EXPECT_FALSE(ServiceHoldsAnalysisLog());
  EXPECT_EQ(Shown(), std::vector<UINT>{IDS_QUIT_UNCONFIGURED_QUESTION});
}

// The pass's end arriving while Cancel switches the service off (the service
// refuses the switch while it delivers that end) neither moves the closing
// wizard on nor changes its pages under the close.
TEST_F(RunPage, CancelWhileThePassesEndIsDeliveredClosesWithoutMovingOn) {
  Select({u"Alice Archer", u"Bob Baker"});
  std::optional<CPageHost> host;
  CWizardAnalysingMailboxesPage* page = Open(host, false);
  QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
  PostWindowMessage(page, WM_QN_ANALYSE_MAILBOXES_COMPLETE);
  qn::FailProxyCalls("ITarvelControl", "put_Active", E_NOTIMPL, qn::FailureSpan::kNextCalls, 1);
  m_prompter->answers = {IDYES};
  host->reject();
  EXPECT_EQ(host->result(), QDialog::Rejected);
  QTest::qWait(200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(host->GetPageCount(), 2);
  ASSERT_NE(host->GetActivePage(), nullptr);
  EXPECT_EQ(host->GetActivePage()->objectName(), "dlg154");
  EXPECT_FALSE(Active());
  EXPECT_FALSE(ServiceHoldsAnalysisLog());
  EXPECT_EQ(Shown(), std::vector<UINT>{IDS_QUIT_UNCONFIGURED_QUESTION});
}

// A pass that never started is not reported done: Next stays disabled and
// Back leaves without the stop question; the analysis log is stopped.
TEST_F(RunPage, AFailureBeforeThePassRanLeavesNextDisabledAndBackWithoutAQuestion) {
  const struct {
    const char* what;
    const char* interfaceName;
    const char* method;
    bool failsOpening;
    UINT operation;
  } cases[] = {
      {"the logger cannot be made", "IServiceContextClassFactory", "get_TransactionLogger", true, 222},
      {"the service refuses to start", "ITarvelControl", "put_Active", false, 128},
  };
  Select({u"Alice Archer"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompter->shown.clear();
    if (c.failsOpening) qn::FailProxyCalls(c.interfaceName, c.method, E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
    std::optional<CPageHost> host;
    CWizardAnalysingMailboxesPage* page = Open(host, false);
    if (!c.failsOpening) qn::FailProxyCalls(c.interfaceName, c.method, E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
    QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
    QTest::qWait(0);
    ASSERT_EQ(Shown(), std::vector<UINT>{IDS_ERROR_REPORT});
    EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(c.operation)), std::u16string::npos);
    EXPECT_FALSE(Active());
    EXPECT_FALSE(host->NextEnabled());
    host->OnWizBack();
    EXPECT_EQ(host->GetActivePage()->objectName(), "dlg990");
    EXPECT_EQ(Shown().size(), 1u) << "no stop question";
    EXPECT_FALSE(ServiceHoldsAnalysisLog());
  }
}

// The completion's own failure (switching the service off) still stops the
// analysis log: released alone, the logger would go on writing.
TEST_F(RunPage, AFailingCompletionStillStopsTheAnalysisLog) {
  Select({u"Alice Archer"});
  std::optional<CPageHost> host;
  CWizardAnalysingMailboxesPage* page = Open(host, false);
  QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
  ASSERT_TRUE(HoldsAnalysisLog());
  qn::FailProxyCalls("ITarvelControl", "put_Active", E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_prompter->shown.empty(); }, kPassWait));
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_COMPLETING_ANALYSIS)), std::u16string::npos);
  EXPECT_FALSE(ServiceHoldsAnalysisLog());
  EXPECT_EQ(host->GetActivePage(), page);
}

// While the service still delivers a pass's end it refuses the switch off
// (E_NOTIMPL): the page asks again, and the pass completes without a box.
TEST_F(RunPage, ASwitchOffRefusedDuringADeliveryIsAskedAgain) {
  Select({u"Alice Archer"});
  std::optional<CPageHost> host;
  CWizardAnalysingMailboxesPage* page = Open(host, false);
  QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
  ASSERT_TRUE(HoldsAnalysisLog());
  qn::FailProxyCalls("ITarvelControl", "put_Active", E_NOTIMPL, qn::FailureSpan::kNextCalls, 3);
  ASSERT_TRUE(WaitForPage(*host, "dlg156"));
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(Active());
  EXPECT_FALSE(ServiceHoldsAnalysisLog());
}

TEST_F(RunPage, AServiceThatEndsDuringAPassGivesOneBoxAndBackStillWorks) {
  Select({u"Alice Archer", u"Bob Baker"});
  std::optional<CPageHost> host;
  CWizardAnalysingMailboxesPage* page = Open(host, false);
  QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
  const pid_t pid = qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT"));
  ASSERT_NE(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  m_prompter->answers = {IDYES};
  host->OnWizBack();
  ASSERT_TRUE(WaitForPage(*host, "dlg990"));
  QTest::qWait(0);
  ASSERT_EQ(Shown(), (std::vector<UINT>{IDS_STOP_ANALYSIS_QUESTION, IDS_ERROR_REPORT}));
  const std::u16string& box = m_prompter->shown[1].text;
  EXPECT_TRUE(box.find(u"0x800706ba") != std::u16string::npos || box.find(u"0x800706be") != std::u16string::npos)
      << QString::fromStdU16String(box).toStdString();
  EXPECT_NE(box.find(qn::LoadModuleString(IDS_RECOMMEND_SERVICE_RUNNING)), std::u16string::npos);
}

// A pass that goes off short of its end without the administrator asking is
// not taken for a finished one: the page stays, marks its figures as partial,
// says so in one box, and goes back or runs the pass again, connecting anew to
// a service that went away.
TEST_F(RunPage, APassCutShortIsShownAsInterruptedAndCanBeRunAgainOrLeft) {
  const struct {
    const char* what;
    bool processing;
    Cut how;
    int answer;
  } cases[] = {
      {"another client switches the analysis off; Back", false, Cut::kSwitchedOff, IDNO},
      {"the service is stopped; run again", false, Cut::kStopped, IDYES},
      {"the service's process is killed; run again", false, Cut::kKilled, IDYES},
      {"another client switches the processing off; Back", true, Cut::kSwitchedOff, IDNO},
  };
  SelectManyMailboxes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UINT box = c.processing ? IDS_RUN_INTERRUPTED_PROCESSING : IDS_RUN_INTERRUPTED_ANALYSIS;
    m_prompter->shown.clear();
    m_prompter->answers = {c.answer};
    const ULONGLONG due = CountedBefore(c.processing) + kFirstMailboxes;
    HoldPassAt(due);
    std::optional<CPageHost> host;
    CWizardAnalysingMailboxesPage* page = Open(host, c.processing);
    const pid_t before = qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT"));
    CutShort(c.how, due, [&] { return Field(*host, 2007).toULongLong(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_prompter->shown.empty(); }, kPassWait));
    EXPECT_EQ(Shown(), std::vector<UINT>{box});
    if (c.answer == IDNO) {
      // Nothing moves the page on afterwards.
      QCoreApplication::sendPostedEvents();
      EXPECT_EQ(host->GetActivePage(), page);
      EXPECT_EQ(Shown(), std::vector<UINT>{box});
      EXPECT_TRUE(Partial(page));
      EXPECT_FALSE(host->NextEnabled());
      EXPECT_LT(page->Progress()->value(), page->Progress()->maximum());
      EXPECT_FALSE(Active());
      host->OnWizBack();
      EXPECT_EQ(host->GetActivePage()->objectName(), "dlg990");
      EXPECT_EQ(Shown(), std::vector<UINT>{box}) << "no stop question";
      continue;
    }
    // Run again: over a connection made anew, to a service process started
    // again, to the end.
    ASSERT_TRUE(WaitForPage(*host, "dlg156")) << QString::fromStdU16String(m_prompter->shown.back().text).toStdString();
    EXPECT_EQ(Shown(), std::vector<UINT>{box});
    EXPECT_NE(qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT")), before);
    EXPECT_FALSE(Partial(host->GetActivePage()));
    EXPECT_EQ(Field(*host, 2007).toULongLong(), Counter(&ITVStatistics::get_MessagesAnalysed));
    EXPECT_FALSE(Active());
  }
}

// A pass cut while its workers are inside mailboxes (held there until the cut
// lands; a progress that counted the mailboxes they leave could reach its end)
// is interrupted all the same, whatever cut it and whenever: the page stays
// with the partial figures, one box and no other, and Back leaves without a
// question. Each mode meets every cut and every moment; with the Test tab's
// test below, every cut meets every moment.
TEST_F(RunPage, APassCutInTheMiddleOfItsMailboxesIsShownAsInterrupted) {
  const struct {
    bool processing;
    CutCase cut;
  } cases[] = {
      {false, {"analysis switched off by another client early", Cut::kSwitchedOff, 10}},
      {false, {"analysis stopped in the middle", Cut::kStopped, 50}},
      {false, {"analysis killed near the end", Cut::kKilled, 80}},
      {true, {"processing switched off by another client in the middle", Cut::kSwitchedOff, 50}},
      {true, {"processing stopped near the end", Cut::kStopped, 80}},
      {true, {"processing killed early", Cut::kKilled, 10}},
  };
  const ULONGLONG whole = SelectLargeMailboxes();
  ASSERT_GT(whole, 0u);
  for (const auto& [processing, cut] : cases) {
    SCOPED_TRACE(cut.what);
    const UINT box = processing ? IDS_RUN_INTERRUPTED_PROCESSING : IDS_RUN_INTERRUPTED_ANALYSIS;
    if (processing) RestoreOrganisation();
    m_prompter->shown.clear();
    m_prompter->answers = {IDNO};
    const ULONGLONG before = CountedBefore(processing);
    const ULONGLONG due = before + whole * cut.percent / 100;
    HoldPassAt(due);
    std::optional<CPageHost> host;
    CWizardAnalysingMailboxesPage* page = Open(host, processing);
    CutShort(cut.how, due, [&] { return Field(*host, 2007).toULongLong(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_prompter->shown.empty(); }, kPassWait));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Shown(), std::vector<UINT>{box});
    EXPECT_EQ(host->GetActivePage(), page) << "no move on to the page after the pass";
    EXPECT_TRUE(Partial(page));
    EXPECT_FALSE(host->NextEnabled());
    const ULONGLONG shown = Field(*host, 2007).toULongLong();
    EXPECT_GE(shown, due);
    EXPECT_LT(shown, before + whole);
    host->OnWizBack();
    EXPECT_EQ(host->GetActivePage()->objectName(), "dlg990");
    EXPECT_EQ(Shown(), std::vector<UINT>{box}) << "no stop question";
    ASSERT_NO_FATAL_FAILURE(AwaitServiceGone(cut.how));
  }
}

TEST_F(RunPage, DefragmentationFollowsTheChoiceAndAFailureKeepsTheRunPage) {
  const struct {
    const char* what;
    int choice;
    std::deque<int> answers;
    std::vector<UINT> shown;
    bool fails;  // reaching the product logger fails once
  } cases[] = {
      {"never", 2, {}, {}, false},
      {"ask, No", 1, {IDNO}, {133}, false},
      {"ask, Yes", 1, {IDYES}, {133}, false},
      {"automatic", 0, {}, {}, false},
      {"automatic, failing", 0, {}, {114}, true},
  };
  Select({u"Alice Archer"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompter->shown.clear();
    m_prompter->answers = c.answers;
    m_settings->DefragmentationChoice = c.choice;
    if (c.fails)
      qn::FailProxyCalls("ITVLogging", "get_TransactionLogger", E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
    std::optional<CPageHost> host;
    Open(host, true);
    if (c.fails) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !m_prompter->shown.empty(); }, kPassWait));
      EXPECT_EQ(host->GetActivePage()->objectName(), "dlg154");
      EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_DEFRAGMENTING)), std::u16string::npos);
      host->OnWizNext();
    }
    ASSERT_TRUE(WaitForPage(*host, "dlg156"));
    EXPECT_EQ(Shown(), c.shown);
  }
}

TEST_F(RunPage, TwoAnalysesInARowLeaveOneLogOfTheSecond) {
  Select({u"Alice Archer"});
  for (int pass = 0; pass < 2; ++pass) {
    std::optional<CPageHost> host;
    Open(host, false);
    ASSERT_TRUE(WaitForPage(*host, "dlg156"));
  }
  const std::string log = AnalysisLog();
  EXPECT_EQ(Occurrences(log, kBanner), 1u) << log;
  EXPECT_EQ(log.rfind(kBanner, 0), 0u);
  EXPECT_NE(log.find("alice archer"), std::string::npos) << log;
}

TEST_F(RunPage, ACounterBeyond32BitsIsShownInFullAndTheSavingIsTheSumOfItsParts) {
  Select({});
  // An analysis starts from zero.
  ASSERT_EQ(Control()->put_AnalysisMode(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Counter(&ITVStatistics::get_AttachmentsZipped), 0u);
  {
    CComPtr<ITVStatistics> analysis;
    ASSERT_EQ(Control()->get_Statistics(&analysis), S_OK);
    ASSERT_EQ(analysis->BumpAttachmentsZipped(7), S_OK);
    ASSERT_EQ(Control()->put_AnalysisMode(VARIANT_FALSE), S_OK);
    std::optional<CPageHost> host;
    Open(host, false);
    ASSERT_TRUE(WaitForPage(*host, "dlg156"));
    EXPECT_EQ(Field(*host, 1052), "0");
    ASSERT_EQ(Control()->put_AnalysisMode(VARIANT_FALSE), S_OK);
  }
  // Processing shows the running totals, earlier runs included.
  CComPtr<ITVStatistics> statistics;
  ASSERT_EQ(Control()->get_Statistics(&statistics), S_OK);
  ASSERT_EQ(statistics->Clear(), S_OK);
  ASSERT_EQ(statistics->BumpAttachmentsZipped((1ULL << 32) + 5), S_OK);
  // Five parts below 1 MB whose sum is not.
  for (auto bump : {&ITVStatistics::BumpAttachmentsZippedSS, &ITVStatistics::BumpAttachmentsDeletedSS,
                    &ITVStatistics::BumpItemsDeletedSS, &ITVStatistics::BumpInternetHeadersRemovedSS,
                    &ITVStatistics::BumpHTMLFormattingRemovedSS})
    ASSERT_EQ(((*statistics).*bump)(1000000), S_OK);
  std::optional<CPageHost> host;
  Open(host, true);
  ASSERT_TRUE(WaitForPage(*host, "dlg156"));
  EXPECT_EQ(Field(*host, 1052), "4294967301");
  EXPECT_EQ(Field(*host, 1060), "976.56KB");
  EXPECT_EQ(Field(*host, 1054), "4.77MB");
}

TEST_F(RunPage, TheCompletePageLeadsOnAsChosenAndOpensTheLogOfThePass) {
  const struct {
    const char* what;
    bool processing;
    int choice;  // radio pressed, 0 for none
    const char* next;
  } cases[] = {
      {"after an analysis, untouched: process", false, 0, "dlg158"},
      {"after an analysis, change settings", false, 1057, "dlg138"},
      {"after processing: the last page", true, 0, "dlg162"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_opener->opened.clear();
    std::optional<CPageHost> host;
    Open(host, c.processing);
    ASSERT_TRUE(WaitForPage(*host, "dlg156"));
    // A log that is not there is the shell's matter: the page reports nothing.
    std::filesystem::remove(AnalysisLogFile());
    m_prompter->shown.clear();
    host->Press(1061);
    EXPECT_TRUE(Shown().empty());
    ASSERT_EQ(m_opener->opened.size(), 1u);
    const std::u16string opened = m_opener->opened[0];
    if (c.processing) {
      EXPECT_EQ(opened.find(u"Analysis.txt"), std::u16string::npos);
      EXPECT_EQ(opened.rfind(kLogFolder, 0), 0u);
    } else {
      EXPECT_EQ(opened, std::u16string(kLogFolder) + u"Analysis.txt");
    }
    // Without the service nothing opens and nothing is reported.
    qn::FailProxyCalls("ITarvelControl", "get_Logging", E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
    host->Press(1061);
    EXPECT_EQ(m_opener->opened.size(), 1u);
    EXPECT_TRUE(Shown().empty());
    if (c.choice) host->Press(c.choice);
    host->OnWizNext();
    EXPECT_EQ(host->GetActivePage()->objectName(), c.next);
    VARIANT_BOOL analysis = VARIANT_TRUE;
    EXPECT_EQ(Control()->get_AnalysisMode(&analysis), S_OK);
    EXPECT_EQ(analysis, VARIANT_FALSE);
  }
}

TEST_F(RunPage, ARefusedModeChangeKeepsTheCompletePage) {
  std::optional<CPageHost> host;
  Open(host, false);
  ASSERT_TRUE(WaitForPage(*host, "dlg156"));
  qn::FailProxyCalls("ITarvelControl", "put_AnalysisMode", E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
  host->OnWizNext();
  EXPECT_EQ(host->GetActivePage()->objectName(), "dlg156");
  EXPECT_EQ(Shown(), std::vector<UINT>{IDS_ERROR_REPORT});
}

}  // namespace

namespace {

// Holds the move on back, so that the finished run page can be seen.
class CMoveOnHold : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != WM_QN_MOVE_ON) return false;
    held = true;
    return true;
  }
  bool held = false;
};

// Keeps what the page shows while it is grabbed: the pass's news (figures,
// progress, its end) waits, and is posted again once the hold goes.
class CNewsHold : public QObject {
 public:
  explicit CNewsHold(QObject* page) : m_page(page) { page->installEventFilter(this); }
  ~CNewsHold() override {
    m_page->removeEventFilter(this);
    for (const QEvent::Type type : m_held) PostWindowMessage(m_page, type);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    const QEvent::Type type = e->type();
    if (type != WM_QN_UPDATE_UI && type != WM_QN_UPDATE_PROGRESS && type != WM_QN_ANALYSE_MAILBOXES_COMPLETE)
      return false;
    m_held.push_back(type);
    return true;
  }

 private:
  QObject* m_page;
  std::vector<QEvent::Type> m_held;
};

// Each picture is the page in the state its name says: a running pass (the
// bar on its way, items counted, Next disabled) and the same pass finished
// (the bar full, the service's figures, Next enabled), in the wizard's size.
TEST_F(RunPage, TheRunAndCompletePagesOfBothModesAreRenderedIntoTheArtifacts) {
  SelectManyMailboxes();
  for (const bool processing : {false, true}) {
    SCOPED_TRACE(processing ? "processing" : "analysis");
    const QString mode = processing ? QStringLiteral("-processing") : QStringLiteral("-analysis");
    std::optional<CPageHost> host;
    CWizardAnalysingMailboxesPage* page = Open(host, processing);
    host->KeepSizeFor(CFirstCycleWizard::LargestPage());
    CMoveOnHold hold;
    page->installEventFilter(&hold);
    const QProgressBar* bar = page->Progress();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar->value() > bar->minimum() && bar->value() < bar->maximum() && Field(*host, 2007) != "0"; },
        kPassWait));
    QImage running;
    {
      const CNewsHold news(page);
      running = screenshots::Shoot(*host, QStringLiteral("dlg154") + mode + QStringLiteral("-running"));
      EXPECT_LT(bar->value(), bar->maximum());
      EXPECT_FALSE(host->NextEnabled());
      EXPECT_FALSE(hold.held);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.held; }, kPassWait));
    const QImage finished = screenshots::Shoot(*host, QStringLiteral("dlg154") + mode + QStringLiteral("-finished"));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(host->NextEnabled());
    EXPECT_EQ(Field(*host, 2007).toULongLong(), Counter(&ITVStatistics::get_MessagesAnalysed));
    EXPECT_NE(running, finished);
    page->removeEventFilter(&hold);
    PostWindowMessage(page, WM_QN_MOVE_ON);
    ASSERT_TRUE(WaitForPage(*host, "dlg156"));
    screenshots::Shoot(*host, QStringLiteral("dlg156") + mode);
  }
}

}  // namespace

namespace {

TEST_F(RunPage, AFurtherCompleteOnlyRefreshesTheFigures) {
  Select({u"Alice Archer"});
  std::optional<CPageHost> host;
  CWizardAnalysingMailboxesPage* page = Open(host, false);
  CMoveOnHold hold;
  page->installEventFilter(&hold);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hold.held; }, kPassWait));
  hold.held = false;
  host->Control<QLabel>(2007)->setText(QStringLiteral("stale"));
  PostWindowMessage(page, WM_QN_ANALYSE_MAILBOXES_COMPLETE);
  QCoreApplication::sendPostedEvents(page);
  EXPECT_FALSE(hold.held) << "no second move on";
  EXPECT_EQ(Field(*host, 2007).toULongLong(), Counter(&ITVStatistics::get_MessagesAnalysed));
  EXPECT_FALSE(Active());
  EXPECT_TRUE(Shown().empty());
  page->removeEventFilter(&hold);
}

}  // namespace

namespace {

// This computer's Exchange services as the run page meets them: every object
// made is counted, and each defragmentation reports a problem.
class CProblemExchangeServices : public CComObjectRootEx<CComMultiThreadModel>, public IFennickExchangeServices {
 public:
  BEGIN_COM_MAP(CProblemExchangeServices)
    COM_INTERFACE_ENTRY(IFennickExchangeServices)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP get_Organization(IFennickExchangeOrganization**) override { return E_NOTIMPL; }
  STDMETHODIMP get_IsExchangeServer(VARIANT_BOOL* pIsServer) override {
    *pIsServer = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHODIMP DefragmentStores(ITransactionLogger*, VARIANT_BOOL* pSucceeded) override {
    *pSucceeded = VARIANT_FALSE;
    return S_OK;
  }
};

class CCountingFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
 public:
  BEGIN_COM_MAP(CCountingFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ++made;
    CComObject<CProblemExchangeServices>* services = nullptr;
    if (const HRESULT hr = CComObject<CProblemExchangeServices>::CreateInstance(&services); FAILED(hr)) return hr;
    CComPtr<IUnknown> held(services->GetUnknown());
    return held->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  int made = 0;
};

TEST_F(RunPage, TheExchangeServicesAreMadeOnlyToDefragmentAndAProblemIsToldWithTheLog) {
  CComObject<CCountingFactory>* factory = nullptr;
  ASSERT_EQ(CComObject<CCountingFactory>::CreateInstance(&factory), S_OK);
  CComPtr<IUnknown> held(factory->GetUnknown());
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ExchangeServices, held, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const struct {
    const char* what;
    bool processing;
    int choice;
    std::deque<int> answers;
    int made;
    std::vector<UINT> shown;
  } cases[] = {
      {"analysis", false, 0, {}, 0, {}},
      {"never", true, 2, {}, 0, {}},
      {"ask, No", true, 1, {IDNO}, 0, {133}},
      {"automatic, a problem", true, 0, {}, 1, {250}},
      {"ask, Yes, a problem", true, 1, {IDYES}, 1, {133, 250}},
  };
  Select({u"Alice Archer"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompter->shown.clear();
    m_prompter->answers = c.answers;
    m_settings->DefragmentationChoice = c.choice;
    factory->made = 0;
    std::optional<CPageHost> host;
    Open(host, c.processing);
    ASSERT_TRUE(WaitForPage(*host, "dlg156"));
    EXPECT_EQ(factory->made, c.made);
    EXPECT_EQ(Shown(), c.shown);
    if (c.made == 0) continue;
    // The box names the product log, where the problem was written.
    CComPtr<ITVLogging> logging;
    ASSERT_EQ(Control()->get_Logging(&logging), S_OK);
    CComPtr<ITransactionLogger> logger;
    ASSERT_EQ(logging->get_TransactionLogger(&logger), S_OK);
    CComBSTR file;
    ASSERT_EQ(logger->get_FileName(&file), S_OK);
    ASSERT_GT(file.Length(), 0u);
    EXPECT_NE(m_prompter->shown.back().text.find(file.View()), std::u16string::npos)
        << QString::fromStdU16String(m_prompter->shown.back().text).toStdString();
  }
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace

namespace {

// The maintenance sheet's Test tab over the same service: a test with the
// sheet's unsaved values watched to its end, the questions before a test,
// and a test left while it runs; afterwards the service holds the saved
// configuration and runs normally again.
class TestTab : public RunPage {
 protected:
  void SetUp() override {
    RunPage::SetUp();
    if (HasFatalFailure()) return;
    // An account whose checks pass, for the account tab's apply.
    m_settings->Account = u"svc-pages";
    Select({u"Alice Archer", u"Bob Baker"});
    // The sheet's Mailboxes tab, once shown, saves the tree: the server of the
    // two mailboxes must be partly selected for them to stay selected.
    CComPtr<ITarvelServerList> servers;
    ASSERT_EQ(Control()->get_Servers(&servers), S_OK);
    CComPtr<ITarvelServer> server;
    ASSERT_EQ(servers->Add(CComBSTR(u"TARVEL-SRV"), &server), S_OK);
    ASSERT_EQ(server->put_SelectedForProcessing(PSPartiallyChecked), S_OK);
    ASSERT_EQ(Control()->put_ContinuousMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Options()->put_ZipAttachments(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  }

  CComPtr<ITVAttachmentProcessor> Processor() {
    CComPtr<ITVAttachmentProcessor> processor;
    EXPECT_EQ(Control()->get_AttachmentProcessor(&processor), S_OK);
    return processor;
  }
  CComPtr<ITVAttachmentProcessorOptions> Options() {
    CComPtr<ITVAttachmentProcessorOptions> options;
    EXPECT_EQ(Processor()->get_Options(&options), S_OK);
    return options;
  }
  bool ZipsAttachments() {
    VARIANT_BOOL zip = VARIANT_FALSE;
    EXPECT_EQ(Options()->get_ZipAttachments(&zip), S_OK);
    return zip != VARIANT_FALSE;
  }
  bool Flag(HRESULT (STDMETHODCALLTYPE ITarvelControl::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL value = VARIANT_FALSE;
    EXPECT_EQ(((*Control()).*get)(&value), S_OK);
    return value != VARIANT_FALSE;
  }
  // Normal continuous operation on the saved configuration, the service on
  // or off.
  void ExpectNormalOperation(bool active) {
    EXPECT_EQ(Flag(&ITarvelControl::get_Active), active);
    EXPECT_FALSE(Flag(&ITarvelControl::get_AnalysisMode));
    EXPECT_TRUE(Flag(&ITarvelControl::get_ContinuousMode));
    EXPECT_FALSE(Flag(&ITarvelControl::get_Volatile));
    EXPECT_FALSE(ZipsAttachments()) << "the saved value again";
    EXPECT_EQ(SavedDword(u"ZipAttachments", u"Settings\\Attachment Processor"), 0);
  }

  static void Keys(QKeyCombination keys, bool posted = true) {
    QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
    if (posted) QCoreApplication::sendPostedEvents();
  }
  static void ShowTab(CMaintenanceSheet& sheet, const char* dialog) {
    for (int i = 0; i < sheet.GetPageCount() && sheet.GetActivePage()->objectName() != QLatin1String(dialog); ++i)
      Keys(Qt::CTRL | Qt::Key_Tab);
    ASSERT_EQ(sheet.GetActivePage()->objectName(), QLatin1String(dialog));
  }
  // Shows the sheet; `change`: ticks the Messages tab's first rule, a
  // change not saved. Ends on the Test tab, its Start/Stop button focused.
  void Show(CMaintenanceSheet& sheet, bool change) {
    sheet.Settings = m_settings.get();
    sheet.Start();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QCoreApplication::sendPostedEvents();
    if (change) {
      ShowTab(sheet, "dlg144");
      Keys(Qt::Key_Space);
    }
    ShowTab(sheet, "dlg154");
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "c1076");
  }
  // Tab until the control named `control` has the focus.
  static void FocusByTab(const char* control, bool posted = true) {
    for (int i = 0; i < 30 && QApplication::focusWidget()->objectName() != QLatin1String(control); ++i)
      Keys(Qt::Key_Tab, posted);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(control));
  }
  static QString Text(CMaintenanceSheet& sheet, int id) {
    QWidget* control = sheet.GetActivePage()->findChild<QWidget*>(QStringLiteral("c%1").arg(id));
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    return qobject_cast<QPushButton*>(control)->text();
  }
  static bool Enabled(CMaintenanceSheet& sheet, int id) {
    return sheet.GetActivePage()->findChild<QWidget*>(QStringLiteral("c%1").arg(id))->isEnabled();
  }
  // Shows the sheet without a change and starts the full analysis, the
  // longer one, answering Yes to testing without a change; the start clears
  // the figures. Answers the Test tab, or null.
  CWizardAnalysingMailboxesPage* StartFullAnalysis(CMaintenanceSheet& sheet) {
    m_prompter->shown.clear();
    m_prompter->answers = {IDYES};
    Show(sheet, false);
    auto* page = qobject_cast<CWizardAnalysingMailboxesPage*>(sheet.GetActivePage());
    if (page == nullptr) return nullptr;
    FocusByTab("c1077");
    Keys(Qt::Key_Right);
    FocusByTab("c1076");
    Keys(Qt::Key_Space);
    return page;
  }
};

TEST_F(TestTab, ATestRunsToItsEndWithTheUnsavedValuesAndShowsItsFigures) {
  CMaintenanceSheet sheet;
  Show(sheet, true);
  QWidget* page = sheet.GetActivePage();
  EXPECT_EQ(sheet.findChild<QTabWidget*>("pages")->tabText(sheet.GetActiveIndex()), "Test");
  EXPECT_FALSE(page->findChild<QWidget*>("c1074")->isVisibleTo(page));
  EXPECT_FALSE(page->findChild<QWidget*>("c1075")->isVisibleTo(page));
  EXPECT_FALSE(Enabled(sheet, 1061)) << "no log before a test has ended";
  EXPECT_EQ(Text(sheet, 2007), "0");
  EXPECT_EQ(Text(sheet, 1060), "");
  // The full analysis: Tab to the radios, Right to the second one (they
  // stand in a row).
  FocusByTab("c1077");
  Keys(Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "c1078");
  FocusByTab("c1076");
  Keys(Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Enabled(sheet, 1061); }, kPassWait));
  EXPECT_EQ(Text(sheet, 1076), "Start");
  CComPtr<ITarvelProgress> progress;
  ASSERT_EQ(Control()->get_Progress(&progress), S_OK);
  ULONG mailboxes = 0;
  ASSERT_EQ(progress->get_Mailboxes(&mailboxes), S_OK);
  EXPECT_GE(mailboxes, 2u);
  EXPECT_EQ(Text(sheet, 1051).toULong(), mailboxes);
  EXPECT_GT(Text(sheet, 2007).toULongLong(), 0u);
  EXPECT_TRUE(sheet.Button(ID_OK)->isEnabled());
  EXPECT_TRUE(Shown().empty());
  const std::string log = AnalysisLog();
  EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
  EXPECT_NE(log.find("alice archer"), std::string::npos) << log;
  EXPECT_FALSE(ServiceHoldsAnalysisLog());
  VARIANT_BOOL estimate = VARIANT_TRUE;
  EXPECT_EQ(Processor()->get_EstimateZipSaving(&estimate), S_OK);
  EXPECT_EQ(estimate, VARIANT_FALSE) << "the full analysis was chosen";
  ExpectNormalOperation(false);

  // "View Log..." opens the analysis log.
  FocusByTab("c1061");
  Keys(Qt::Key_Space);
  EXPECT_EQ(m_opener->opened, std::vector<std::u16string>{std::u16string(kLogFolder) + u"Analysis.txt"});
  EXPECT_TRUE(Shown().empty());
}

// What Start asks before a test, and what each answer leads to.
TEST_F(TestTab, StartAsksBeforeATestAndOffersToSwitchTheServiceOnAgain) {
  const struct {
    const char* what;
    bool change;
    bool invalid;  // a ticked rule without a count
    bool active;
    std::deque<int> answers;
    std::vector<UINT> shown;
    bool tested;
    bool activeAfter;
  } cases[] = {
      {"a page not valid", true, true, false, {}, {244}, false, false},
      {"no change, No", false, false, false, {IDNO}, {245}, false, false},
      {"no change, Yes", false, false, false, {IDYES}, {245}, true, false},
      {"service on, No", true, false, true, {IDNO}, {194}, false, true},
      {"service on, Yes, then on again", true, false, true, {IDYES, IDYES}, {194, 199}, true, true},
      {"service on, Yes, then left off", true, false, true, {IDYES, IDNO}, {194, 199}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompter->shown.clear();
    m_prompter->answers = c.answers;
    m_opener->opened.clear();
    std::filesystem::remove(AnalysisLogFile());
    if (c.active) {
      ASSERT_EQ(Control()->put_Active(VARIANT_TRUE), S_OK);
    }
    CMaintenanceSheet sheet;
    Show(sheet, c.change);
    if (c.invalid) {
      ShowTab(sheet, "dlg144");
      Keys(Qt::Key_Tab);  // the count of the rule just ticked
      ASSERT_EQ(QApplication::focusWidget()->objectName(), "c1043");
      Keys(Qt::CTRL | Qt::Key_A);
      Keys(Qt::Key_Delete);
      ShowTab(sheet, "dlg154");
    }
    Keys(Qt::Key_Space);
    if (c.tested) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return Enabled(sheet, 1061); }, kPassWait));
    }
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(std::filesystem::exists(AnalysisLogFile()), c.tested);
    EXPECT_EQ(Enabled(sheet, 1061), c.tested);
    EXPECT_EQ(Text(sheet, 1076), "Start");
    EXPECT_TRUE(Enabled(sheet, 1076));
    ExpectNormalOperation(c.activeAfter);
    ASSERT_EQ(Control()->put_Active(VARIANT_FALSE), S_OK);
  }
}

// While a test runs OK and Apply are not available; Stop, another tab and
// Cancel each stop it and restore normal operation.
TEST_F(TestTab, ATestLeftWhileItRunsStopsAndRestoresNormalOperation) {
  const struct {
    const char* what;
    QKeyCombination keys;
    bool closes;
  } cases[] = {
      {"Stop", Qt::Key_Space, false},
      {"another tab", Qt::CTRL | Qt::Key_Tab, false},
      {"Cancel", Qt::Key_Escape, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CMaintenanceSheet sheet;
    Show(sheet, true);
    auto* page = qobject_cast<CWizardAnalysingMailboxesPage*>(sheet.GetActivePage());
    // The test is set going; the pass starts with the posted message and
    // its end, if it comes, stays queued.
    Keys(Qt::Key_Space, false);
    QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
    ASSERT_TRUE(Flag(&ITarvelControl::get_Active));
    EXPECT_EQ(Text(sheet, 1076), "Stop");
    EXPECT_FALSE(sheet.Button(ID_OK)->isEnabled());
    EXPECT_FALSE(sheet.Button(ID_APPLY_NOW)->isEnabled());
    EXPECT_TRUE(ZipsAttachments()) << "the unsaved value is in use";
    EXPECT_TRUE(Flag(&ITarvelControl::get_Volatile));
    VARIANT_BOOL estimate = VARIANT_FALSE;
    EXPECT_EQ(Processor()->get_EstimateZipSaving(&estimate), S_OK);
    EXPECT_EQ(estimate, VARIANT_TRUE) << "the estimate is the first choice";
    FocusByTab("c1076", false);
    Keys(c.keys);
    EXPECT_EQ(sheet.isVisible(), !c.closes);
    if (!c.closes) {
      EXPECT_EQ(page->findChild<QPushButton*>("c1076")->text(), "Start");
      EXPECT_TRUE(page->findChild<QPushButton*>("c1061")->isEnabled());
    }
    ExpectNormalOperation(false);
    EXPECT_FALSE(ServiceHoldsAnalysisLog());
    EXPECT_TRUE(Shown().empty());
  }
}

// A start that fails at any step leaves no trace of the test: the service
// runs normally on the saved configuration, the log is not held, and Start
// can be pressed again.
TEST_F(TestTab, AStartThatFailsAtAnyStepRestoresNormalOperationAndStart) {
  const struct {
    const char* interfaceName;
    const char* method;
  } steps[] = {
      {"ITarvelControl", "put_AnalysisMode"},
      {"ITarvelControl", "put_ContinuousMode"},
      {"ITarvelControl", "put_Volatile"},
      {"ITarvelControl", "SaveConfiguration"},  // a tab's apply
      {"ITVAttachmentProcessor", "put_EstimateZipSaving"},
      {"IServiceContextClassFactory", "get_TransactionLogger"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.method);
    m_prompter->shown.clear();
    CMaintenanceSheet sheet;
    Show(sheet, true);
    auto* page = qobject_cast<CWizardAnalysingMailboxesPage*>(sheet.GetActivePage());
    qn::FailProxyCalls(step.interfaceName, step.method, E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
    Keys(Qt::Key_Space);
    qn::ClearProxyCallFailures();
    EXPECT_FALSE(Shown().empty()) << "the failure is reported";
    auto* startStop = page->findChild<QPushButton*>("c1076");
    EXPECT_EQ(startStop->text(), "Start");
    EXPECT_TRUE(startStop->isEnabled());
    ExpectNormalOperation(false);
    EXPECT_FALSE(ServiceHoldsAnalysisLog());
  }
}

// Another client that takes the service out of analysis or volatile mode
// between the start and the switch-on aborts the test: nothing is processed
// for real or with values that were not saved.
TEST_F(TestTab, ATestWhoseModesAreChangedBeforeItBeginsIsAborted) {
  const struct {
    const char* what;
    HRESULT (STDMETHODCALLTYPE ITarvelControl::*put)(VARIANT_BOOL);
  } cases[] = {
      {"analysis mode cleared", &ITarvelControl::put_AnalysisMode},
      {"volatile mode cleared", &ITarvelControl::put_Volatile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompter->shown.clear();
    CMaintenanceSheet sheet;
    Show(sheet, true);
    auto* page = qobject_cast<CWizardAnalysingMailboxesPage*>(sheet.GetActivePage());
    Keys(Qt::Key_Space, false);
    ASSERT_TRUE(Flag(&ITarvelControl::get_Volatile));
    ASSERT_EQ(((*Control()).*c.put)(VARIANT_FALSE), S_OK);
    QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
    EXPECT_EQ(Shown(), std::vector<UINT>{IDS_TEST_MODE_LEFT});
    EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 0u) << "no pass ran";
    auto* startStop = page->findChild<QPushButton*>("c1076");
    EXPECT_EQ(startStop->text(), "Start");
    EXPECT_TRUE(startStop->isEnabled());
    ExpectNormalOperation(false);
    EXPECT_FALSE(ServiceHoldsAnalysisLog());
  }
}

// A change of the service account is applied for real (the service may be
// reinstalled and restarted in normal mode), so a test does not start while
// one is pending: one box, and the service keeps its state and modes.
TEST_F(TestTab, ATestDoesNotStartWhileAnAccountChangeIsNotApplied) {
  const struct {
    const char* what;
    const char* field;  // the edit typed into, within the Account tab
    const char* text;
  } cases[] = {
      {"another account", "c1012", "svc-other"},
      {"a new password", "c1042", "n3w-Secret"},
  };
  ASSERT_EQ(Control()->put_Active(VARIANT_TRUE), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompter->shown.clear();
    std::filesystem::remove(AnalysisLogFile());
    CMaintenanceSheet sheet;
    Show(sheet, true);
    ShowTab(sheet, "dlg148");
    QWidget* field = sheet.GetActivePage()->findChild<QWidget*>(c.field);
    ASSERT_NE(field, nullptr);
    if (auto* inner = field->findChild<QLineEdit*>()) field = inner;
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, c.text);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(sheet.GetActivePage()->Modified);
    ShowTab(sheet, "dlg154");
    FocusByTab("c1076");
    Keys(Qt::Key_Space);
    EXPECT_EQ(Shown(), std::vector<UINT>{IDS_APPLY_ACCOUNT_FIRST});
    EXPECT_EQ(Text(sheet, 1076), "Start");
    EXPECT_TRUE(Enabled(sheet, 1076));
    EXPECT_FALSE(Enabled(sheet, 1061)) << "no test ran";
    EXPECT_FALSE(std::filesystem::exists(AnalysisLogFile()));
    ExpectNormalOperation(true);
    EXPECT_FALSE(ServiceHoldsAnalysisLog());
  }
  ASSERT_EQ(Control()->put_Active(VARIANT_FALSE), S_OK);
}

}  // namespace

// A test cut while the service's workers are inside mailboxes is interrupted
// whatever cut it and whenever: partial figures, one box and no other, and
// the tab ready for a new test.
TEST_F(TestTab, ATestCutInTheMiddleOfItsMailboxesIsShownAsInterrupted) {
  const CutCase cases[] = {
      {"switched off by another client near the end", Cut::kSwitchedOff, 80},
      {"stopped early", Cut::kStopped, 10},
      {"killed in the middle", Cut::kKilled, 50},
  };
  const ULONGLONG whole = SelectLargeMailboxes();
  ASSERT_GT(whole, 0u);
  for (const CutCase& cut : cases) {
    SCOPED_TRACE(cut.what);
    const ULONGLONG due = whole * cut.percent / 100;
    HoldPassAt(due);
    CMaintenanceSheet sheet;
    CWizardAnalysingMailboxesPage* page = StartFullAnalysis(sheet);
    ASSERT_TRUE(page);
    CutShort(cut.how, due, [&] { return Text(sheet, 2007).toULongLong(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() >= 2; }, kPassWait));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Shown(), (std::vector<UINT>{IDS_NO_CHANGES_QUESTION, IDS_TEST_INTERRUPTED}));
    EXPECT_TRUE(Partial(page));
    const ULONGLONG shown = Text(sheet, 2007).toULongLong();
    EXPECT_GE(shown, due);
    EXPECT_LT(shown, whole);
    EXPECT_EQ(Text(sheet, 1076), "Start");
    EXPECT_TRUE(Enabled(sheet, 1076));
    EXPECT_TRUE(sheet.Button(ID_OK)->isEnabled());
    ASSERT_NO_FATAL_FAILURE(AwaitServiceGone(cut.how));
  }
}

// A test cut short is not shown as a finished one: its figures are marked as
// partial, one box says so, and the tab is ready for a new test, which runs on
// a service started anew where its process went away.
TEST_F(TestTab, ATestCutShortIsShownAsInterruptedAndCanBeStartedAgain) {
  const struct {
    const char* what;
    Cut how;
  } cases[] = {
      {"another client switches processing off", Cut::kSwitchedOff},
      {"the service's process is killed", Cut::kKilled},
  };
  SelectManyMailboxes();
  // Attachments zipped: the analysis of each mailbox takes a while.
  ASSERT_EQ(Options()->put_ZipAttachments(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HoldPassAt(kFirstMailboxes);
    CMaintenanceSheet sheet;
    CWizardAnalysingMailboxesPage* page = StartFullAnalysis(sheet);
    ASSERT_TRUE(page);
    CutShort(c.how, kFirstMailboxes, [&] { return Text(sheet, 2007).toULongLong(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() == 2; }, kPassWait));
    EXPECT_EQ(Shown(), (std::vector<UINT>{IDS_NO_CHANGES_QUESTION, IDS_TEST_INTERRUPTED}));
    EXPECT_TRUE(Partial(page));
    EXPECT_LT(page->Progress()->value(), page->Progress()->maximum());
    EXPECT_EQ(Text(sheet, 1076), "Start");
    EXPECT_TRUE(Enabled(sheet, 1076));
    EXPECT_TRUE(sheet.Button(ID_OK)->isEnabled());

    m_prompter->answers = {IDYES};
    FocusByTab("c1076");
    Keys(Qt::Key_Space);
    EXPECT_FALSE(Partial(page));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(sheet, 1076) == "Start"; }, kPassWait));
    EXPECT_EQ(Shown(), (std::vector<UINT>{IDS_NO_CHANGES_QUESTION, IDS_TEST_INTERRUPTED, IDS_NO_CHANGES_QUESTION}));
    EXPECT_EQ(page->Progress()->value(), page->Progress()->maximum());
    EXPECT_FALSE(Flag(&ITarvelControl::get_Active));
    EXPECT_FALSE(Flag(&ITarvelControl::get_AnalysisMode));
    EXPECT_FALSE(Flag(&ITarvelControl::get_Volatile));
  }
}
