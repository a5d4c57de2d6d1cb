// The Status tab against the real service, with transactions made through the
// service's own transaction manager so that their order is exact: the fill of
// the transactions there, live changes, the error filter, Pause, Clear,
// Details, the activation box, and leaving or changing during a fill.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QnTarvConfigIds.h"
#include "CComQIPtr.h"
#include "CComVariant.h"
#include "CMaintenanceSheet.h"
#include "CScreenshotTour.h"
#include "CTransactionListModel.h"
#include "CWizardStatusPage.h"
#include "LedgerlineLib.h"
#include "ObjBase.h"
#include "ProxyCallFailures.h"
#include "RegistryValues.h"
#include "PageDriver.h"
#include "Screenshots.h"
#include "ServiceFixture.h"
#include "ServiceProcess.h"
#include "StringTable.h"
#include "WindowMessages.h"

namespace {

constexpr int kWait = 60000;  // a bound for a slow, sanitized machine

// The ids of the transactions the manager has told about.
class CManagerRecorder : public CComObjectRootEx<CComMultiThreadModel>, public IQnTransactionManagerObserver {
 public:
  BEGIN_COM_MAP(CManagerRecorder)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()
  STDMETHODIMP put_ModifiedTransaction(IQnTransaction* t) override { return Record(t); }
  STDMETHODIMP put_AddedTransaction(IQnTransaction* t) override { return Record(t); }
  STDMETHODIMP put_RemovedTransaction(IQnTransaction* t) override { return Record(t); }
  std::set<ULONG> seen;

 private:
  HRESULT Record(IQnTransaction* transaction) {
    ULONG id = 0;
    if (transaction && SUCCEEDED(transaction->get_Id(&id))) seen.insert(id);
    return S_OK;
  }
};

// Runs `action` when the page is about to take its fill step number `step`.
class CFillStepHook : public QObject {
 public:
  CFillStepHook(int step, std::function<void()> action) : m_step(step), m_action(std::move(action)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == RegisterWindowMessage(u"WM_QN_FILL_STEP") && ++m_steps == m_step) m_action();
    return false;
  }

 private:
  int m_step;
  int m_steps = 0;
  std::function<void()> m_action;
};

class StatusPage : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_EQ(Control()->get_TransactionManager(&m_manager), S_OK);
    CComQIPtr<IQnTransactionManager2> manager(m_manager);
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->Clear(), S_OK);
    CComObject<CManagerRecorder>* recorder = nullptr;
    ASSERT_EQ(CComObject<CManagerRecorder>::CreateInstance(&recorder), S_OK);
    m_recorder = recorder;
    ASSERT_EQ(m_manager->Observe(m_recorder, &m_recording), S_OK);
  }
  void TearDown() override {
    if (m_manager) m_manager->Unobserve(m_recording);
    m_manager.Release();
    m_recorder.Release();
    ServiceFixture::TearDown();
  }

  // A transaction of the service's manager, titled, with its mailbox when
  // given one, and its status when given one.
  CComPtr<IQnTransaction2> Make(const std::u16string& title, const char16_t* mailbox = nullptr,
                                std::optional<TransactionStatus> status = std::nullopt) {
    CComPtr<IQnTransaction> started;
    EXPECT_EQ(m_manager->StartTransaction(&started), S_OK);
    CComQIPtr<IQnTransaction2> transaction(started);
    EXPECT_TRUE(transaction);
    EXPECT_EQ(transaction->put_Title(CComBSTR(title)), S_OK);
    if (mailbox) {
      EXPECT_EQ(transaction->put_Property(CComBSTR(u"Mailbox"), CComVariant(mailbox)), S_OK);
    }
    if (status) {
      EXPECT_EQ(transaction->put_Status(*status), S_OK);
    }
    return CComPtr<IQnTransaction2>(transaction.p);
  }
  // Waits until everything the manager queued before has reached the page:
  // a transaction started now is told about after them.
  void Fence() {
    CComPtr<IQnTransaction> fence;
    ASSERT_EQ(m_manager->StartTransaction(&fence), S_OK);
    ULONG id = 0;
    ASSERT_EQ(fence->get_Id(&id), S_OK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_recorder->seen.count(id) > 0; }, kWait));
  }
  // The status tab shown, its fill ended.
  CWizardStatusPage* Show(CMaintenanceSheet& sheet, QObject* hook = nullptr) {
    sheet.Settings = m_settings.get();
    sheet.Start();
    auto* page = dynamic_cast<CWizardStatusPage*>(sheet.GetPage(0));
    if (hook) page->installEventFilter(hook);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->Filling; }, kWait));
    return page;
  }
  // The rows of the test's transactions (fences have no title): title,
  // mailbox and status.
  static std::vector<std::string> Rows(CWizardStatusPage* page) {
    std::vector<std::string> rows;
    const CTransactionListModel* model = page->Model();
    for (int i = 0; i < model->rowCount(); ++i) {
      const auto& row = model->At(i);
      if (row.title.isEmpty()) continue;
      rows.push_back((row.title + "|" + row.mailbox + "|" + QString::number(row.status)).toStdString());
    }
    return rows;
  }
  template <class T = QWidget>
  static T* Control(CWizardStatusPage* page, int id) {
    return page->findChild<T*>(QStringLiteral("c%1").arg(id));
  }
  // Space on a control, as a person at the keyboard.
  static void Press(CWizardStatusPage* page, int id) {
    auto* control = Control(page, id);
    control->setFocus();
    QTest::keyClick(control, Qt::Key_Space);
    QCoreApplication::sendPostedEvents();
  }
  using ServiceFixture::Control;

  CComPtr<IQnTransactionManager> m_manager;
  CComPtr<CManagerRecorder> m_recorder;
  ULONG m_recording = 0;
};

