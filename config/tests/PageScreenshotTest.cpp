// Renders every page of the program, in the sheet it is shown in, the dialogs
// and the two kinds of message box into the build's artifacts
// (QN_SCREENSHOT_DIR), with an index page, so that a reviewer sees each of
// them without running the program. Every image is read back: it has the
// size of what was shown and is not one flat colour.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "QnTarvConfigIds.h"
#include "CMailboxTree.h"
#include "CMessageBoxPrompter.h"
#include "COptionsDlg.h"
#include "CFirstCycleWizard.h"
#include "CNumericInput.h"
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
#include "ErrorReporting.h"
#include "ProgramBitmaps.h"
#include "Screenshots.h"
#include "StringTable.h"

namespace {

// The first-cycle wizard, in the size it runs with, opening on the page.
class CShownPage : public CFirstCycleWizard {
 public:
  explicit CShownPage(std::function<CWizardPage*()> page) : m_page(std::move(page)) {}
  CWizardPage* CreateFirstPage() override { return m_page(); }

 private:
  std::function<CWizardPage*()> m_page;
};

// Each image shot here is listed by the index page.
class PageScreenshots : public ConfigFixture {
 protected:
  QImage Shoot(QWidget& widget, const QString& name) {
    m_shot << name + QStringLiteral(".png");
    return screenshots::Shoot(widget, name);
  }
  void TearDown() override {
    QFile index(screenshots::Folder().filePath(QStringLiteral("index.html")));
    EXPECT_TRUE(index.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(index.readAll());
    for (const QString& image : m_shot)
      EXPECT_TRUE(html.contains(QStringLiteral("src=\"%1\"").arg(image))) << image.toStdString();
    ConfigFixture::TearDown();
  }

  QStringList m_shot;
};

TEST_F(PageScreenshots, EveryPageIsRenderedIntoTheArtifacts) {
  const std::function<CWizardPage*()> pages[] = {
      [] { return new CWizardIntroPage(true); },         [] { return new CWizardOutroPage(true); },
      [] { return new CWizardMailboxPage(true); },       [] { return new CWizardAttachmentsPage(true); },
      [] { return new CWizardBestPractisesPage(true); }, [] { return new CWizardProcessMailboxesPage(true); },
      [] { return new CWizardAnalysisPage(true); },      [] { return new CWizardServiceAccountPage(true); },
      [] { return new CWizardLoggingPage(true); },
  };
  for (const auto& page : pages) {
    CShownPage sheet(page);
    sheet.Start();
    QCoreApplication::sendPostedEvents();  // the layout follows the page shown
    const QImage image = Shoot(sheet, sheet.GetActivePage()->objectName());
    const QString name = sheet.GetActivePage()->objectName();
    // Beside an exterior page the watermark's column reaches down to the
    // line above the buttons, in the picture's last colour below it, with
    // no band between.
    if (const auto* watermark = sheet.findChild<QLabel*>(QStringLiteral("watermark")); watermark->isVisible()) {
      const QImage picture = watermark->pixmap().toImage();
      const QWidget* pages = sheet.findChild<QWidget*>(QStringLiteral("pages"));
      const QPoint bottom = watermark->mapTo(&sheet, QPoint(watermark->width() / 2, watermark->height() - 1));
      EXPECT_GE(bottom.y(), pages->mapTo(&sheet, QPoint(0, pages->height() - 1)).y()) << name.toStdString();
      EXPECT_EQ(image.pixel(bottom), picture.pixel(picture.width() / 2, picture.height() - 1)) << name.toStdString();
      const QWidget* separator = sheet.findChild<QWidget*>(QStringLiteral("separator"));
      const int aboveLine = separator->mapTo(&sheet, QPoint(0, 0)).y() - 1;
      EXPECT_EQ(image.pixel(bottom.x(), aboveLine), image.pixel(bottom))
          << name.toStdString() << ": a band above the line";
    }
    // Above an interior page the header's strip goes on in its last colour
    // to the right, however wide the wizard, instead of starting again.
    if (const auto* header = sheet.findChild<QWidget*>(QStringLiteral("header")); header->isVisible()) {
      const QImage strip = ProgramBitmap(kHeaderStripBitmap).toImage();
      const QImage drawn = header->palette().brush(QPalette::Window).texture().toImage();
      ASSERT_GE(drawn.width(), 2000) << name.toStdString();
      const QRgb last = strip.pixel(strip.width() - 1, strip.height() - 1);
      for (const int x : {0, strip.width() - 1})
        EXPECT_EQ(drawn.pixel(x, 0), strip.pixel(x, 0)) << name.toStdString() << " x " << x;
      for (const int x : {strip.width(), strip.width() + 300, drawn.width() - 1})
        EXPECT_EQ(drawn.pixel(x, strip.height() - 1), last) << name.toStdString() << " x " << x;
    }
    // The Messages page's fields, in two groups, stand in one column.
    if (name == QLatin1String("dlg144")) {
      QList<int> lefts;
      for (const char* field : {"c1043", "c1044", "c1067", "c1010"})
        lefts << sheet.findChild<QWidget*>(QString::fromLatin1(field))->mapTo(&sheet, QPoint(0, 0)).x();
      EXPECT_EQ(lefts, QList<int>(4, lefts.front()));
    }
  }
  // The dialogs the pages open, on their own: the SMTP options.
  COptionsDlg options;
  options.show();
  QCoreApplication::sendPostedEvents();
  Shoot(options, options.objectName());
}

// For each line of ink in the area that has a wide gap (more than a word's
// space) after its first ink, where the ink after that gap begins: the
// column of the values beside their names.
std::vector<int> ValueStarts(const QImage& image, const QRect& area) {
  constexpr int kWideGap = 8;
  const QRgb background = image.pixel(area.topLeft());
  std::vector<int> starts;
  for (int y = area.top(); y <= area.bottom();) {
    const auto inkAt = [&](int x, int row) { return image.pixel(x, row) != background; };
    const auto rowHasInk = [&](int row) {
      for (int x = area.left(); x <= area.right(); ++x)
        if (inkAt(x, row)) return true;
      return false;
    };
    if (!rowHasInk(y)) {
      ++y;
      continue;
    }
    int bottom = y;
    while (bottom + 1 <= area.bottom() && rowHasInk(bottom + 1)) ++bottom;
    bool seenInk = false;
    int gap = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
      bool ink = false;
      for (int row = y; row <= bottom && !ink; ++row) ink = inkAt(x, row);
      if (!ink) {
        ++gap;
        continue;
      }
      if (seenInk && gap >= kWideGap) {
        starts.push_back(x);
        break;
      }
      seenInk = true;
      gap = 0;
    }
    y = bottom + 1;
  }
  return starts;
}

// The desktop's boxes over the wizard: an error and the question before
// Cancel, each shot while it waits for its answer. The error's values stand
// in a column right of their names, a long one wrapping within it.
TEST_F(PageScreenshots, AnErrorBoxAndAQuestionAreRenderedIntoTheArtifacts) {
  CShownPage sheet([] { return new CWizardIntroPage(true); });
  sheet.Start();  // (what it reads without the service is reported to the script)
  auto services = TheApp().Services();
  services.prompter = std::make_shared<CMessageBoxPrompter>();
  TheApp().SetServices(services);
  QStringList shot;
  const auto shootTheBox = [&] {
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      ASSERT_NE(box, &sheet);
      const QImage image = screenshots::Shoot(*box, box->objectName());
      m_shot << box->objectName() + QStringLiteral(".png");
      shot << box->objectName();
      if (box->objectName() == QLatin1String("msg114")) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(box)->icon(), QMessageBox::Information);
        const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(text, nullptr);
        const QRect area(text->mapTo(box, QPoint(0, 0)), text->size());
        const std::vector<int> starts = screenshots::LineStarts(image, area);
        ASSERT_GT(starts.size(), 6u);
        EXPECT_GT(*std::max_element(starts.begin(), starts.end()), starts.front() + 20)
            << "every line begins at the margin";
        // Operation, Error Code, Description and Recommendation: the
        // description's own line break stands between the last two.
        const std::vector<int> values = ValueStarts(image, area);
        ASSERT_EQ(values.size(), 4u);
        // (a glyph's own side bearing moves its first ink by a pixel)
        const auto [leftmost, rightmost] = std::minmax_element(values.begin(), values.end());
        EXPECT_LE(*rightmost - *leftmost, 2) << "the values do not line up";
      }
      box->close();
    });
  };
  shootTheBox();
  ReportErrorText(E_ACCESSDENIED, &sheet, qn::LoadModuleString(IDS_OP_ADJUSTING_PRIVILEGES));
  shootTheBox();
  EXPECT_FALSE(QueryCancelWizard(sheet.GetActivePage()));
  EXPECT_EQ(shot, (QStringList{QStringLiteral("msg114"), QStringLiteral("msg135")}));
}

