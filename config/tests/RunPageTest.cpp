// The run page and the analysis-complete page against the real service over
// the default organisation: a pass watched to its end and the page after it,
// Back and Cancel during a pass, the analysis log, and the failures on the way.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CRunStatistics.h"
#include "CWizardAnalysingMailboxesPage.h"
#include "CWizardAnalysisCompletePage.h"
#include "MachineRoot.h"
#include "PageDriver.h"
#include "ProxyCallFailures.h"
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
      page->Processing = processing;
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
  EXPECT_EQ(Shown(), std::vector<UINT>{135});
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
    ASSERT_EQ(Shown(), std::vector<UINT>{114});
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
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(143)), std::u16string::npos);
  EXPECT_FALSE(ServiceHoldsAnalysisLog());
  EXPECT_EQ(host->GetActivePage(), page);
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
  ASSERT_EQ(Shown(), (std::vector<UINT>{144, 114}));
  const std::u16string& box = m_prompter->shown[1].text;
  EXPECT_TRUE(box.find(u"0x800706ba") != std::u16string::npos || box.find(u"0x800706be") != std::u16string::npos)
      << QString::fromStdU16String(box).toStdString();
  EXPECT_NE(box.find(qn::LoadModuleString(134)), std::u16string::npos);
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
      EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(231)), std::u16string::npos);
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
  EXPECT_EQ(Shown(), std::vector<UINT>{114});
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

void Render(QWidget* sheet, const QString& name) {
  const QDir folder(QStringLiteral(QN_SCREENSHOT_DIR));
  ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
  const QString file = folder.filePath(name + QStringLiteral(".png"));
  ASSERT_TRUE(sheet->grab().save(file)) << file.toStdString();
  EXPECT_EQ(QImage(file).size(), sheet->size());
}

TEST_F(RunPage, TheRunAndCompletePagesOfBothModesAreRenderedIntoTheArtifacts) {
  Select({u"Alice Archer", u"Bob Baker"});
  for (const bool processing : {false, true}) {
    const QString mode = processing ? QStringLiteral("-processing") : QStringLiteral("-analysis");
    std::optional<CPageHost> host;
    CWizardAnalysingMailboxesPage* page = Open(host, processing);
    host->resize(560, 520);
    CMoveOnHold hold;
    page->installEventFilter(&hold);
    QCoreApplication::sendPostedEvents(page, WM_QN_ANALYSE_MAILBOXES);
    Render(&*host, QStringLiteral("dlg154") + mode + QStringLiteral("-running"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.held; }, kPassWait));
    Render(&*host, QStringLiteral("dlg154") + mode + QStringLiteral("-finished"));
    page->removeEventFilter(&hold);
    PostWindowMessage(page, WM_QN_MOVE_ON);
    ASSERT_TRUE(WaitForPage(*host, "dlg156"));
    Render(&*host, QStringLiteral("dlg156") + mode);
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