std::string Row(const char* title, const char* mailbox, TransactionStatus status) {
  return std::string(title) + "|" + mailbox + "|" + std::to_string(status);
}

TEST_F(StatusPage, TheFillShowsTheManagersTransactionsAndLiveChangesFollow) {
  // More than two batches, every status.
  const TransactionStatus statuses[] = {TSComplete, TSWarning, TSError, TSInProgress};
  std::vector<std::string> expected;
  for (int i = 0; i < 70; ++i) {
    const std::u16string title = u"Existing " + QString::number(i).toStdU16String();
    const std::u16string mailbox = u"Mailbox " + QString::number(i % 3).toStdU16String();
    Make(title, mailbox.c_str(), statuses[i % 4]);
    expected.push_back(QString::fromStdU16String(title).toStdString() + "|" +
                       QString::fromStdU16String(mailbox).toStdString() + "|" + std::to_string(statuses[i % 4]));
  }
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  EXPECT_EQ(Rows(page), expected);
  const QString time = page->Model()->At(0).time;
  EXPECT_FALSE(time.isEmpty());
  EXPECT_NE(time, "Invalid DateTime");
  auto* list = Control<QTableView>(page, 2011);
  EXPECT_EQ(page->Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Event");

  // A transaction shows when its status is first set, at the end, scrolled
  // into view; later changes update its row; one never given a status never
  // shows.
  const CComPtr<IQnTransaction2> live = Make(u"Live", u"Alice Archer");
  const CComPtr<IQnTransaction2> silent = Make(u"Silent");
  Fence();
  EXPECT_EQ(Rows(page).size(), 70u);
  ASSERT_EQ(live->put_Status(TSComplete), S_OK);
  Fence();
  expected.push_back(Row("Live", "Alice Archer", TSComplete));
  EXPECT_EQ(Rows(page), expected);
  EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
  ASSERT_EQ(live->put_Title(CComBSTR(u"Live again")), S_OK);
  ASSERT_EQ(live->put_Status(TSError), S_OK);
  Fence();
  expected.back() = Row("Live again", "Alice Archer", TSError);
  EXPECT_EQ(Rows(page), expected);

  // A transaction that first reports after one with a higher id keeps one
  // row through later changes.
  const CComPtr<IQnTransaction2> lower = Make(u"Lower");
  const CComPtr<IQnTransaction2> higher = Make(u"Higher");
  ASSERT_EQ(higher->put_Status(TSComplete), S_OK);
  Fence();
  ASSERT_EQ(lower->put_Status(TSWarning), S_OK);
  Fence();
  ASSERT_EQ(lower->put_Status(TSError), S_OK);
  ASSERT_EQ(higher->put_Status(TSError), S_OK);
  Fence();
  expected.push_back(Row("Higher", "", TSError));
  expected.push_back(Row("Lower", "", TSError));
  EXPECT_EQ(Rows(page), expected);
  EXPECT_TRUE(m_prompter->shown.empty());
}

// Every control is reached by Tab, in the order of the tab; the Details
// button only while it can show something.
TEST_F(StatusPage, TabWalksTheControls) {
  Make(u"Done", nullptr, TSComplete);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  Control<QTableView>(page, 2011)->selectRow(0);
  EXPECT_FALSE(Control(page, 1079)->isEnabled()) << "nothing to show for a completed transaction without text";
  Control(page, 1071)->setFocus();
  std::vector<QString> walked;
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked.push_back(QApplication::focusWidget()->objectName());
  }
  EXPECT_EQ(walked, (std::vector<QString>{"c2011", "c1078", "c1082", "c1080", "c1081"}));
}

