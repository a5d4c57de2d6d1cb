// The sheet and its pages: the buttons each page's answers give, the chain
// that Next builds and Back cuts, the cancel query, help, Apply in the
// maintenance sheet, and the keyboard.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "QnTarvConfigIds.h"
#include "CFirstCycleWizard.h"
#include "CPagePtr.h"
#include "CWizardAboutPage.h"
#include "CWizardAnalysingMailboxesPage.h"
#include "CWizardAnalysisCompletePage.h"
#include "CWizardAnalysisPage.h"
#include "CWizardAttachmentsPage.h"
#include "CWizardBestPractisesPage.h"
#include "CWizardLoggingPage.h"
#include "CWizardMailboxPage.h"
#include "CWizardProcessMailboxesPage.h"
#include "CWizardServiceAccountPage.h"
#include "CWizardStatusPage.h"
#include "CWizardTestSettingsPage.h"
#include "CTarvSettings.h"
#include "CWizardAttachmentsPage.h"
#include "CWizardInteriorPage.h"
#include "CWizardIntroPage.h"
#include "CWizardLoggingPage.h"
#include "CWizardMailboxPage.h"
#include "CWizardOutroPage.h"
#include "ConfigFixture.h"

namespace {

// A page of a chain of `last` pages; its answers are the test's to set.
class CChainPage : public CWizardInteriorPage {
 public:
  CChainPage(int number, int last, bool wizardMode)
      : CWizardInteriorPage(900 + number, wizardMode), m_number(number), m_last(last) {
    // The digit is made by adding to '0', so numbers must stay between 0 and 9: 3 gives "Step 3".
    headerTitle = u"Step " + std::u16string(1, char16_t(u'0' + number));
    setWindowTitle(QStringLiteral("Tab %1").arg(number));
  }
  // The new page belongs to this one through m_next, and the sheet gets a borrowed pointer. A
  // second call replaces the earlier successor, which is how a page cut by Back is released once
  // Next is pressed again. The last page of the chain returns null and keeps m_next as it was.
  CWizardPage* CreateNextPage() override {
    if (m_number == m_last) return nullptr;
    return m_next.Reset(new CChainPage(m_number + 1, m_last, WizardMode));
  }
  bool IsValid() override { return valid; }
  // Counts refused calls too, so that a test can tell a page that was never asked from one that
  // answered no.
  bool OnApply() override {
    ++applied;
    return applies;
  }
  CChainPage* Next() const { return m_next.Get(); }
  // Gives up ownership: the caller has to store the page, or nobody deletes it. Next() above only
  // lends it.
  CChainPage* ReleaseNext() { return m_next.Release(); }

  // The tests' switches. After changing `valid` a test calls UpdateButtons, so that the buttons
  // are worked out from the new answer.
  bool valid = true;
  bool applies = true;
  int applied = 0;

 private:
  int m_number;
  int m_last;
  CPagePtr<CChainPage> m_next;
};

// On Next, makes the page after it the sheet's first page, as a run page does:
// the pages up to it are removed while its handler still runs and uses it.
class CCuttingPage : public CChainPage {
 public:
  using CChainPage::CChainPage;
  int OnWizardNext() override {
    // Fetched while the page is still in the sheet; every later step goes through this pointer,
    // also after the page has been removed.
    CWizard* sheet = Sheet();
    sheet->RemovePagesUpToCurrent();
    sheet->RemovePagesUpToCurrent();  // none is left: nothing changes
    // The new page starts out owned by m_next of this page, which is about to go. The next line
    // moves it to the sheet's FirstPage, so that it outlives this page; `next` still points to the
    // same object, since only the owner changes.
    CWizardPage* next = CreateNextPage();
    sheet->FirstPage.Reset(ReleaseNext());
    sheet->AddPage(next);
    // Without this call the sheet itself has to show the added page after the handler returns,
    // which is the second case of the test.
    if (showNext) sheet->SetActivePage(0);
    // Both this count and `answer` below are members, so the handler still uses its page after
    // removing it from the sheet. That works only while deletion waits until the handler has
    // returned.
    ++handled;
    return answer;
  }

  // What OnWizardNext returns. The test pairs -1 with a page that has shown its successor itself,
  // and 0 with one that leaves this to the sheet.
  int answer = -1;
  bool showNext = true;
  int handled = 0;
};

// A wizard over the given first page.
class CTestWizard : public CWizard {
 public:
  // Takes a function rather than a page, so that the page is built only when the wizard asks for
  // it, and a test can catch the pointer in its lambda.
  explicit CTestWizard(std::function<CWizardPage*()> first, Form form = Form::kWizard)
      : CWizard(form), m_first(std::move(first)) {}
  CWizardPage* CreateFirstPage() override { return m_first(); }

