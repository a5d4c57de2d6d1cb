// The maintenance sheet against the real service: its tabs in order, walked by
// the keyboard; Apply, OK and Cancel over the tabs that were shown; a page
// whose apply fails keeps the sheet open on its tab.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "CComVariant.h"
#include "CMailboxTree.h"
#include "CMaintenanceSheet.h"
#include "CRunStatistics.h"
#include "CWizardTestSettingsPage.h"
#include "LedgerlineLib.h"
#include "QnTarvelLib.h"
#include "Screenshots.h"
#include "ServiceFixture.h"

namespace {

class MaintenanceSheet : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    MakeOrganisation();
    // Zipping old attachments off, as saved.
    CComPtr<ITVAttachmentProcessor> processor;
    ASSERT_EQ(Control()->get_AttachmentProcessor(&processor), S_OK);
    CComPtr<ITVAttachmentProcessorOptions> options;
    ASSERT_EQ(processor->get_Options(&options), S_OK);
    ASSERT_EQ(options->put_ZipAttachments(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
    ASSERT_EQ(ZipRule(), 0);
    // An account whose checks pass, so that the account tab applies.
    m_settings->Account = u"svc-pages";
  }
  // Shows the sheet over the run's settings, its first tab active.
  void Show(CMaintenanceSheet& sheet) {
    sheet.Settings = m_settings.get();
    sheet.Start();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QCoreApplication::sendPostedEvents();  // the first tab's initialisation ends
  }
  // A key, then what it posted, as the event loop runs between keys.
  static void Keys(QKeyCombination keys) {
    QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
    QCoreApplication::sendPostedEvents();
  }
  // Presses `keys` until the tab of dialog `name` is shown, once round at most.
  static void KeysTo(CMaintenanceSheet& sheet, QKeyCombination keys, const char* name) {
    for (int i = 0; i < sheet.GetPageCount() && sheet.GetActivePage()->objectName() != name; ++i) Keys(keys);
    ASSERT_EQ(sheet.GetActivePage()->objectName(), name);
  }
  static CWizardPage* Tab(CMaintenanceSheet& sheet, const char* name) {
    for (int i = 0; i < sheet.GetPageCount(); ++i)
      if (sheet.GetPage(i)->objectName() == name) return sheet.GetPage(i);
    return nullptr;
  }
  static long long ZipRule() { return SavedDword(u"ZipAttachments", u"Settings\\Attachment Processor"); }
};

TEST_F(MaintenanceSheet, TheTabsFollowInOrderAndTheKeyboardWalksThem) {
  CMaintenanceSheet sheet;
  Show(sheet);
  auto* tabs = sheet.findChild<QTabWidget*>("pages");
  QStringList captions;
  for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
  EXPECT_EQ(captions, (QStringList{"Status", "Account", "Logging", "Mailboxes", "Messages", "Best Practices",
                                   "Statistics", "Test", "About"}));
  for (int i = 0; i < sheet.GetPageCount(); ++i) {
    EXPECT_FALSE(sheet.GetPage(i)->WizardMode) << i;
    EXPECT_EQ(sheet.GetPage(i)->Settings, m_settings.get()) << i;
    EXPECT_EQ(sheet.GetPage(i)->Initialised, i == 0) << "only the tab shown is initialised: " << i;
  }
  EXPECT_EQ(sheet.windowTitle(), "Quenmar Tarvel");

  // Round the tabs and back over the first.
  const int last = tabs->count() - 1;
  std::vector<std::pair<QKeyCombination, int>> steps;
  for (int i = 1; i <= tabs->count(); ++i) steps.emplace_back(Qt::CTRL | Qt::Key_Tab, i % tabs->count());
  steps.emplace_back(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, last);
  steps.emplace_back(Qt::CTRL | Qt::Key_PageUp, last - 1);
  steps.emplace_back(Qt::CTRL | Qt::Key_PageDown, last);
  for (const auto& [keys, active] : steps) {
    Keys(keys);
    EXPECT_EQ(sheet.GetActiveIndex(), active) << keys.toCombined();
    EXPECT_EQ(tabs->currentIndex(), active);
  }
  auto* about = sheet.GetActivePage();
  EXPECT_EQ(about->objectName(), "dlg166");
  EXPECT_EQ(about->findChild<QLabel*>("c1088")->text(), "Quenmar Tarvel - 1.1.1207.3325");
  EXPECT_FALSE(about->findChild<QLabel*>("c1089")->text().isEmpty());
  // The About tab has nothing to save: it never holds back OK or Apply.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(sheet.Button(ID_OK)->isEnabled());

  // A box on the Messages tab, ticked by Space (the tab's first control has
  // the focus), makes Apply available; its mnemonic saves.
  KeysTo(sheet, Qt::CTRL | Qt::Key_PageUp, "dlg144");
  ASSERT_EQ(QApplication::focusWidget()->objectName(), "c1002");
  Keys(Qt::Key_Space);
  EXPECT_TRUE(sheet.Button(ID_APPLY_NOW)->isEnabled()) << "the About tab shown does not block Apply";
  Keys(Qt::ALT | Qt::Key_A);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.Button(ID_APPLY_NOW)->isEnabled(); }));
  EXPECT_EQ(ZipRule(), -1);

  // Escape is Cancel: the sheet closes at once, without a question, and the
  // change made since Apply is not saved.
  Keys(Qt::Key_Space);
  Keys(Qt::Key_Escape);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(ZipRule(), -1);
  EXPECT_TRUE(m_prompter->shown.empty());
}

