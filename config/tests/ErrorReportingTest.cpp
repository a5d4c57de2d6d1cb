// The error box: its layout, the system's description, the recommendation
// for each code, and one box per failure whatever state the program is in.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>

#include "CMessageBoxPrompter.h"
#include "CTarvSettings.h"
#include "ConfigFixture.h"
#include "ErrorReporting.h"
#include "Guid.h"
#include "LedgerlineLib.h"
#include "StringTable.h"

namespace {

using ErrorReporting = ConfigFixture;

// Pairs codes with the string that advises on them. Several codes may share one: both 0x800706BA
// and 0x800706BE lead to 134, and 0x80004005 and 0x80070002 both get 174.
TEST_F(ErrorReporting, RecommendsByCode) {
  const struct {
    uint32_t hr;
    UINT stringId;
  } cases[] = {
      {0x80004002, 177}, {0x80004003, 178}, {0x8000FFFF, 175}, {0x80040115, 121}, {0x8004011C, 216},
      {0x80040154, 116}, {0x80040700, 248}, {0x80070005, 115}, {0x8007042D, 212}, {0x8007052E, 184},
      {0x800706BA, 134}, {0x800706BE, 134}, {0x81002746, 219}, {0x80004005, 174}, {0x80070002, 174},
  };
  for (const auto& c : cases) {
    const std::u16string text = qn::LoadModuleString(c.stringId);
    // Without this check a missing string would compare equal to an empty recommendation and the
    // case would pass.
    ASSERT_FALSE(text.empty()) << c.stringId;
    EXPECT_EQ(GetErrorRecommendation(static_cast<HRESULT>(c.hr)), text) << std::hex << c.hr;
  }
  // A missing privilege names the user who runs the program.
  const std::u16string privilege = GetErrorRecommendation(static_cast<HRESULT>(0x80070522u));
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text is left open.
  EXPECT_EQ(
      privilege.rfind(u"Under Windows 2000 this application requires the user (TARVEL\\Administrator) to have ", 0),
      0u);
}

TEST_F(ErrorReporting, TheLocalLayoutNamesTheStepTheCodeAndItsDescription) {
  // The description brings its own line end, which the layout below relies on between the
  // description and the blank line.
  EXPECT_EQ(FormatSystemError(E_ACCESSDENIED), u"Access is denied.\r\n");
  // MAPI's codes read as the service's log reads them, also one the system has no text for.
  EXPECT_EQ(FormatSystemError(static_cast<HRESULT>(0x80040600u)), u"The MAPI message store is corrupt.\r\n");
  // The code is printed as eight hex digits, and a code without a system text gets the fallback
  // sentence. The recommendation is the one listed for 0x81002746 in the table above, string 219.
  EXPECT_EQ(LocalErrorText(static_cast<HRESULT>(0x81002746u), u"Adjusting process privileges"),
            u"Quenmar Tarvel has experienced the following error:\r\n\r\n"
            u"Operation:\tAdjusting process privileges\r\n"
            u"Error Code:\t0x81002746\r\n"
            u"Description:\tNo further information is available on this error.\r\n\r\n"
            u"Recommendation:\tThe account probably has the 'Hide from Exchange Address Lists' option set. Please "
            u"turn this option off to continue. You may turn the option on again once this operation has completed.");
}

// The box must be the same with settings, without them, and when the transaction class cannot be
// created. Nothing in the surroundings of a failure may add a second box or suppress the first.
TEST_F(ErrorReporting, OneBoxForAFailureAndNoneForSuccess) {
  const std::u16string transactionClass = u"CLSID\\" + qn::GuidToString(CLSID_QnTransaction);
  CTarvSettings settings;
  const struct {
    const char* what;
    CTarvSettings* settings;
    bool withTransactionLibrary;
  } cases[] = {
      {"with settings", &settings, true},
      {"without settings", nullptr, true},
      {"without the transaction library", &settings, false},
  };
  for (const auto& c : cases) {
    // The class is not registered again within the test, so the case that removes it has to stay
    // last in the table.
    if (!c.withTransactionLibrary) RegDeleteTreeW(HKEY_CLASSES_ROOT, transactionClass.c_str());
    CSettingsHolder holder;
    holder.Settings = c.settings;
    holder.Operation = u"Configuring background operation";
    m_prompter->shown.clear();
    // S_FALSE is a success code too, so neither of these two calls may show anything.
    holder.ReportError(nullptr, S_OK);
    holder.ReportError(nullptr, S_FALSE);
    EXPECT_TRUE(m_prompter->shown.empty()) << c.what;
    holder.ReportError(nullptr, E_ACCESSDENIED);
    ASSERT_EQ(m_prompter->shown.size(), 1u) << c.what;
    EXPECT_EQ(m_prompter->shown[0].text, LocalErrorText(E_ACCESSDENIED, u"Configuring background operation"));
    EXPECT_EQ(m_prompter->shown[0].type, MB_OK | MB_ICONINFORMATION);
  }

  m_prompter->shown.clear();
  // The free function follows the same rule without a settings holder: silent on success, one box
  // on failure, with the operation passed as text.
  ReportErrorText(S_OK, nullptr, u"Event");
  ReportErrorText(E_FAIL, nullptr, u"Event");
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_EQ(m_prompter->shown[0].text, LocalErrorText(E_FAIL, u"Event"));
}

TEST_F(ErrorReporting, TheHandlerPatternReportsWhatItsBodyRaises) {
  const struct {
    const char* what;
    // A plain function pointer is enough because none of the bodies captures anything.
    void (*body)();
    HRESULT hr;
  } cases[] = {
      {"nothing", [] {}, S_OK},
      {"a COM error", [] { AtlThrow(E_ACCESSDENIED); }, E_ACCESSDENIED},
      {"another exception", [] { throw std::runtime_error("broken"); }, E_UNEXPECTED},
  };
  for (const auto& c : cases) {
    CSettingsHolder holder;
    holder.SetOperation(251);
    m_prompter->shown.clear();
    // Handle turns what the body throws into a result: a COM error keeps its code, any other
    // exception becomes E_UNEXPECTED. It reports a failure itself, so its caller must not report
    // it again.
    EXPECT_EQ(holder.Handle(nullptr, c.body), c.hr) << c.what;
    EXPECT_EQ(m_prompter->shown.size(), FAILED(c.hr) ? 1u : 0u) << c.what;
  }
}

TEST_F(ErrorReporting, TheDesktopBoxIsNamedByItsTextAndAnswersItsButtons) {
  // The real prompter is used here, not the scripted one, so each case opens an actual modal box
  // that something has to close.
  CMessageBoxPrompter prompter;
  const struct {
    PromptRequest request;
    const char* objectName;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton press;
    int answer;
    const char* text;
  } cases[] = {
      {{nullptr, 135, u"Quenmar Tarvel", u"Quit?", MB_YESNO | MB_ICONQUESTION},
       "msg135",
       QMessageBox::Question,
       QMessageBox::No,
       IDNO,
       "Quit?"},
      {{nullptr, 135, u"Quenmar Tarvel", u"Quit?", MB_YESNO | MB_ICONQUESTION},
       "msg135",
       QMessageBox::Question,
       QMessageBox::Yes,
       IDYES,
       "Quit?"},
      {{nullptr, 114, u"Quenmar Tarvel", u"Line\r\nTwo", MB_OK | MB_ICONINFORMATION},
       "msg114",
       QMessageBox::Information,
       QMessageBox::Ok,
       IDOK,
       "Line\nTwo"},
      // A box with OK and Cancel can be declined.
      {{nullptr, 158, u"Quenmar Tarvel", u"Go on?", MB_OKCANCEL | MB_ICONINFORMATION},
       "msg158",
       QMessageBox::Information,
       QMessageBox::Cancel,
       IDCANCEL,
       "Go on?"},
      {{nullptr, 158, u"Quenmar Tarvel", u"Go on?", MB_OKCANCEL | MB_ICONQUESTION},
       "msg158",
       QMessageBox::Question,
       QMessageBox::Ok,
       IDOK,
       "Go on?"},
      // A warning is no question.
      {{nullptr, 105, u"Quenmar Tarvel", u"Granted.", MB_OK | MB_ICONEXCLAMATION},
       "msg105",
       QMessageBox::Warning,
       QMessageBox::Ok,
       IDOK,
       "Granted."},
  };
  for (const auto& c : cases) {
    QString seen;
    // Prompt does not return until the box is answered, so the answer is queued beforehand. The
    // timer fires once the box runs its event loop.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      // Collected here and compared after Prompt returns. If the timer never found a box, the
      // string stays empty and the comparison fails.
      seen = box->objectName() + "|" + box->windowTitle() + "|" + box->text();
      EXPECT_EQ(box->icon(), c.icon);
      if (QAbstractButton* button = box->button(c.press)) {
        button->click();
      } else {
        ADD_FAILURE() << c.text << ": no such button";
        // Closes the box when the expected button is missing; otherwise Prompt would wait for ever
        // and the test would hang.
        box->close();
      }
    });
    EXPECT_EQ(prompter.Prompt(c.request), c.answer);
    // The object name is "msg" and the request's id, so 135 gives "msg135". Line ends arrive as a
    // single LF: "Line\r\nTwo" is shown as "Line\nTwo".
    EXPECT_EQ(seen.toStdString(), std::string(c.objectName) + "|Quenmar Tarvel|" + c.text);
  }
}

}  // namespace