 private:
  std::function<CWizardPage*()> m_first;
};

// Takes the place of the help launcher and opens nothing: it notes the file and context id of each
// request in the order they come, for the test to compare.
class CRecordingHelp : public IHelpLauncher {
 public:
  void ShowHelp(QWidget*, const std::u16string& helpFile, DWORD contextId) override {
    shown.emplace_back(helpFile, contextId);
  }
  std::vector<std::pair<std::u16string, DWORD>> shown;
};

// Two passes, because a plain sendPostedEvents called outside an event loop leaves deleteLater's
// events waiting; they go out when asked for by type. A test that expects a page to be gone must
// call this first.
void RunPosted() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

using Wizard = ConfigFixture;

TEST_F(Wizard, ButtonsFollowThePagesAnswers) {
  const struct {
    const char* what;
    std::function<CWizardPage*()> page;
    // `next` and `finish` tell whether the button is visible, the two "Enabled" columns whether it
    // is visible and enabled. For Back and Cancel just the enabled state is compared.
    bool next, nextEnabled, finish, finishEnabled, back, cancel;
    int defaultButton;  // 0: none
  } cases[] = {
      {"intro", [] { return new CWizardIntroPage(true); }, true, true, false, false, false, true, ID_WIZNEXT},
      {"outro", [] { return new CWizardOutroPage(true); }, false, false, true, true, false, false, ID_WIZFINISH},
      {"interior", [] { return new CChainPage(1, 1, true); }, true, true, false, false, true, true, ID_WIZNEXT},
      {"invalid interior",
       [] {
         auto* page = new CChainPage(1, 1, true);
         page->valid = false;
         return page;
       },
       true, false, false, false, true, true, 0},
  };
  for (const auto& c : cases) {
    CTestWizard wizard(c.page);
    wizard.Start();
    // isVisible is true only when the parents are shown as well, so these checks need the wizard
    // on screen, after Start. A hidden button counts as unusable whatever its enabled state.
    const auto usable = [&](int id) { return wizard.Button(id)->isVisible() && wizard.Button(id)->isEnabled(); };
    EXPECT_EQ(wizard.Button(ID_WIZNEXT)->isVisible(), c.next) << c.what;
    EXPECT_EQ(usable(ID_WIZNEXT), c.nextEnabled) << c.what;
    EXPECT_EQ(wizard.Button(ID_WIZFINISH)->isVisible(), c.finish) << c.what;
    EXPECT_EQ(usable(ID_WIZFINISH), c.finishEnabled) << c.what;
    EXPECT_EQ(wizard.Button(ID_WIZBACK)->isEnabled(), c.back) << c.what;
    EXPECT_EQ(wizard.Button(ID_CANCEL)->isEnabled(), c.cancel) << c.what;
    // No default button while the page cannot move on.
    const int defaultButton = c.defaultButton ? c.defaultButton : ID_WIZNEXT;
    // For the invalid interior page the table has 0, so Next is looked up instead and must not be
    // the default: 0 != 0 is false, and isDefault has to match it.
    EXPECT_EQ(wizard.Button(defaultButton)->isDefault(), c.defaultButton != 0) << c.what;
    // Exterior pages stand beside the watermark, interior ones below the header.
    const bool interior = dynamic_cast<CWizardInteriorPage*>(wizard.GetActivePage()) != nullptr;
    EXPECT_EQ(wizard.findChild<QWidget*>("header")->isVisible(), interior) << c.what;
    EXPECT_EQ(wizard.findChild<QWidget*>("watermark")->isVisible(), !interior) << c.what;
  }
}

TEST_F(Wizard, IntroAndOutroShowTheirTexts) {
  CFirstCycleWizard wizard;
  wizard.Start();
  auto* intro = wizard.findChild<QWidget*>("dlg136");
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(intro->findChild<QLabel*>("c1000")->text(), "Welcome to Quenmar Tarvel");
  EXPECT_EQ(intro->findChild<QLabel*>("continue")->text(), "Click Next to continue");
  EXPECT_EQ(intro->findChild<QLabel*>("c1000")->font().family(), "Verdana");
  // Built on its own, without a wizard, so its name and text must be in place once the constructor
  // is done.
  CWizardOutroPage outro(true);
  EXPECT_EQ(outro.objectName(), "dlg162");
  EXPECT_EQ(outro.findChild<QLabel*>("c1000")->text(), "The Quenmar Tarvel has been successfully configured.");
}

// The wizard has the size of its largest page from the Intro on: neither a
// larger page added nor the frame of another kind of page changes it.
TEST_F(Wizard, KeepsOneSizeFromTheIntroToTheOutro) {
  CFirstCycleWizard wizard;
  wizard.Start();
  // Delivers pending layout events, so that the size noted below is the settled one.
  QCoreApplication::sendPostedEvents();
  const QSize size = wizard.size();
  std::vector<std::unique_ptr<CWizardPage>> pages;  // go before the wizard
  const std::function<std::unique_ptr<CWizardPage>()> kinds[] = {
      [] { return std::make_unique<CWizardAttachmentsPage>(true); },
      [] { return std::make_unique<CWizardMailboxPage>(true); },
      [] { return std::make_unique<CWizardLoggingPage>(true); },
      [] { return std::make_unique<CWizardOutroPage>(true); },
  };
  for (const auto& kind : kinds) {
    // The pages stay in the wizard as the loop goes on, so each size check also covers all those
    // added before.
    pages.push_back(kind());
    wizard.AddPage(pages.back().get());
    wizard.ShowPageFrame(pages.back().get());
    // A layout change reaches the window through posted events; read without this, the size could
    // still be the old one and the check would prove nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(wizard.size(), size) << pages.back()->objectName().toStdString();
  }
}

TEST_F(Wizard, NextBuildsTheSuccessorAndBackCutsTheChainBehindThePageReached) {
  CChainPage* first = nullptr;
  // The wizard gets the page and the test keeps a borrowed pointer, from which it reaches the
  // later pages through Next().
  CTestWizard wizard([&] { return first = new CChainPage(1, 3, true); });
  wizard.Start();
  RunPosted();
  EXPECT_TRUE(first->Initialised);
  EXPECT_EQ(wizard.GetPageCount(), 1);

  // From one page, two presses build pages 2 and 3: three pages, with index 2 active.
  wizard.OnWizNext();
  wizard.OnWizNext();
  ASSERT_EQ(wizard.GetPageCount(), 3);
  EXPECT_EQ(wizard.GetActiveIndex(), 2);
  EXPECT_EQ(wizard.findChild<QLabel*>("headerTitle")->text(), "Step 3");
  // The last page builds nothing: Next stays.
  wizard.OnWizNext();
  EXPECT_EQ(wizard.GetActiveIndex(), 2);

  // A QPointer turns null when its object is deleted, so the test can see the release without
  // touching a dead page.
  QPointer<CChainPage> third = first->Next()->Next();
  // Back goes from index 2 to 1 and takes page 3 out of the sheet, three pages becoming two. The
  // page object lives on, because page 2's m_next still owns it.
  wizard.OnWizBack();
  EXPECT_EQ(wizard.GetActiveIndex(), 1);
  EXPECT_EQ(wizard.GetPageCount(), 2);
  EXPECT_FALSE(third.isNull()) << "its owner still holds it";
  // Page 2 builds its successor anew, and storing it in m_next lets go of the old page 3. The
  // object is gone only after the posted deletions have run.
  wizard.OnWizNext();
  RunPosted();
  EXPECT_TRUE(third.isNull()) << "the earlier third page is released";
  ASSERT_EQ(wizard.GetPageCount(), 3);
  EXPECT_EQ(wizard.GetPage(2), first->Next()->Next());

  // Back to the first page removes both pages after it.
  wizard.OnWizBack();
  wizard.OnWizBack();
  EXPECT_EQ(wizard.GetPageCount(), 1);
}

// A page that removes the pages up to itself on Next shows the page it added
// either way it answers; it and the removed pages are deleted only after its
// handler (AddressSanitizer would report the handler's use of it), and Back
// no longer reaches them.
TEST_F(Wizard, NextAfterRemovingThePagesUpToTheCurrentOneShowsTheAddedPage) {
  const struct {
    int answer;
    bool showNext;
  } cases[] = {{-1, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Watches the page without keeping it alive, since its deletion, and the moment of it, is what
    // is tested.
    QPointer<CCuttingPage> first;
    // Only this first page cuts: its inherited CreateNextPage makes a plain CChainPage, so the
    // page added is an ordinary "Step 2".
    CTestWizard wizard([&] { return first = new CCuttingPage(1, 3, true); });
    wizard.RemovePagesUpToCurrent();  // before any page: nothing to remove
    EXPECT_EQ(wizard.GetPageCount(), 0);
    wizard.Start();
    RunPosted();
    // Set after Start, because the page does not exist before the wizard has asked for it.
    first->answer = c.answer;
    first->showNext = c.showNext;
    wizard.OnWizNext();
    // Must come before RunPosted, which carries out the waiting deletion; the same pointer is
    // expected to be null right after it.
    ASSERT_FALSE(first.isNull()) << "deleted while its handler ran";
    EXPECT_EQ(first->handled, 1);
    ASSERT_EQ(wizard.GetPageCount(), 1);
    EXPECT_EQ(wizard.GetActiveIndex(), 0);
    EXPECT_EQ(wizard.findChild<QLabel*>("headerTitle")->text(), "Step 2");
    RunPosted();
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(wizard.GetActivePage(), nullptr);
    // The sheet now owns the added page as its first one, so Back below has nothing to return to
    // and stays at index 0.
    EXPECT_EQ(wizard.FirstPage.Get(), wizard.GetActivePage());
    wizard.OnWizBack();
    EXPECT_EQ(wizard.GetPageCount(), 1);
    EXPECT_EQ(wizard.GetActiveIndex(), 0);
  }
}

TEST_F(Wizard, CancelAsksInTheWizardAndEscapeIsCancel) {
  const struct {
    const char* what;
    std::function<CWizardPage*()> page;
    std::deque<int> answers;
    size_t boxes;
    bool closes;
  } cases[] = {
      {"intro, No", [] { return new CWizardIntroPage(true); }, {IDNO}, 1, false},
      {"intro, Yes", [] { return new CWizardIntroPage(true); }, {IDYES}, 1, true},
      {"outro: Cancel disabled", [] { return new CWizardOutroPage(true); }, {}, 0, false},
  };
  for (const auto& c : cases) {
    // The prompter serves all the cases, so its record is emptied first; otherwise shown[0] would
    // be a box of an earlier case.
    m_prompter->shown.clear();
    m_prompter->answers = c.answers;
    CTestWizard wizard(c.page);
    // No service on this machine: the Intro page finds nothing to switch off.
    CTarvSettings settings;
    wizard.Settings = &settings;
    wizard.Start();
    QTest::keyClick(&wizard, Qt::Key_Escape);
    // Stops the test on a wrong count, because shown[0] is read next. On the outro page Escape
    // must ask nothing and leave the wizard open, as Cancel is disabled there.
    ASSERT_EQ(m_prompter->shown.size(), c.boxes) << c.what;
    if (c.boxes) {
      EXPECT_EQ(m_prompter->shown[0].stringId, IDS_QUIT_UNCONFIGURED_QUESTION);
      EXPECT_EQ(m_prompter->shown[0].type, MB_YESNO | MB_ICONQUESTION);
    }
    EXPECT_EQ(wizard.isVisible(), !c.closes) << c.what;
  }
}

TEST_F(Wizard, KeyboardWalksTheWizard) {
  CTestWizard wizard([] { return new CChainPage(1, 2, true); });
  wizard.Start();
  // Mnemonics and focus need an active window; without the wait, focusWidget() could be null when
  // the keys are sent.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
  QTest::keyClick(&wizard, Qt::Key_Return);  // Next is the default button
  EXPECT_EQ(wizard.GetActiveIndex(), 1);
  // A mnemonic presses its button as a click the user sees, a moment later.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);  // < &Back
  EXPECT_TRUE(QTest::qWaitFor([&] { return wizard.GetActiveIndex() == 0; }));
  // Back has removed the second page, so this press builds it again instead of returning to it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::AltModifier);  // &Next >
  EXPECT_TRUE(QTest::qWaitFor([&] { return wizard.GetActiveIndex() == 1; }));
}

TEST_F(Wizard, HelpOpensTheProgramsHelpFileAtThePagesContext) {
  auto help = std::make_shared<CRecordingHelp>();
  // Works on a copy of the services in use and swaps just the help launcher, so that the others
  // stay as they were.
  CAppServices services = TheApp().Services();
  services.helpLauncher = help;
  TheApp().SetServices(services);
  CFirstCycleWizard wizard;
  wizard.Start();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
  QTest::keyClick(&wizard, Qt::Key_F1);
  wizard.Button(ID_HELP)->click();
  // One request from F1 and one from the Help button.
  ASSERT_EQ(help->shown.size(), 2u);
  const QString file = QString::fromStdU16String(help->shown[0].first);
  EXPECT_TRUE(file.endsWith("Quenmar Tarvel.chm")) << file.toStdString();
  EXPECT_TRUE(file.startsWith(QCoreApplication::applicationDirPath())) << file.toStdString();
  EXPECT_EQ(help->shown[0].second, 1010u);
}

// Help on every page asks for the program's help file at the page's own
// context id, in the wizard and in the maintenance sheet.
TEST_F(Wizard, HelpOnEveryPageAsksForTheHelpFileAtItsContext) {
  auto help = std::make_shared<CRecordingHelp>();
  CAppServices services = TheApp().Services();
  services.helpLauncher = help;
  TheApp().SetServices(services);
  using Make = std::function<CWizardPage*(bool)>;
  const struct {
    const char* page;
    Make make;
    // The context id expected in each form. The logging page, for example, has 1011 in the wizard
    // and 1012 in the sheet; the analysis page has 0 for the sheet and is not built there.
    DWORD wizard, sheet;  // 0: not a page of that form
  } cases[] = {
      {"intro", [](bool w) -> CWizardPage* { return new CWizardIntroPage(w); }, 1010, 0},
      {"service account", [](bool w) -> CWizardPage* { return new CWizardServiceAccountPage(w); }, 1017, 1018},
      {"logging", [](bool w) -> CWizardPage* { return new CWizardLoggingPage(w); }, 1011, 1012},
      {"mailboxes", [](bool w) -> CWizardPage* { return new CWizardMailboxPage(w); }, 1013, 1014},
      {"messages", [](bool w) -> CWizardPage* { return new CWizardAttachmentsPage(w); }, 1006, 1007},
      {"best practices", [](bool w) -> CWizardPage* { return new CWizardBestPractisesPage(w); }, 1008, 1009},
      {"analysis", [](bool w) -> CWizardPage* { return new CWizardAnalysisPage(w); }, 1005, 0},
      {"run", [](bool w) -> CWizardPage* { return new CWizardAnalysingMailboxesPage(w); }, 1003, 1001},
      {"complete", [](bool w) -> CWizardPage* { return new CWizardAnalysisCompletePage(w); }, 1004, 0},
      {"process", [](bool w) -> CWizardPage* { return new CWizardProcessMailboxesPage(w); }, 1015, 0},
      {"outro", [](bool w) -> CWizardPage* { return new CWizardOutroPage(w); }, 1016, 0},
      {"status", [](bool w) -> CWizardPage* { return new CWizardStatusPage(w); }, 0, 1019},
      {"statistics", [](bool w) -> CWizardPage* { return new CWizardTestSettingsPage(w); }, 0, 1020},
      {"about", [](bool w) -> CWizardPage* { return new CWizardAboutPage(w); }, 0, 1000},
  };
  const std::u16string file =
      QDir(QCoreApplication::applicationDirPath()).filePath("Quenmar Tarvel.chm").toStdU16String();
  for (const auto& c : cases) {
    for (const bool wizardMode : {true, false}) {
      const DWORD context = wizardMode ? c.wizard : c.sheet;
      if (context == 0) continue;
      SCOPED_TRACE(std::string(c.page) + (wizardMode ? " in the wizard" : " in the sheet"));
      // Declared before the page, so that the page is destroyed first and the sheet is still there
      // when it goes.
      CWizard sheet(wizardMode ? CWizard::Form::kWizard : CWizard::Form::kSheet);
      CPagePtr<CWizardPage> page(c.make(wizardMode));
      sheet.AddPage(page.Get());
      help->shown.clear();
      // The sheet is never started: being added to it is enough for a page to ask for help.
      page->OnHelp();
      ASSERT_EQ(help->shown.size(), 1u);
      EXPECT_EQ(help->shown[0].first, file);
      EXPECT_EQ(help->shown[0].second, context);
    }
  }
}

// The desktop's Help asks the platform's help call, which names a help file
// that is not there in a box.
TEST_F(Wizard, TheDesktopsHelpNamesAMissingHelpFile) {
  CAppServices services = TheApp().Services();
  services.helpLauncher = CAppServices::Defaults().helpLauncher;
  ASSERT_TRUE(services.helpLauncher);
  TheApp().SetServices(services);
  CFirstCycleWizard wizard;
  wizard.Start();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
  QString shown;
  // The box is modal, so the key click below does not return until it closes. The timer has to be
  // set beforehand; it fires inside the box's own event loop, reads the text and closes it.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A failure here leaves only the lambda; `shown` then stays empty and the comparison at the
    // end fails too.
    ASSERT_TRUE(box);
    shown = box->text();
    box->accept();
  });
  QTest::keyClick(&wizard, Qt::Key_F1);
  EXPECT_EQ(shown, QStringLiteral("The help file %1 could not be found.")
                       .arg(QDir(QCoreApplication::applicationDirPath()).filePath("Quenmar Tarvel.chm")));
}

