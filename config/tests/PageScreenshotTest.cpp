// Renders every page of the program, in the sheet it is shown in, into the
// build's artifacts (QN_SCREENSHOT_DIR), so that a reviewer sees each page
// without running the program.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <functional>
#include <memory>

#include "CMailboxTree.h"
#include "COptionsDlg.h"
#include "CWizard.h"
#include "CWizardAttachmentsPage.h"
#include "CWizardBestPractisesPage.h"
#include "CWizardAnalysingMailboxesPage.h"
#include "CWizardAnalysisPage.h"
#include "CWizardIntroPage.h"
#include "CWizardLoggingPage.h"
#include "CWizardMailboxPage.h"
#include "CWizardOutroPage.h"
#include "CWizardProcessMailboxesPage.h"
#include "CWizardServiceAccountPage.h"
#include "CTarvSettings.h"
#include "ConfigFixture.h"

namespace {

class CShownPage : public CWizard {
 public:
  explicit CShownPage(std::function<CWizardPage*()> page) : CWizard(Form::kWizard), m_page(std::move(page)) {}
  CWizardPage* CreateFirstPage() override { return m_page(); }

 private:
  std::function<CWizardPage*()> m_page;
};

using PageScreenshots = ConfigFixture;

TEST_F(PageScreenshots, EveryPageIsRenderedIntoTheArtifacts) {
  const std::function<CWizardPage*()> pages[] = {
      [] { return new CWizardIntroPage(true); },         [] { return new CWizardOutroPage(true); },
      [] { return new CWizardMailboxPage(true); },       [] { return new CWizardAttachmentsPage(true); },
      [] { return new CWizardBestPractisesPage(true); }, [] { return new CWizardProcessMailboxesPage(true); },
      [] { return new CWizardAnalysisPage(true); },      [] { return new CWizardServiceAccountPage(true); },
      [] { return new CWizardLoggingPage(true); },
  };
  const QDir folder(QStringLiteral(QN_SCREENSHOT_DIR));
  ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
  for (const auto& page : pages) {
    CShownPage sheet(page);
    sheet.resize(520, 400);
    sheet.Start();
    QCoreApplication::sendPostedEvents();  // the layout follows the page shown
    const QString name = sheet.GetActivePage()->objectName();
    const QString file = folder.filePath(name + QStringLiteral(".png"));
    ASSERT_TRUE(sheet.grab().save(file)) << file.toStdString();
    const QImage saved(file);
    EXPECT_EQ(saved.size(), sheet.size()) << name.toStdString();
  }
  // The dialogs the pages open, on their own.
  COptionsDlg options;
  options.show();
  QCoreApplication::sendPostedEvents();
  const QString file = folder.filePath(options.objectName() + QStringLiteral(".png"));
  ASSERT_TRUE(options.grab().save(file)) << file.toStdString();
  EXPECT_EQ(QImage(file).size(), options.size());
}

// The tabs of the maintenance sheet that show without the service, each in a
// sheet of its own.
TEST_F(PageScreenshots, TheSheetsTabsAreRenderedIntoTheArtifacts) {
  CTarvSettings settings;
  settings.Account = u"svc-pages";
  const std::function<std::unique_ptr<CWizardPage>()> tabs[] = {
      [] { return std::make_unique<CWizardServiceAccountPage>(false); },
      [] { return std::make_unique<CWizardAnalysingMailboxesPage>(false); },
  };
  const QDir folder(QStringLiteral(QN_SCREENSHOT_DIR));
  ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
  for (const auto& tab : tabs) {
    CWizard sheet(CWizard::Form::kSheet);
    const std::unique_ptr<CWizardPage> page = tab();  // goes before the sheet
    page->Settings = &settings;
    sheet.AddPage(page.get());
    sheet.resize(560, 440);
    sheet.Start();
    QCoreApplication::sendPostedEvents();
    const QString file = folder.filePath(QStringLiteral("tab-%1.png").arg(page->objectName()));
    ASSERT_TRUE(sheet.grab().save(file)) << file.toStdString();
    EXPECT_EQ(QImage(file).size(), sheet.size());
  }
  EXPECT_TRUE(m_prompter->shown.empty());
}

// The mailbox tree with every node image and every check state.
TEST_F(PageScreenshots, TheMailboxTreeShowsEveryImageAndState) {
  CMailboxTree tree;
  const auto node = [&](QTreeWidgetItem* parent, const char16_t* name, int image, ProcessingStatus state) {
    CTreeItemData record;
    record.name = name;
    record.state = state;
    return tree.InsertNode(parent, record, image, image < 2);
  };
  QTreeWidgetItem* server = node(nullptr, u"EXCH1", 1, PSPartiallyChecked);
  QTreeWidgetItem* mailbox = node(server, u"Alice Archer", 0, PSPartiallyChecked);
  const char16_t* folders[] = {u"Projects", u"Calendar",    u"Contacts", u"Deleted Items", u"Drafts",     u"Inbox",
                               u"Journal",  u"Junk E-mail", u"Notes",    u"Outbox",        u"Sent Items", u"Tasks"};
  for (int image = 2; image <= 13; ++image)
    node(mailbox, folders[image - 2], image, image == 7 ? PSNotChecked : PSChecked);
  node(server, u"Bob Baker", 0, PSChecked);
  node(nullptr, u"EXCH2", 1, PSNotChecked);
  node(nullptr, u"Public Folders", 0, PSNotChecked);
  tree.expandAll();
  tree.resize(260, 400);
  tree.show();
  QCoreApplication::processEvents();
  const QDir folder(QStringLiteral(QN_SCREENSHOT_DIR));
  ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
  EXPECT_TRUE(tree.grab().save(folder.filePath(QStringLiteral("c1001.png"))));
}

}  // namespace
