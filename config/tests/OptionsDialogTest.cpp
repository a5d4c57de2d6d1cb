// The SMTP options dialog against the real service: what it loads, when OK
// may be pressed, what OK writes and saves, and a save that fails part-way.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "QnTarvConfigIds.h"
#include "CComBSTR.h"
#include "COptionsDlg.h"
#include "ProxyCallFailures.h"
#include "ServiceFixture.h"
#include "StringTable.h"

namespace {

// The mailer options as one plain value, which Store writes to the service and Stored reads back.
// The defaults form a set that OK accepts: a server, port 25, and a method that needs no user. A
// test can therefore start with Store({}) and change only what it is about.
struct Mailer {
  std::u16string server = u"smtp.tarvel.test";
  USHORT port = 25;
  bool ssl = false;
  MailerAuthenticationMethod method = NoAuth;
  std::u16string user;
  std::u16string password;
  LONG timeout = 60;
};

class OptionsDialog : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    KeepOutOfTheRoot(u"Smtp#Secret");
  }
  // Writes straight to the service, past the dialog, and does not call SaveConfiguration. A failed
  // ASSERT leaves only this helper: the remaining options stay unwritten and the calling test runs
  // on, marked as failed.
  void Store(const Mailer& m) {
    CComPtr<ITVMailerOptions> options = MailerOptions();
    ASSERT_EQ(options->put_Server(CComBSTR(m.server)), S_OK);
    ASSERT_EQ(options->put_Port(m.port), S_OK);
    // VARIANT_TRUE is -1, while a C++ true converts to 1, so the flag is mapped by name in both
    // directions.
    ASSERT_EQ(options->put_UseSSL(m.ssl ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(options->put_AuthenticationMethod(m.method), S_OK);
    ASSERT_EQ(options->put_User(CComBSTR(m.user)), S_OK);
    ASSERT_EQ(options->put_Password(CComBSTR(m.password)), S_OK);
    ASSERT_EQ(options->put_Timeout(m.timeout), S_OK);
  }
  // Uses EXPECT because ASSERT needs a function returning void. An option whose getter fails is
  // reported, and a number it did not set keeps the Mailer default.
  Mailer Stored() {
    CComPtr<ITVMailerOptions> options = MailerOptions();
    Mailer m;
    CComBSTR text;
    EXPECT_EQ(options->get_Server(&text), S_OK);
    m.server = std::u16string(text.View());
    EXPECT_EQ(options->get_Port(&m.port), S_OK);
    VARIANT_BOOL ssl = VARIANT_FALSE;
    EXPECT_EQ(options->get_UseSSL(&ssl), S_OK);
    m.ssl = ssl == VARIANT_TRUE;
    EXPECT_EQ(options->get_AuthenticationMethod(&m.method), S_OK);
    EXPECT_EQ(options->get_User(&text), S_OK);
    m.user = std::u16string(text.View());
    EXPECT_EQ(options->get_Password(&text), S_OK);
    m.password = std::u16string(text.View());
    EXPECT_EQ(options->get_Timeout(&m.timeout), S_OK);
    return m;
  }
  // Settings is filled in first so that it is there when the dialog loads. The dialog gets a plain
  // pointer and the fixture keeps the object.
  void Open(COptionsDlg& dialog) {
    dialog.Settings = &*m_settings;
    dialog.show();
    dialog.OnInitDialog();
  }
  // Finds a control by its object name, "c" and the id: 1005 looks for "c1005". The result is null
  // unless both name and type match, so the Widget argument has to fit the control.
  template <class Widget>
  static Widget* Control(QWidget* dialog, int id) {
    return dialog->findChild<Widget*>(QStringLiteral("c%1").arg(id));
  }
  using ServiceFixture::Control;
  // The OK button's name has no "c" in front, so Control cannot find it.
  static QPushButton* Ok(QWidget* dialog) { return dialog->findChild<QPushButton*>(QStringLiteral("1")); }
};

// A stored 5 is shown as 10 and 600 as 300, while 120 stays. Since OK saves what the slider shows,
// merely opening and confirming the dialog changes an out-of-range time-out in the service.
TEST_F(OptionsDialog, LoadsTheMailerOptionsAndBringsTheTimeOutIntoTheSlidersRange) {
  const struct {
    LONG stored;
    int shown;
  } cases[] = {{5, 10}, {600, 300}, {120, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Store({u"mail.tarvel.test", 587, true, CredAuth, u"mailer", u"Smtp#Secret", c.stored});
    COptionsDlg dialog;
    Open(dialog);
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1005)->text(), "mail.tarvel.test");
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1006)->text(), "587");
    EXPECT_TRUE(Control<QCheckBox>(&dialog, 1021)->isChecked());
    EXPECT_TRUE(Control<QRadioButton>(&dialog, 1013)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1016)->text(), "mailer");
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1042)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QSlider>(&dialog, 1019)->value(), c.shown);
    EXPECT_EQ(Control<QLabel>(&dialog, 1024)->text(), QStringLiteral("%1 seconds").arg(c.shown));
    EXPECT_TRUE(Ok(&dialog)->isEnabled());
    // OK saves the slider's time-out.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Stored().timeout, c.shown);
  }
  // The list is not cleared between the cases, so this covers all three of them.
  EXPECT_TRUE(m_prompter->shown.empty());
}