TEST_F(Wizard, ApplyIsEnabledByAChangeWhileEveryVisitedTabIsValid) {
  // The pages go first: the sheet's frame does not own them.
  CWizard sheet(CWizard::Form::kSheet);
  // Each page is the last of its own chain, so none builds a successor; the sheet gets its tabs
  // from the AddPage calls.
  CChainPage first(1, 1, false);
  CChainPage second(2, 2, false);
  CChainPage never(3, 3, false);
  never.valid = false;  // never shown: it does not count
  for (CWizardPage* page :
       {static_cast<CWizardPage*>(&first), static_cast<CWizardPage*>(&second), static_cast<CWizardPage*>(&never)})
    sheet.AddPage(page);
  sheet.Start();
  // Shows the second tab and returns to the first, so that both count as visited while the third
  // does not.
  sheet.SetActivePage(1);
  sheet.SetActivePage(0);
  RunPosted();
  QPushButton* apply = sheet.Button(ID_APPLY_NOW);
  EXPECT_FALSE(apply->isEnabled());

  first.Modified = true;
  first.UpdateButtons(false);
  EXPECT_TRUE(apply->isEnabled());
  // The second tab is not the active one, yet its invalid answer alone must disable Apply.
  second.valid = false;
  first.UpdateButtons(false);
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(sheet.Button(ID_OK)->isEnabled()) << "OK follows the active tab";
  second.valid = true;
  first.valid = false;
  first.UpdateButtons(false);
  EXPECT_FALSE(sheet.Button(ID_OK)->isEnabled());
  first.valid = true;
  first.UpdateButtons(false);
  EXPECT_TRUE(apply->isEnabled());

  sheet.OnApplyNow();
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(sheet.IsAnyPageModified());
  EXPECT_EQ(first.applied, 1);
  // Applied although its Modified was never set here: Apply asks each visited tab, not just the
  // changed ones.
  EXPECT_EQ(second.applied, 1);
  EXPECT_EQ(never.applied, 0);
}