// Every shown tab applies in tab order; the first whose save fails is shown
// with one box, the sheet stays open and the changes not saved stay pending.
TEST_F(MaintenanceSheet, AFailedApplyKeepsTheSheetOpenOnTheTabThatFailed) {
  CFaultingControl* control = FaultingControl();
  CMaintenanceSheet sheet;
  Show(sheet);
  KeysTo(sheet, Qt::CTRL | Qt::Key_Tab, "dlg144");
  Keys(Qt::Key_Space);  // the Messages tab's first box
  KeysTo(sheet, Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, "dlg166");
  QCoreApplication::sendPostedEvents();

  control->saveResult = E_ACCESSDENIED;
  sheet.Button(ID_OK)->click();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(sheet.GetActivePage()->objectName(), "dlg149") << "the logging tab, the first to save, failed";
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(m_prompter->shown[0].text.find(u"Error Code:\t0x80070005"), std::u16string::npos);
  EXPECT_TRUE(Tab(sheet, "dlg144")->Modified) << "the Messages tab was not reached";
  EXPECT_TRUE(sheet.Button(ID_APPLY_NOW)->isEnabled());
  EXPECT_EQ(ZipRule(), 0);

  control->saveResult = S_OK;
  sheet.Button(ID_OK)->click();
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(ZipRule(), -1);
  EXPECT_EQ(m_prompter->shown.size(), 1u);
}

// OK saves every tab that was shown and changed, Cancel none of them; the
// tabs never shown are never initialised and so save nothing.
TEST_F(MaintenanceSheet, OkSavesTheChangesOfEveryShownTabAndCancelNone) {
  const auto sentAttachments = [] { return SavedDword(u"RemoveSentAttachments", u"Settings\\Best Practises"); };
  const struct {
    const char* what;
    bool ok;
  } cases[] = {{"Cancel", false}, {"OK", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long long sentBefore = sentAttachments();
    CMaintenanceSheet sheet;
    Show(sheet);
    // Backwards past the Test, Statistics and About tabs: Best Practices'
    // second box (sent attachments), then the Messages tab's first box.
    KeysTo(sheet, Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, "dlg146");
    Keys(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "c1008");
    Keys(Qt::Key_Space);
    KeysTo(sheet, Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, "dlg144");
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "c1002");
    Keys(Qt::Key_Space);
    EXPECT_TRUE(sheet.Button(ID_APPLY_NOW)->isEnabled());
    if (c.ok) {
      sheet.Button(ID_OK)->click();
    } else {
      Keys(Qt::Key_Escape);
    }
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), c.ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(ZipRule(), c.ok ? -1 : 0);
    EXPECT_EQ(sentAttachments() != sentBefore, c.ok);
    for (const char* never : {"dlg148", "dlg149", "dlg138"}) EXPECT_FALSE(Tab(sheet, never)->Initialised) << never;
    EXPECT_TRUE(m_prompter->shown.empty());
  }
}

// The switches of processing the control tells its observers.
class CSwitchRecorder : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CSwitchRecorder)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()
  STDMETHODIMP put_Active(VARIANT_BOOL value) override {
    switches.push_back(value == VARIANT_TRUE ? "on" : "off");
    return S_OK;
  }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { return S_OK; }
  std::vector<std::string> switches;
};

// The mailboxes named by the manager's transactions after `after` (by id), in
// lower case, and the highest id seen.
std::pair<std::set<std::u16string>, ULONG> MailboxesProcessed(ITarvelControl* control, ULONG after) {
  std::set<std::u16string> mailboxes;
  ULONG highest = after;
  CComPtr<IQnTransactionManager> manager;
  EXPECT_EQ(control->get_TransactionManager(&manager), S_OK);
  CComPtr<IUnknown> all;
  EXPECT_EQ(manager->get_Transactions(&all), S_OK);
  CComQIPtr<IEnumVARIANT> rows(all);
  for (CComVariant row; rows && rows->Next(1, &row, nullptr) == S_OK; row.Clear()) {
    CComQIPtr<IQnTransaction2> transaction(row.punkVal);
    ULONG id = 0;
    if (!transaction || FAILED(transaction->get_Id(&id)) || id <= after) continue;
    highest = std::max(highest, id);
    CComVariant mailbox;
    if (SUCCEEDED(transaction->get_Property(CComBSTR(u"Mailbox"), &mailbox)) && mailbox.vt == VT_BSTR &&
        mailbox.bstrVal)
      mailboxes.insert(QString::fromStdU16String(mailbox.bstrVal).toLower().toStdU16String());
  }
  return {mailboxes, highest};
}