TEST_F(StatusPage, ShowErrorsOnlyAddsRowsAtTheirErrorAndRebuildsWhenSwitched) {
  Make(u"Done", nullptr, TSComplete);
  Make(u"Failed", nullptr, TSError);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("Done", "", TSComplete), Row("Failed", "", TSError)}));

  Press(page, 1080);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Filling; }, kWait));
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("Failed", "", TSError)}));
  EXPECT_TRUE(ReadAppFlag(u"ShowErrorsOnly", false));
  EXPECT_EQ(CWizardStatusPage(false).ShowErrorsOnly, 1) << "read back by the next page";

  const CComPtr<IQnTransaction2> later = Make(u"Later", nullptr, TSWarning);
  Fence();
  EXPECT_EQ(Rows(page).size(), 1u) << "a warning is not an error";
  ASSERT_EQ(later->put_Status(TSError), S_OK);
  Fence();
  ASSERT_EQ(later->put_Status(TSComplete), S_OK);
  Fence();
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("Failed", "", TSError), Row("Later", "", TSComplete)}))
      << "a row there stays when its status changes";

  Press(page, 1080);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Filling; }, kWait));
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("Done", "", TSComplete), Row("Failed", "", TSError),
                                                  Row("Later", "", TSComplete)}));
  EXPECT_FALSE(ReadAppFlag(u"ShowErrorsOnly", true));
  EXPECT_TRUE(m_prompter->shown.empty());
}

TEST_F(StatusPage, WhilePausedTheListStaysAndRestartShowsLaterChangesOnly) {
  const CComPtr<IQnTransaction2> first = Make(u"First", nullptr, TSComplete);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  auto* pause = Control<QPushButton>(page, 1082);
  EXPECT_EQ(pause->text(), "Pause");
  Press(page, 1082);
  EXPECT_EQ(pause->text(), "Restart");
  const CComPtr<IQnTransaction2> second = Make(u"Second", nullptr, TSComplete);
  ASSERT_EQ(first->put_Status(TSError), S_OK);
  Fence();
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("First", "", TSComplete)}));

  Press(page, 1082);
  EXPECT_EQ(pause->text(), "Pause");
  ASSERT_EQ(first->put_Status(TSWarning), S_OK);
  Fence();
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("First", "", TSWarning)}));
  ASSERT_EQ(second->put_Status(TSError), S_OK);
  Fence();
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("First", "", TSWarning), Row("Second", "", TSError)}));
}