TEST_F(Wizard, AFailedApplyKeepsItsTabModifiedAndOkKeepsTheSheetOpenOnIt) {
  CWizard sheet(CWizard::Form::kSheet);
  CChainPage first(1, 1, false);
  CChainPage second(2, 2, false);
  for (CWizardPage* page : {static_cast<CWizardPage*>(&first), static_cast<CWizardPage*>(&second)}) sheet.AddPage(page);
  sheet.Start();
  sheet.SetActivePage(1);
  sheet.SetActivePage(0);
  RunPosted();
  sheet.show();
  first.Modified = true;
  second.Modified = true;
  second.applies = false;
  first.UpdateButtons(false);

  // Each tab is settled by itself: the first succeeds and loses its Modified mark even though the
  // apply as a whole fails, and the sheet turns to the tab that refused.
  EXPECT_FALSE(sheet.OnApplyNow());
  EXPECT_FALSE(first.Modified);
  EXPECT_TRUE(second.Modified) << "the tab whose apply failed is still to be applied";
  EXPECT_TRUE(sheet.Button(ID_APPLY_NOW)->isEnabled());
  EXPECT_EQ(sheet.GetActivePage(), &second);

  // Starts from the other tab again, so that ending on the second one shows that OK moved there
  // itself.
  sheet.SetActivePage(0);
  QTest::mouseClick(sheet.Button(ID_OK), Qt::LeftButton);
  EXPECT_TRUE(sheet.isVisible()) << "OK keeps the sheet open";
  EXPECT_EQ(sheet.GetActivePage(), &second);
  EXPECT_TRUE(second.Modified);

  // With the refusal lifted, the same click applies the remaining tab and closes the sheet as
  // accepted.
  second.applies = true;
  QTest::mouseClick(sheet.Button(ID_OK), Qt::LeftButton);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

}  // namespace
