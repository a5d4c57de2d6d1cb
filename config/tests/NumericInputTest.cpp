// The whole-number field: what typing and pasting put into it, and the
// page's buttons following every change.
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "CNumericInput.h"
#include "CountRule.h"
#include "CWizard.h"
#include "CWizardInteriorPage.h"
#include "ConfigFixture.h"

namespace {

// A page that can move on only while its field holds something.
class CDaysPage : public CWizardInteriorPage {
 public:
  CDaysPage() : CWizardInteriorPage(950, true), field(new CNumericInput(this)) { field->setMaxLength(4); }
  CWizardPage* CreateNextPage() override { return nullptr; }
  bool IsValid() override { return !field->text().isEmpty(); }

  CNumericInput* field;
};

using NumericInput = ConfigFixture;

TEST_F(NumericInput, TypingTakesDigitsOnly) {
  CNumericInput field;
  QTest::keyClicks(&field, "1a-2 3.");
  EXPECT_EQ(field.text(), "123");
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), "12");
  EXPECT_EQ(field.Number(), 12);
  field.setText("x5");
  EXPECT_EQ(field.Number(), 0);
}

TEST_F(NumericInput, PasteInsertsTheClipboardsNumberOrNothing) {
  const struct {
    const char* before;
    const char* clipboard;
    const char* after;
  } cases[] = {
      {"", "0012", "12"}, {"", "123456", "1234"}, {"", "12a", ""},
      {"", "", ""},       {"7", "-5", "7"},       {"1234", "5678", "1234"},
  };
  for (const auto& c : cases) {
    CNumericInput field;
    field.setMaxLength(4);
    field.setText(c.before);
    QGuiApplication::clipboard()->setText(c.clipboard);
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text().toStdString(), c.after) << c.clipboard;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard) << "the clipboard stays as it was";
  }
}

// Paste on a rule's field, whose limit leaves a longer loaded number whole:
// as much of the number as fits in place of the selection.
TEST_F(NumericInput, PasteBeyondTheTypingLimitInsertsWhatFits) {
  const struct {
    int loaded;
    int selectFrom, selectLength;  // -1: the cursor at the end
    const char* clipboard;
    const char* after;
  } cases[] = {
      {12, -1, 0, "3456", "1234"},    {1234, -1, 0, "5", "1234"},   {1234, 1, 2, "5678", "1564"},
      {123456, -1, 0, "7", "123456"}, {123456, 0, 6, "0042", "42"},
  };
  for (const auto& c : cases) {
    CNumericInput field;
    field.SetTypingLimit(4);
    field.SetNumber(c.loaded);
    if (c.selectFrom >= 0) field.setSelection(c.selectFrom, c.selectLength);
    QGuiApplication::clipboard()->setText(c.clipboard);
    field.Paste();
    EXPECT_EQ(field.text().toStdString(), c.after) << c.loaded << " " << c.clipboard;
  }
}

// A middle click pastes the X11 selection by the paste's rule, into a rule's
// four-digit field and the logging page's three-digit one alike: the number of
// its first four characters, as much of it as fits, or nothing. The selection
// is there under X only: ctest runs this once more under Xvfb.
TEST_F(NumericInput, AMiddleClickPastesTheSelectionsNumberAsMuchAsFits) {
  if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "this platform has no X11 selection";
  const struct {
    const char* selection;
    const char* rule;     // what the rule's field holds afterwards
    const char* logging;  // and the field limited to three characters
  } cases[] = {
      {"123456", "1234", "123"}, {"0012", "12", "12"}, {"12a", "", ""}, {"-5", "", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    QWidget page;
    const CountRule rule = AddCountRule(new QGridLayout(&page), 0, 1002, QStringLiteral("Zip"), 1043);
    auto* logging = new CNumericInput(&page);
    logging->setMaxLength(3);
    page.layout()->addWidget(logging);
    page.show();
    QGuiApplication::clipboard()->setText(QStringLiteral("99"));
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.selection), QClipboard::Selection);
    QTest::mouseClick(rule.field, Qt::MiddleButton);
    QTest::mouseClick(logging, Qt::MiddleButton);
    EXPECT_EQ(rule.field->text().toStdString(), c.rule) << c.selection;
    EXPECT_EQ(logging->text().toStdString(), c.logging) << c.selection;
  }
}

// Text that comes in by other ways than keys and the clipboard's paste (the
// X11 selection's middle click and input methods insert directly) is refused
// unless it leaves a number, so no rule is saved from anything else.
TEST_F(NumericInput, ANonNumberComesInByNoWay) {
  const struct {
    const char* what;
    std::function<void(CNumericInput&)> enter;
    const char* after;
  } cases[] = {
      {"letters inserted before the number", [](CNumericInput& f) { f.setCursorPosition(0), f.insert("abc"); }, "45"},
      {"a sign inserted", [](CNumericInput& f) { f.setCursorPosition(0), f.insert("-"); }, "45"},
      {"digits inserted", [](CNumericInput& f) { f.setCursorPosition(0), f.insert("1"); }, "145"},
      {"more digits than the limit", [](CNumericInput& f) { f.insert("678"); }, "45"},
      {"an input method's text",
       [](CNumericInput& f) {
         QInputMethodEvent event;
         event.setCommitString(QStringLiteral("x9"));
         QCoreApplication::sendEvent(&f, &event);
       },
       "45"},
  };
  for (const auto& c : cases) {
    CNumericInput field;
    field.SetTypingLimit(4);
    field.SetNumber(45);
    c.enter(field);
    EXPECT_EQ(field.text().toStdString(), c.after) << c.what;
    EXPECT_TRUE(field.HasNumber()) << c.what;
  }
  CNumericInput field;
  field.SetTypingLimit(4);
  EXPECT_FALSE(field.HasNumber()) << "an empty field holds no number";
}

TEST_F(NumericInput, EveryChangeUpdatesThePagesButtons) {
  CDaysPage* page = nullptr;
  CWizard wizard(CWizard::Form::kWizard);
  page = new CDaysPage;
  wizard.AddPage(page);
  wizard.Start();
  wizard.SetActivePage(0);
  EXPECT_FALSE(wizard.Button(ID_WIZNEXT)->isEnabled());
  QTest::keyClicks(page->field, "30");
  EXPECT_TRUE(wizard.Button(ID_WIZNEXT)->isEnabled());
  page->field->clear();
  EXPECT_FALSE(wizard.Button(ID_WIZNEXT)->isEnabled());
  delete page;
}

}  // namespace
