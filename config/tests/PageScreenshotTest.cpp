// Renders every page of the program, in the sheet it is shown in, into the
// build's artifacts (QN_SCREENSHOT_DIR), so that a reviewer sees each page
// without running the program.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <functional>

#include "CWizard.h"
#include "CWizardAttachmentsPage.h"
#include "CWizardBestPractisesPage.h"
#include "CWizardIntroPage.h"
#include "CWizardMailboxPage.h"
#include "CWizardOutroPage.h"
#include "CWizardProcessMailboxesPage.h"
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
}

}  // namespace