TEST_F(StatusPage, ClearAsksThenEmptiesTheManagerAndTheListAndKeepsObserving) {
  Make(u"One", nullptr, TSComplete);
  Make(u"Two", nullptr, TSError);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  ASSERT_EQ(Rows(page).size(), 2u);

  m_prompter->answers = {IDCANCEL};
  Press(page, 1078);
  EXPECT_EQ(Rows(page).size(), 2u);

  for (int round = 0; round < 2; ++round) {  // the second on an empty list
    m_prompter->shown.clear();
    Press(page, 1078);
    ASSERT_EQ(m_prompter->shown.size(), 1u);
    EXPECT_EQ(m_prompter->shown[0].text, qn::LoadModuleString(IDS_CLEAR_TRANSACTIONS_QUESTION));
    EXPECT_EQ(page->Model()->rowCount(), 0);
    CComPtr<IUnknown> all;
    ASSERT_EQ(m_manager->get_Transactions(&all), S_OK);
    CComQIPtr<IEnumVARIANT> rows(all);
    CComVariant row;
    EXPECT_EQ(rows->Next(1, &row, nullptr), S_FALSE) << "the manager holds none";
  }
  Make(u"Three", nullptr, TSComplete);
  Fence();
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("Three", "", TSComplete)}));
}

TEST_F(StatusPage, DetailsShowTheTextOrTheErrorOfTheOneRowSelected) {
  const CComPtr<IQnTransaction2> texted = Make(u"Texted", nullptr);
  ASSERT_EQ(texted->put_Text(CComBSTR(u"What was done")), S_OK);
  ASSERT_EQ(texted->put_Status(TSComplete), S_OK);
  const CComPtr<IQnTransaction2> failed = Make(u"Opening the store", nullptr);
  ASSERT_EQ(failed->put_Property(CComBSTR(u"HRESULT"), CComVariant(static_cast<LONG>(0x80070005))), S_OK);
  ASSERT_EQ(failed->put_Status(TSError), S_OK);
  Make(u"Plain", nullptr, TSError);  // an error without a code
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  auto* list = Control<QTableView>(page, 2011);
  auto* details = Control<QPushButton>(page, 1079);

  const struct {
    int row;
    const char* shows;  // null: nothing
  } cases[] = {{0, "What was done"}, {1, "0x80070005"}, {2, nullptr}};
  for (const auto& c : cases) {
    list->selectRow(c.row);
    EXPECT_TRUE(details->isEnabled()) << c.row;
    m_prompter->shown.clear();
    details->click();
    if (c.shows == nullptr) {
      EXPECT_TRUE(m_prompter->shown.empty()) << c.row;
      continue;
    }
    ASSERT_EQ(m_prompter->shown.size(), 1u) << c.row;
    EXPECT_NE(QString::fromStdU16String(m_prompter->shown[0].text).indexOf(c.shows), -1)
        << QString::fromStdU16String(m_prompter->shown[0].text).toStdString();
  }
  // Two rows: nothing to show.
  list->selectAll();
  EXPECT_FALSE(details->isEnabled());
}

// A change that arrives while the fill runs, to a transaction the fill has
// already passed, is shown when the fill ends.
TEST_F(StatusPage, AChangeDuringTheFillIsShownAfterIt) {
  std::vector<CComPtr<IQnTransaction2>> made;
  for (ULONG i = 0; i < 3 * CWizardStatusPage::kFillBatch; ++i) made.push_back(Make(u"Made", nullptr, TSComplete));
  Fence();  // only the change below comes during the fill
  CFillStepHook hook(2, [&] {
    ASSERT_EQ(made[0]->put_Title(CComBSTR(u"Changed")), S_OK);
    ASSERT_EQ(made[0]->put_Status(TSError), S_OK);
    Fence();
  });
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet, &hook);
  const std::vector<std::string> rows = Rows(page);
  ASSERT_EQ(rows.size(), made.size());
  EXPECT_EQ(rows[0], Row("Changed", "", TSError));
}