// Every other question the pages ask, as the desktop's box shows it: the text
// is the string alone, with the buttons and icon its page asks for.
TEST_F(PageScreenshots, EveryQuestionIsRenderedIntoTheArtifacts) {
  CShownPage sheet([] { return new CWizardIntroPage(true); });
  sheet.Start();
  const struct {
    UINT id;
    UINT type;
  } questions[] = {
      {133, MB_YESNO | MB_ICONQUESTION},
      {142, MB_YESNO | MB_ICONQUESTION},
      {144, MB_YESNO | MB_ICONQUESTION},
      {146, MB_OKCANCEL | MB_ICONINFORMATION},
      {158, MB_OKCANCEL | MB_ICONINFORMATION},
      {160, MB_OKCANCEL | MB_ICONINFORMATION},
      {194, MB_YESNO},
      {199, MB_YESNO | MB_ICONQUESTION},
      {210, MB_OKCANCEL | MB_ICONQUESTION},
      {245, MB_YESNO | MB_ICONQUESTION},
  };
  CMessageBoxPrompter prompter;
  for (const auto& question : questions) {
    SCOPED_TRACE(question.id);
    QString shot;
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      Shoot(*box, box->objectName());
      shot = box->objectName();
      box->close();
    });
    prompter.Prompt({&sheet, question.id, qn::LoadModuleString(IDS_PRODUCT_NAME), qn::LoadModuleString(question.id),
                     question.type});
    EXPECT_EQ(shot, QStringLiteral("msg%1").arg(question.id));
  }
}