// With continuous processing running, the mailbox tab's Apply switches it off
// for the rebuild of the lists and on again after the save; a mailbox
// deselected there is not processed from then on.
TEST_F(MaintenanceSheet, AMailboxDeselectedWhileProcessingRunsIsNotProcessedAfterwards) {
  SetDword(u"MailboxScanLatency", 1);  // a round every second or so
  CComPtr<ITarvelServerList> servers;
  ASSERT_EQ(Control()->get_Servers(&servers), S_OK);
  CComPtr<ITarvelServer> server;
  ASSERT_EQ(servers->Add(CComBSTR(u"TARVEL-SRV"), &server), S_OK);
  ASSERT_EQ(server->put_SelectedForProcessing(PSChecked), S_OK);
  ASSERT_EQ(Control()->put_ContinuousMode(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  CComObject<CSwitchRecorder>* recorder = nullptr;
  ASSERT_EQ(CComObject<CSwitchRecorder>::CreateInstance(&recorder), S_OK);
  CComPtr<ITarvelControlObserver> held(recorder);
  ULONG connection = 0;
  ASSERT_EQ(Control()->Observe(held, &connection), S_OK);
  ASSERT_EQ(Control()->put_Active(VARIANT_TRUE), S_OK);
  const auto processed = [&](ULONG after, const char16_t* mailbox) {
    return QTest::qWaitFor([&] { return MailboxesProcessed(Control(), after).first.count(mailbox) > 0; }, 60000);
  };
  ASSERT_TRUE(processed(0, u"carol chen")) << "processing runs";

  CMaintenanceSheet sheet;
  Show(sheet);
  KeysTo(sheet, Qt::CTRL | Qt::Key_Tab, "dlg138");
  auto* tree = sheet.findChild<CMailboxTree*>();
  tree->setCurrentItem(tree->topLevelItem(0));
  Keys(Qt::Key_Right);
  const auto carol = tree->findItems("Carol Chen", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(carol.size(), 1);
  tree->setCurrentItem(carol.front());
  Keys(Qt::Key_Space);
  recorder->switches.clear();
  sheet.Button(ID_APPLY_NOW)->click();
  EXPECT_EQ(recorder->switches, (std::vector<std::string>{"off", "on"}));
  EXPECT_TRUE(m_prompter->shown.empty());

  // A full round after the save: every other mailbox, never Carol's.
  const ULONG saved = MailboxesProcessed(Control(), 0).second;
  for (const char16_t* other : {u"alice archer", u"bob baker", u"david dunn"})
    EXPECT_TRUE(processed(saved, other)) << QString::fromStdU16String(other).toStdString();
  EXPECT_EQ(MailboxesProcessed(Control(), saved).first.count(u"carol chen"), 0u);
  EXPECT_EQ(Control()->put_Active(VARIANT_FALSE), S_OK);
  Control()->Unobserve(connection);
}

class CRecordingShell : public IShellOpener {
 public:
  bool Open(QWidget*, const std::u16string& file) override {
    opened.push_back(file);
    return true;
  }
  std::vector<std::u16string> opened;
};

// The Statistics tab shows the counters of the control's mode, counts in
// full, follows changes while it is shown, opens the daily log through the
// shell, and ends its observation on the object it began on.
TEST_F(MaintenanceSheet, TheStatisticsTabShowsTheCountersOfTheControlsMode) {
  auto shell = std::make_shared<CRecordingShell>();
  CAppServices services = TheApp().Services();
  services.shellOpener = shell;
  TheApp().SetServices(services);
  CComPtr<ITVStatistics> normal;
  ASSERT_EQ(Control()->get_Statistics(&normal), S_OK);
  ASSERT_EQ(normal->Clear(), S_OK);
  ASSERT_EQ(normal->BumpMessagesAnalysed(5000000000ull), S_OK);  // past 2^32
  ASSERT_EQ(normal->BumpAttachmentsZippedSS(1048576), S_OK);
  ASSERT_EQ(normal->BumpItemsDeletedSS(1048575), S_OK);

  CMaintenanceSheet sheet;
  Show(sheet);
  KeysTo(sheet, Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, "dlg172");
  QWidget* page = sheet.GetActivePage();
  ASSERT_EQ(page->objectName(), "dlg172");
  const auto field = [&](int id) { return page->findChild<QLabel*>(QStringLiteral("c%1").arg(id))->text(); };
  const struct {
    int id;
    const char* text;
  } shown[] = {{2007, "5000000000"}, {2006, "0"},      {1055, "0"},      {1060, "1.00MB"}, {1062, "1024.00KB"},
               {1064, "0.00KB"},     {1065, "0.00KB"}, {1066, "0.00KB"}, {1052, "0"}};
  for (const auto& expected : shown) EXPECT_EQ(field(expected.id), expected.text) << expected.id;
  EXPECT_EQ(field(1054), QString::fromStdU16String(FormatSize(1048576 + 1048575)));

  ASSERT_EQ(normal->BumpErrors(3), S_OK);
  EXPECT_TRUE(QTest::qWaitFor([&] { return field(1055) == "3"; }, 30000)) << "a change is shown while the tab is";

  Keys(Qt::Key_Space);  // "View Log...", the tab's first control
  CComPtr<ITVLogging> logging;
  ASSERT_EQ(Control()->get_Logging(&logging), S_OK);
  CComPtr<ITransactionLogger> logger;
  ASSERT_EQ(logging->get_TransactionLogger(&logger), S_OK);
  CComBSTR logFile;
  ASSERT_EQ(logger->get_FileName(&logFile), S_OK);
  EXPECT_EQ(shell->opened, std::vector<std::u16string>{std::u16string(logFile.View())});

  // Another client changes the mode while the tab is shown: leaving it ends
  // the observation where it began, without a failure; coming back shows the
  // analysis counters.
  ASSERT_EQ(Control()->put_AnalysisMode(VARIANT_TRUE), S_OK);
  Keys(Qt::CTRL | Qt::Key_Tab);
  EXPECT_TRUE(m_prompter->shown.empty());
  Keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
  EXPECT_EQ(field(2007), "0");
  EXPECT_EQ(field(1055), "0");
  Keys(Qt::CTRL | Qt::Key_Tab);
  ASSERT_EQ(Control()->put_AnalysisMode(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(m_prompter->shown.empty());
}

// The Statistics tab: every figure stands clear of its name.
void ExpectFiguresClearOfNames(const QWidget& page) {
  constexpr int kClearance = 12;
  int pairs = 0;
  for (const QGridLayout* grid : page.findChildren<QGridLayout*>()) {
    for (int row = 0; row < grid->rowCount(); ++row) {
      const auto labelAt = [&](int column) {
        const QLayoutItem* item = grid->itemAtPosition(row, column);
        return item ? qobject_cast<const QLabel*>(item->widget()) : nullptr;
      };
      const QLabel* name = labelAt(0);
      const QLabel* figure = labelAt(1) ? labelAt(1) : labelAt(2);
      if (!name || !figure || figure->text().isEmpty()) continue;
      ++pairs;
      const int nameEnd = name->x() + name->fontMetrics().horizontalAdvance(name->text());
      const int figureStart = figure->x() + figure->width() - figure->fontMetrics().horizontalAdvance(figure->text());
      EXPECT_GE(figureStart - nameEnd, kClearance) << name->text().toStdString();
    }
  }
  EXPECT_EQ(pairs, 9);
}

// Every tab of the sheet, rendered into the build's artifacts for a person to
// look at, the Statistics tab with figures as wide as a long run gives.
TEST_F(MaintenanceSheet, EveryTabIsRenderedIntoTheArtifacts) {
  CMaintenanceSheet sheet;
  Show(sheet);
  for (int i = 0; i < sheet.GetPageCount(); ++i) {
    sheet.SetActivePage(i);
    QCoreApplication::sendPostedEvents();
    CWizardPage* page = sheet.GetPage(i);
    if (auto* statistics = dynamic_cast<CWizardTestSettingsPage*>(page)) {
      for (ULONGLONG* figure :
           {&statistics->MessagesAnalysed, &statistics->AttachmentsAnalysed, &statistics->Errors,
            &statistics->AttachmentsZipped, &statistics->AttachmentsDeleted, &statistics->ItemsDeleted,
            &statistics->InternetHeadersRemoved, &statistics->HTMLFormattingRemoved})
        *figure = 4294967295ULL;
      statistics->ExchangeData(false);
    }
    screenshots::Shoot(sheet, QStringLiteral("sheet-%1").arg(page->objectName()));
    if (page->objectName() == QLatin1String("dlg172")) ExpectFiguresClearOfNames(*page);
  }
  EXPECT_TRUE(m_prompter->shown.empty());
}

}  // namespace