// Leaving the tab during a fill ends it and the observation; coming back
// fills again and adds what is missing.
TEST_F(StatusPage, LeavingDuringTheFillStopsIt) {
  for (ULONG i = 0; i < 3 * CWizardStatusPage::kFillBatch; ++i) Make(u"Made", nullptr, TSComplete);
  Fence();  // their changes are told before the tab observes
  CMaintenanceSheet sheet;
  CFillStepHook hook(2, [&] { sheet.SetActivePage(sheet.GetPageCount() - 1); });
  CWizardStatusPage* page = Show(sheet, &hook);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(Rows(page).size(), CWizardStatusPage::kFillBatch) << "one batch only";
  Make(u"Unseen", nullptr, TSComplete);
  Fence();
  EXPECT_EQ(Rows(page).size(), CWizardStatusPage::kFillBatch);

  sheet.SetActivePage(0);
  QCoreApplication::sendPostedEvents();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Filling; }, kWait));
  EXPECT_EQ(Rows(page).size(), 3 * CWizardStatusPage::kFillBatch + 1);
  EXPECT_EQ(Rows(page).back(), Row("Unseen", "", TSComplete));
  EXPECT_TRUE(m_prompter->shown.empty());
}

// Transactions the manager drops (it keeps at most 4096; another client
// clears it here, which removes them the same way) lose their rows.
TEST_F(StatusPage, TheRowsOfTransactionsTheManagerDropsGo) {
  Make(u"Oldest", nullptr, TSComplete);
  Make(u"Next", nullptr, TSError);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  ASSERT_EQ(Rows(page).size(), 2u);
  CComQIPtr<IQnTransactionManager2> manager(m_manager);
  ASSERT_EQ(manager->Clear(), S_OK);
  Fence();
  EXPECT_EQ(page->Model()->rowCount(), 0);
  EXPECT_TRUE(m_prompter->shown.empty());
}

// A shown row knows its transaction: later changes ask the service only for
// what can change, and the removal asks it nothing.
TEST_F(StatusPage, AShownRowsChangesAndRemovalAskOnlyForWhatCanChange) {
  const CComPtr<IQnTransaction2> shown = Make(u"Shown", u"Alice Archer", TSInProgress);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  ASSERT_EQ(Rows(page), (std::vector<std::string>{Row("Shown", "Alice Archer", TSInProgress)}));
  for (const char* method : {"get_Id", "get_Time"})
    qn::FailProxyCalls("IQnTransaction", method, E_FAIL, qn::FailureSpan::kFromCall, 1);
  const auto settled = [&](const std::function<bool()>& done) {
    return QTest::qWaitFor([&] { return done() || !m_prompter->shown.empty(); }, kWait);
  };
  ASSERT_EQ(shown->put_Title(CComBSTR(u"Shown again")), S_OK);
  ASSERT_EQ(shown->put_Status(TSComplete), S_OK);
  ASSERT_TRUE(settled([&] { return page->Model()->At(0).status == TSComplete; }));
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("Shown again", "Alice Archer", TSComplete)}));
  CComQIPtr<IQnTransactionManager2> manager(m_manager);
  ASSERT_EQ(manager->Clear(), S_OK);
  ASSERT_TRUE(settled([&] { return page->Model()->rowCount() == 0; }));
  EXPECT_TRUE(m_prompter->shown.empty());
}

// Changes faster than the list is painted hold its painting back for a while:
// the rows and the scroll bars the changes move, which would otherwise be
// painted between the service's calls.
TEST_F(StatusPage, ChangesInQuickSuccessionHoldTheWholeListsPaintingForAWhile) {
  const CComPtr<IQnTransaction2> changing = Make(u"Changing", u"Alice Archer", TSInProgress);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  auto* list = Control<QTableView>(page, 2011);
  for (int i = 0; i < 100 && list->viewport()->updatesEnabled(); ++i)
    ASSERT_EQ(page->OnModifiedTransaction(changing), S_OK);
  ASSERT_FALSE(list->viewport()->updatesEnabled());
  EXPECT_FALSE(list->verticalScrollBar()->updatesEnabled());
  EXPECT_FALSE(list->horizontalScrollBar()->updatesEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->viewport()->updatesEnabled(); }, kWait));
  EXPECT_TRUE(list->verticalScrollBar()->updatesEnabled());
  EXPECT_TRUE(list->horizontalScrollBar()->updatesEnabled());
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("Changing", "Alice Archer", TSInProgress)}));
}

