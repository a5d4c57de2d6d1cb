// The whole-number field: what typing and pasting put into it, and the
// page's buttons following every change.
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

#include "CNumericInput.h"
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