// The Account tab's bullets: only the bullets begin at the list's left edge,
// a wrapped line goes on under its text.
void ExpectBulletLinesHang(const QWidget& sheet, const QWidget& page, const QImage& image) {
  const QLabel *before = nullptr, *after = nullptr;
  for (const QLabel* label : page.findChildren<QLabel*>()) {
    if (label->text().startsWith(QLatin1String("The account that you enter"))) before = label;
    if (label->text().startsWith(QLatin1String("The account will be granted"))) after = label;
  }
  ASSERT_TRUE(before && after);
  const QPoint topLeft(page.mapTo(&sheet, QPoint(0, 0)).x(), before->mapTo(&sheet, QPoint(0, before->height())).y());
  const QPoint bottomRight(page.mapTo(&sheet, QPoint(page.width() - 1, 0)).x(),
                           after->mapTo(&sheet, QPoint(0, 0)).y() - 1);
  const std::vector<int> starts = screenshots::LineStarts(image, QRect(topLeft, bottomRight));
  ASSERT_GT(starts.size(), 5u) << "no bullet's line wraps";
  const int edge = *std::min_element(starts.begin(), starts.end());
  EXPECT_EQ(std::count_if(starts.begin(), starts.end(), [&](int start) { return start <= edge + 1; }), 5)
      << "a wrapped line begins under its bullet";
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
  for (const auto& tab : tabs) {
    CWizard sheet(CWizard::Form::kSheet);
    const std::unique_ptr<CWizardPage> page = tab();  // goes before the sheet
    page->Settings = &settings;
    sheet.AddPage(page.get());
    sheet.resize(560, 440);
    sheet.Start();
    QCoreApplication::sendPostedEvents();
    const QImage image = Shoot(sheet, QStringLiteral("tab-%1").arg(page->objectName()));
    if (page->objectName() == QLatin1String("dlg148")) ExpectBulletLinesHang(sheet, *page, image);
  }
  EXPECT_TRUE(m_prompter->shown.empty());
}