TEST_F(OptionsDialog, OkWaitsForAServerAPortFromOneTo65535AMethodAndAUserForCredentials) {
  const struct {
    const char* what;
    const char* server;
    const char* port;
    int method;  // the radio index clicked; -1: none
    const char* user;
    bool ok;
    UINT box;  // 0: none
  } cases[] = {
      {"complete", "smtp", "25", 0, "", true, 0},
      {"no server", "", "25", 0, "", false, 0},
      {"port 0", "smtp", "0", 1, "", false, 0},
      {"letters", "smtp", "2x", 0, "", false, 61719},
      {"above 65535", "smtp", "70000", 0, "", false, 61714},
      {"highest port", "smtp", "65535", 0, "", true, 0},
      {"credentials, no user", "smtp", "25", 2, "", false, 0},
      {"credentials, user", "smtp", "25", 2, "mailer", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the default server, which the last check relies on to tell an
    // untouched service from a written one.
    Store({});
    m_prompter->shown.clear();
    COptionsDlg dialog;
    Open(dialog);
    // Index 2 clicks 1013, 1 clicks 1009 and 0 falls through to 1007.
    QTest::mouseClick(Control<QRadioButton>(&dialog, c.method == 2   ? 1013
                                                     : c.method == 1 ? 1009
                                                                     : 1007),
                      Qt::LeftButton);
    Control<QLineEdit>(&dialog, 1016)->setText(QString::fromUtf8(c.user));
    Control<QLineEdit>(&dialog, 1005)->setText(QString::fromUtf8(c.server));
    Control<QLineEdit>(&dialog, 1006)->setText(QString::fromUtf8(c.port));
    EXPECT_EQ(Ok(&dialog)->isEnabled(), c.ok);
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1016)->isEnabled(), c.method == 2);
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1042)->isEnabled(), c.method == 2);
    if (c.box) {
      ASSERT_FALSE(m_prompter->shown.empty());
      // Takes the newest box, so it does not matter if the same input raised more than one.
      EXPECT_EQ(m_prompter->shown.back().stringId, c.box);
    } else {
      EXPECT_TRUE(m_prompter->shown.empty());
    }
    // A disabled OK (and Enter) writes nothing.
    Control<QLineEdit>(&dialog, 1005)->setFocus();
    // QDialog hands Enter to its default button, which does nothing while disabled. The result
    // then stays at its initial value, which is not Accepted.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.ok);
    EXPECT_EQ(Stored().server, c.ok ? u"smtp" : u"smtp.tarvel.test");
  }
}

TEST_F(OptionsDialog, AStoredMethodOutsideTheThreeChecksNoRadioUntilOneIsChosen) {
  Mailer odd;
  // 5 is none of the methods the radios stand for. Server and port are already valid here, so the
  // missing choice alone keeps OK disabled, and one click is enough to enable it.
  odd.method = static_cast<MailerAuthenticationMethod>(5);
  Store(odd);
  COptionsDlg dialog;
  Open(dialog);
  for (int id : {1007, 1009, 1013}) EXPECT_FALSE(Control<QRadioButton>(&dialog, id)->isChecked()) << id;
  EXPECT_FALSE(Ok(&dialog)->isEnabled());
  QTest::mouseClick(Control<QRadioButton>(&dialog, 1009), Qt::LeftButton);
  EXPECT_TRUE(Ok(&dialog)->isEnabled());
  dialog.accept();
  EXPECT_EQ(Stored().method, WinAuth);
}