// A transaction the list cannot show (a mailbox with no text form) fails the
// manager's call; the failure is reported once, after the call.
TEST_F(StatusPage, ASinkFailureIsReportedAfterTheCall) {
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  bool insideCall = true;
  m_prompter->during = [&](const PromptRequest&) {
    CComPtr<IServerSecurity> context;
    insideCall = SUCCEEDED(CoGetCallContext(IID_IServerSecurity, reinterpret_cast<void**>(&context)));
  };
  const CComPtr<IQnTransaction2> odd = Make(u"Odd");
  CComVariant mailbox;
  mailbox.vt = VT_ERROR;
  mailbox.scode = DISP_E_PARAMNOTFOUND;
  ASSERT_EQ(odd->put_Property(CComBSTR(u"Mailbox"), mailbox), S_OK);
  ASSERT_EQ(odd->put_Status(TSComplete), S_OK);
  Fence();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_prompter->shown.empty(); }, kWait));
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_UPDATING_TRANSACTION)), std::u16string::npos);
  EXPECT_FALSE(insideCall);
  EXPECT_TRUE(Rows(page).empty());
  Make(u"Later", nullptr, TSComplete);
  Fence();
  EXPECT_EQ(Rows(page), (std::vector<std::string>{Row("Later", "", TSComplete)})) << "the list goes on";
}