// The checks every picture passes fail a blank one: of a wizard page, of a
// tab, of a dialog and of the mailbox tree, each text is named as not drawn.
TEST_F(PageScreenshots, TheChecksFailABlankPicture) {
  CTarvSettings settings;
  CShownPage wizard([] { return new CWizardIntroPage(true); });
  wizard.Start();
  CWizard sheet(CWizard::Form::kSheet);
  CWizardServiceAccountPage tab(false);  // goes before the sheet
  tab.Settings = &settings;
  sheet.AddPage(&tab);
  sheet.Start();
  COptionsDlg dialog;
  dialog.show();
  CMailboxTree tree;
  const auto node = [&](CMailboxTree::Node* parent, const char16_t* name, int image) {
    CTreeItemData record;
    record.name = name;
    return tree.Selection().InsertNode(parent, record, image, true);
  };
  CMailboxTree::Node* server = node(nullptr, u"EXCH1", 1);
  for (const char16_t* name : {u"Alice Archer", u"Bob Baker", u"Carol Chen"}) node(server, name, 0);
  tree.expandAll();
  tree.resize(260, 200);
  tree.show();
  QCoreApplication::sendPostedEvents();
  for (QWidget* shown : std::initializer_list<QWidget*>{&wizard, &sheet, &dialog, &tree}) {
    SCOPED_TRACE(shown->metaObject()->className());
    QImage blank(shown->size(), QImage::Format_RGB32);
    blank.fill(shown->palette().window().color());
    EXPECT_EQ(screenshots::UndrawnTexts(*shown, shown->grab().toImage()), QStringList());
    EXPECT_GT(screenshots::UndrawnTexts(*shown, blank).size(), 2);
  }
}

// A picture of a pass's bar passes only at the value it was grabbed at: one
// grabbed before the bar moved or after it went back fails.
TEST_F(PageScreenshots, TheChecksFailABarDrawnAtAnotherValue) {
  CTarvSettings settings;
  CWizard sheet(CWizard::Form::kSheet);
  CWizardAnalysingMailboxesPage tab(false);  // goes before the sheet
  tab.Settings = &settings;
  sheet.AddPage(&tab);
  sheet.resize(560, 440);
  sheet.Start();
  QCoreApplication::sendPostedEvents();
  QProgressBar* bar = tab.Progress();
  bar->setRange(0, 16);
  const int values[] = {0, 2, 8, 15, 16};
  std::map<int, QImage> drawn;
  for (const int value : values) {
    bar->setValue(value);
    drawn[value] = sheet.grab().toImage();
    EXPECT_EQ(screenshots::MisdrawnBars(sheet, drawn[value]), QStringList()) << value;
  }
  for (const int shown : values) {
    bar->setValue(shown);
    for (const int grabbed : values) {
      if (grabbed == shown) continue;
      EXPECT_EQ(screenshots::MisdrawnBars(sheet, drawn[grabbed]).size(), 1) << grabbed << " shown as " << shown;
    }
  }
  EXPECT_TRUE(m_prompter->shown.empty());
}

// A rule's field usable while its rule is unticked, or disabled while it is
// ticked, is named.
TEST_F(PageScreenshots, TheChecksFailAFieldOutOfStepWithItsRule) {
  CShownPage sheet([] { return new CWizardBestPractisesPage(true); });
  sheet.Start();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(screenshots::FieldsOutOfStepWithTheirRule(sheet), QStringList());
  const QList<CNumericInput*> fields = sheet.GetActivePage()->findChildren<CNumericInput*>();
  ASSERT_EQ(fields.size(), 5);
  for (CNumericInput* field : fields) {
    field->setEnabled(!field->isEnabled());
    EXPECT_EQ(screenshots::FieldsOutOfStepWithTheirRule(sheet).size(), 1) << field->objectName().toStdString();
    field->setEnabled(!field->isEnabled());
  }
}

// The mailbox tree with every node image and every check state.
TEST_F(PageScreenshots, TheMailboxTreeShowsEveryImageAndState) {
  CMailboxTree tree;
  const auto node = [&](CMailboxTree::Node* parent, const char16_t* name, int image, ProcessingStatus state) {
    CTreeItemData record;
    record.name = name;
    record.state = state;
    return tree.Selection().InsertNode(parent, record, image, image < 2);
  };
  CMailboxTree::Node* server = node(nullptr, u"EXCH1", 1, PSPartiallyChecked);
  CMailboxTree::Node* mailbox = node(server, u"Alice Archer", 0, PSPartiallyChecked);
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
  Shoot(tree, QStringLiteral("c1001"));
}

}  // namespace