TEST_F(OptionsDialog, OkWritesEveryOptionAndSavesTheConfigurationWithThePasswordProtected) {
  Store({});
  COptionsDlg dialog;
  Open(dialog);
  Control<QLineEdit>(&dialog, 1005)->setText("relay.tarvel.test");
  Control<QLineEdit>(&dialog, 1006)->setText("2525");
  // A click toggles the box; it ends up checked because Store({}) left the option off.
  QTest::mouseClick(Control<QCheckBox>(&dialog, 1021), Qt::LeftButton);
  QTest::mouseClick(Control<QRadioButton>(&dialog, 1013), Qt::LeftButton);
  Control<QLineEdit>(&dialog, 1016)->setText("mailer");
  Control<QLineEdit>(&dialog, 1042)->setText("Smtp#Secret");
  Control<QSlider>(&dialog, 1019)->setValue(240);
  EXPECT_EQ(Control<QLabel>(&dialog, 1024)->text(), "240 seconds");
  dialog.accept();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  const Mailer m = Stored();
  EXPECT_EQ(m.server, u"relay.tarvel.test");
  EXPECT_EQ(m.port, 2525);
  EXPECT_TRUE(m.ssl);
  EXPECT_EQ(m.method, CredAuth);
  EXPECT_EQ(m.user, u"mailer");
  EXPECT_EQ(m.password, u"Smtp#Secret");
  EXPECT_EQ(m.timeout, 240);
  // Stored asks the running service; SavedValue looks at what was saved, so both halves of OK are
  // checked.
  const auto server = SavedValue(u"Logging\\Mailer", u"Server");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->data, StringData(u"relay.tarvel.test"));
  const auto password = SavedValue(u"Logging\\Mailer", u"Password");
  ASSERT_TRUE(password);
  EXPECT_EQ(password->type, static_cast<DWORD>(REG_BINARY));
  // The -1 leaves out the literal's closing null, so the 11 characters themselves are searched
  // for. std::search returns the end when it finds nothing, which is the wanted outcome.
  EXPECT_EQ(
      std::search(password->data.begin(), password->data.end(), std::begin("Smtp#Secret"), std::end("Smtp#Secret") - 1),
      password->data.end());
}

TEST_F(OptionsDialog, ASaveThatFailsPartWayKeepsTheDialogAndPutsTheServiceBackAsSaved) {
  Store({});
  // Saves the defaults first, so that there is a known saved state for the service to go back to.
  ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  COptionsDlg dialog;
  Open(dialog);
  Control<QLineEdit>(&dialog, 1005)->setText("relay.tarvel.test");
  Control<QLineEdit>(&dialog, 1042)->setText("Smtp#Secret");
  // Fails a single call, so the second accept further down goes through without any reset.
  qn::FailProxyCalls("ITVMailerOptions", "put_Timeout", E_FAIL, qn::FailureSpan::kNextCalls, 1);
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_GATHERING_DATA)), std::u16string::npos);
  // The password was typed before the failure and must not turn up in the error text.
  EXPECT_EQ(m_prompter->shown[0].text.find(u"Smtp#Secret"), std::u16string::npos);
  EXPECT_EQ(Stored().server, u"smtp.tarvel.test");
  // What was typed is still there to try again.
  EXPECT_EQ(Control<QLineEdit>(&dialog, 1005)->text(), "relay.tarvel.test");
  dialog.accept();
  EXPECT_EQ(Stored().server, u"relay.tarvel.test");
}

}  // namespace

namespace {

// Server, secure connection and port, in template order by Tab; Space checks
// the box and Enter presses OK.
TEST_F(OptionsDialog, TheKeyboardAloneFillsAndConfirmsTheDialog) {
  Store({});
  COptionsDlg dialog;
  Open(dialog);
  // focusWidget() answers for the active window, so without this the key presses below would have
  // no target.
  QApplication::setActiveWindow(&dialog);
  auto* server = Control<QLineEdit>(&dialog, 1005);
  server->setFocus();
  // With the old server selected, typing replaces it instead of adding to it.
  server->selectAll();
  QTest::keyClicks(server, "kbd.tarvel.test");
  // From here keys go to whatever has the focus, not to a named control, so the Tab order itself
  // is tested. Each ASSERT stops the test before keys reach a wrong control.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), Control<QCheckBox>(&dialog, 1021));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), Control<QLineEdit>(&dialog, 1006));
  // Selects the stored 25 so that the typed digits leave 465 alone in the field.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(QApplication::focusWidget(), "465");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  const Mailer m = Stored();
  EXPECT_EQ(m.server, u"kbd.tarvel.test");
  EXPECT_TRUE(m.ssl);
  EXPECT_EQ(m.port, 465);
}

}  // namespace