// Another client changes the control's mode while the tab is shown: leaving
// the tab still ends the observation of the manager it began on.
TEST_F(StatusPage, LeavingAfterAModeChangeEndsTheObservationItBegan) {
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  ASSERT_EQ(Control()->put_AnalysisMode(VARIANT_TRUE), S_OK);
  sheet.SetActivePage(sheet.GetPageCount() - 1);
  QCoreApplication::sendPostedEvents();
  Make(u"After leaving", nullptr, TSComplete);
  Fence();
  EXPECT_TRUE(Rows(page).empty()) << "the normal manager is no longer observed";
  ASSERT_EQ(Control()->put_AnalysisMode(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(m_prompter->shown.empty());
}

// The box: each switch asks first; Cancel changes nothing; OK on ticking
// applies the tabs, then switches processing on in continuous mode.
TEST_F(StatusPage, TheActiveBoxAsksBeforeEverySwitch) {
  CFaultingControl* control = FaultingControl();
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  auto* box = Control<QCheckBox>(page, 1071);
  EXPECT_FALSE(box->isChecked());

  // Switched on by another client meanwhile; the box has not followed yet.
  control->processing = true;
  m_prompter->answers = {IDCANCEL};
  Press(page, 1071);
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_EQ(m_prompter->shown[0].text, qn::LoadModuleString(IDS_START_SERVICE_WARNING));
  EXPECT_TRUE(control->activeSwitches.empty()) << "Cancel leaves processing on";
  EXPECT_TRUE(box->isChecked()) << "the box shows it on";

  // Unticking: Cancel keeps it on, OK switches it off.
  m_prompter->answers = {IDCANCEL};
  Press(page, 1071);
  EXPECT_EQ(m_prompter->shown.back().text, qn::LoadModuleString(IDS_STOP_SERVICE_WARNING));
  EXPECT_TRUE(control->activeSwitches.empty());
  EXPECT_TRUE(box->isChecked());
  Press(page, 1071);
  EXPECT_EQ(control->activeSwitches, std::vector<VARIANT_BOOL>{VARIANT_FALSE});
  EXPECT_FALSE(box->isChecked());

  // Ticking with OK: off first (it reads as on), the modes, then on.
  control->activeSwitches.clear();
  ASSERT_EQ(Control()->put_ContinuousMode(VARIANT_FALSE), S_OK);
  Press(page, 1071);
  EXPECT_EQ(control->activeSwitches, (std::vector<VARIANT_BOOL>{VARIANT_FALSE, VARIANT_TRUE}));
  VARIANT_BOOL continuous = VARIANT_FALSE;
  ASSERT_EQ(Control()->get_ContinuousMode(&continuous), S_OK);
  EXPECT_EQ(continuous, VARIANT_TRUE);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(m_prompter->shown.size(), 4u) << "no failure reported";
}

// The service's process killed while the tab is shown: the next switch
// finds it gone and says so, the one after connects anew, and from then on
// the list shows the transactions of the service that came back.
TEST_F(StatusPage, AfterTheServiceCameBackItsTransactionsAreShown) {
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  const pid_t pid = qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT"));
  ASSERT_NE(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(QTest::qWaitFor([] { return qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT")) == 0; }, kWait));
  m_prompter->answers = {IDOK, IDOK};
  Press(page, 1071);
  ASSERT_EQ(m_prompter->shown.size(), 2u);
  EXPECT_EQ(m_prompter->shown[1].stringId, IDS_ERROR_REPORT);
  m_prompter->answers = {IDOK, IDOK};
  Press(page, 1071);
  ASSERT_NE(qn::test::ServicePid(QN_QNTARV, std::getenv("TARVEL_ROOT")), 0) << "not connected anew";

  // A transaction of the new service.
  CComPtr<IQnTransactionManager> manager;
  ASSERT_EQ(Control()->get_TransactionManager(&manager), S_OK);
  CComPtr<IQnTransaction> transaction;
  ASSERT_EQ(manager->StartTransaction(&transaction), S_OK);
  CComQIPtr<IQnTransaction2> shownOne(transaction);
  ASSERT_TRUE(shownOne);
  ASSERT_EQ(shownOne->put_Title(CComBSTR(u"After the restart")), S_OK);
  ASSERT_EQ(shownOne->put_Status(TSComplete), S_OK);
  const auto shown = [&] {
    const std::vector<std::string> rows = Rows(page);
    return std::any_of(rows.begin(), rows.end(),
                       [](const std::string& row) { return row.starts_with("After the restart|"); });
  };
  EXPECT_TRUE(QTest::qWaitFor(shown, kWait)) << "the list no longer follows the service";
}

// A tab whose apply fails holds processing as it was.
TEST_F(StatusPage, AFailedApplyLeavesProcessingAsItWas) {
  CFaultingControl* control = FaultingControl();
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  // A change on the Messages tab, whose save will fail.
  for (int i = 0; i < sheet.GetPageCount(); ++i)
    if (sheet.GetPage(i)->objectName() == "dlg144") sheet.SetActivePage(i);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(sheet.GetActivePage()->objectName(), "dlg144");
  QTest::keyClick(sheet.GetActivePage()->findChild<QWidget*>("c1002"), Qt::Key_Space);
  ASSERT_TRUE(sheet.GetActivePage()->Modified);
  sheet.SetActivePage(0);
  QCoreApplication::sendPostedEvents();

  control->saveResult = E_ACCESSDENIED;
  Press(page, 1071);
  EXPECT_TRUE(control->activeSwitches.empty());
  VARIANT_BOOL active = VARIANT_TRUE;
  ASSERT_EQ(Control()->get_Active(&active), S_OK);
  EXPECT_EQ(active, VARIANT_FALSE);
  ASSERT_EQ(m_prompter->shown.size(), 2u) << "the question, then the failure";
  EXPECT_NE(m_prompter->shown[1].text.find(u"0x80070005"), std::u16string::npos);
  EXPECT_FALSE(Control<QCheckBox>(page, 1071)->isChecked());
}

// Every cell of the list is drawn in `image` of the sheet.
void ExpectCellsDrawn(const QWidget& sheet, const QTableView& list, const QImage& image) {
  for (int column = 0; column < list.model()->columnCount(); ++column) {
    for (int row = 0; row < list.model()->rowCount(); ++row) {
      const QRect cell = list.visualRect(list.model()->index(row, column));
      const QRect shown(list.viewport()->mapTo(&sheet, cell.topLeft()), cell.size());
      EXPECT_TRUE(screenshots::ShowsInk(image, shown)) << "row " << row << ", column " << column << " is not drawn";
    }
  }
}

// An event too long for its column shows whole under the pointer; a cell
// that shows all of its text has no tooltip.
TEST_F(StatusPage, ACutEventShowsWholeAsItsTooltip) {
  const QString event = QStringLiteral(
      "Zipping the attachments of \"Quarterly figures for the board, with every appendix and the minutes\"");
  Make(u"Processing mailbox", u"Alice Archer", TSComplete);
  Make(event.toStdU16String(), u"Bob Baker", TSComplete);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  auto* list = Control<QTableView>(page, 2011);
  ASSERT_EQ(Rows(page).size(), 2u);
  const auto row = [&](const QString& title) {
    for (int i = 0; i < page->Model()->rowCount(); ++i)
      if (page->Model()->At(i).title == title) return i;
    return -1;
  };
  EXPECT_EQ(TooltipAt(*list, page->Model()->index(row(QStringLiteral("Processing mailbox")), 2)), QString());
  EXPECT_EQ(TooltipAt(*list, page->Model()->index(row(event), 2)), event);
}

// The tab with rows of every status, for a person to look at: every cell is
// drawn, and its columns are as wide as what they show.
TEST_F(StatusPage, IsRenderedIntoTheArtifacts) {
  Make(u"Processing mailbox", u"Alice Archer", TSComplete);
  Make(u"Zipping attachments", u"Bob Baker", TSWarning);
  Make(u"Opening the store", u"Carol Chen", TSError);
  Make(u"Deleting old items", u"Eleanor Whitfield", TSInProgress);
  CMaintenanceSheet sheet;
  CWizardStatusPage* page = Show(sheet);
  auto* list = Control<QTableView>(page, 2011);
  ASSERT_EQ(Rows(page).size(), 4u);
  const QImage image = screenshots::Shoot(sheet, page->objectName());
  for (int column = 0; column < list->model()->columnCount(); ++column) {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      // The grid line takes one pixel of the column.
      EXPECT_GT(list->columnWidth(column), list->sizeHintForIndex(list->model()->index(row, column)).width())
          << "row " << row << ", column " << column << " is cut";
    }
  }
  ExpectCellsDrawn(sheet, *list, image);
}

// The program's --screenshots mode draws every row of the tab although its
// list holds its painting back when the tour begins (its rows came in
// together: the hold ends on a timer, which only the event loop runs); a held
// list grabs as an undrawn area, whatever the image's memory held.
TEST_F(StatusPage, TheScreenshotModeDrawsTheRowsOfAListThatHoldsItsPainting) {
  Make(u"Processing mailbox", u"Alice Archer", TSComplete);
  Make(u"Zipping attachments", u"Bob Baker", TSWarning);
  Make(u"Opening the store", u"Carol Chen", TSError);
  CMaintenanceSheet sheet;
  sheet.Settings = m_settings.get();
  sheet.Start();
  auto* page = dynamic_cast<CWizardStatusPage*>(sheet.GetPage(0));
  ASSERT_TRUE(page);
  auto* list = Control<QTableView>(page, 2011);
  // The activation's fill, without the event loop.
  do {
    QCoreApplication::sendPostedEvents();
  } while (page->Filling);
  ASSERT_EQ(Rows(page).size(), 3u);
  ASSERT_FALSE(list->updatesEnabled()) << "the list's painting is not held";

  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  CScreenshotTour tour(folder.path());
  tour.Shoot(sheet);
  EXPECT_TRUE(tour.Succeeded());
  const QImage image = QImage(folder.filePath(QStringLiteral("sheet-") + page->objectName() + QStringLiteral(".png")))
                           .convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), sheet.size());
  ASSERT_EQ(Rows(page).size(), 3u);
  ExpectCellsDrawn(sheet, *list, image);
}

}  // namespace
