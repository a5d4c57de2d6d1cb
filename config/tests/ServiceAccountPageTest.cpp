// The service-account page against the real service and the machine's
// directory: the checks in their order, what each failure leaves on the
// machine (nothing before the password is proved), the service moved to the
// proved account, Back storing nothing, a new password for the same account
// reaching the service manager, and the page as the maintenance sheet's
// Account tab.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "QnTarvConfigIds.h"
#include "AccountRights.h"
#include "CAccount.h"
#include "CMaintenanceSheet.h"
#include "CServiceControl.h"
#include "CServiceControlMgr.h"
#include "CWizardServiceAccountPage.h"
#include "Directory.h"
#include "MsFormat.h"
#include "PageDriver.h"
#include "RegistryValues.h"
#include "ServiceFixture.h"
#include "StringTable.h"
#include "WinSvc.h"

namespace {

// The same password the tests type as "Mail-Password-1", here in UTF-16 for SetPassword. The two
// spellings must stay equal: the case that expects the service to be left alone rests on the typed
// password matching the configured one.
constexpr char16_t kMailPassword[] = u"Mail-Password-1";

// Runs the rest of a test as another user of the machine.
class ScopedIdentity {
 public:
  explicit ScopedIdentity(const char* account) {
    const char* previous = std::getenv("TARVEL_IDENTITY");
    // Copied into a string, because the pointer from getenv may go stale once setenv replaces the
    // value; a null pointer becomes an empty string.
    m_previous = previous != nullptr ? previous : "";
    setenv("TARVEL_IDENTITY", account, 1);
  }
  ~ScopedIdentity() { setenv("TARVEL_IDENTITY", m_previous.c_str(), 1); }
  // A copy would write the variable back a second time from its own destructor.
  ScopedIdentity(const ScopedIdentity&) = delete;
  ScopedIdentity& operator=(const ScopedIdentity&) = delete;

 private:
  std::string m_previous;
};

class ServiceAccountPage : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // An ASSERT that fails in the base's SetUp returns from that function alone, so the failure
    // has to be asked for here before going on.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(MakePickerAccounts());
    m_settings->Account = u"svc-pages";
  }

  // Builds the page inside the caller's optional, so the returned pointer lasts only until that
  // optional is reset or filled again. The cast relies on the host having the page made here
  // active from the start; posted events are run first, so a test meets the page settled.
  CWizardServiceAccountPage* Open(std::optional<CPageHost>& host) {
    host.emplace(m_settings.get(), [] { return new CWizardServiceAccountPage(true); });
    QCoreApplication::sendPostedEvents();
    return static_cast<CWizardServiceAccountPage*>(host->GetActivePage());
  }
  static QLineEdit* AccountEdit(CPageHost& host) { return host.Control<CAccount>(1012)->findChild<QLineEdit*>(); }
  // Types the account and the password as a person does.
  static void Enter(CPageHost& host, const char* account, const char* password) {
    // Delete clears the field even when `account` is empty. Typing an empty string sends no key,
    // so without it the old account would stay and the empty case would test the wrong input.
    QLineEdit* edit = AccountEdit(host);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, account);
    host.Type(1042, password);
    QCoreApplication::sendPostedEvents();
  }

  static std::vector<BYTE> SidOf(const char16_t* sam) {
    // The entry found is used at once, so `sam` must name an account that exists in the directory.
    return qn::Directory::Open().FindBySamAccountName(sam)->objectSid;
  }
  static bool HoldsLaunchPermission(const std::vector<BYTE>& sid) {
    std::vector<BYTE> descriptor;
    try {
      descriptor = ReadLaunchPermission();
    } catch (...) {
      // A launch permission that can't be read counts as not held.
      return false;
    }
    // Looks for the SID's bytes anywhere in the raw descriptor. True says that the SID occurs in
    // it, not which entry holds it or which access that entry gives.
    return std::search(descriptor.begin(), descriptor.end(), sid.begin(), sid.end()) != descriptor.end();
  }
  static std::u16string ServiceAccount() {
    CServiceControlMgr manager;
    // Asked of the service manager rather than the settings, so the tests see what really reached
    // the service's record, in the form DOMAIN\name.
    return manager.OpenService(SERVICE_QUERY_CONFIG).GetServiceAccount();
  }
  static DWORD StartType() {
    CServiceControlMgr manager;
    const CServiceControl service = manager.OpenService(SERVICE_QUERY_CONFIG);
    // The configuration's strings are returned in the same buffer, behind the structure, so it
    // needs more room than the structure alone: 128 * 8 = 1024 bytes. ULONGLONG elements give the
    // alignment its pointers need. A failed query answers 0, which is neither SERVICE_AUTO_START
    // (2) nor SERVICE_DEMAND_START (3).
    std::vector<ULONGLONG> buffer(128);
    DWORD needed = 0;
    if (!QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()),
                             buffer.size() * sizeof(ULONGLONG), &needed))
      return 0;
    return reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data())->dwStartType;
  }
  // Plants a mark in the service's record: configuring the service sets the start type again, so a
  // start type still on demand later shows that nobody reconfigured it. The other arguments leave
  // their fields as they are.
  static void SetDemandStart() {
    CServiceControlMgr manager;
    ASSERT_TRUE(ChangeServiceConfigW(manager.OpenService(SERVICE_CHANGE_CONFIG), SERVICE_NO_CHANGE,
                                     SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
  }
  static std::u16string SavedAccount() {
    const auto value = ReadValue(u"sAMAccount");
    if (!value) return u"(none)";
    // The stored text ends with a null character that is not part of the name: "svc-mail" takes 18
    // bytes, and 18 / 2 - 1 = 8 characters. The value must therefore hold at least its terminator.
    return std::u16string(reinterpret_cast<const char16_t*>(value->data.data()), value->data.size() / 2 - 1);
  }
};

TEST_F(ServiceAccountPage, ShowsTheConfiguredAccountOrTheAdministratorsName) {
  const struct {
    const char16_t* configured;
    const char* shown;
  } cases[] = {{u"svc-pages", "svc-pages"}, {u"", "Administrator"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    m_settings->Account = c.configured;
    // Declared inside the loop, after the account is set, so each case builds a new page from its
    // own settings.
    std::optional<CPageHost> host;
    CWizardServiceAccountPage* page = Open(host);
    EXPECT_EQ(AccountEdit(*host)->text().toStdString(), c.shown);
    EXPECT_EQ(host->Control<QLineEdit>(1042)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(host->Control<QLineEdit>(1042)->text().toStdU16String(), u"Pages-Password-1");
    EXPECT_TRUE(host->NextEnabled());
    // Filling the fields from the settings must not count as an edit, so this is checked before
    // anything is typed.
    EXPECT_FALSE(page->Modified);
    Enter(*host, "x", "y");
    EXPECT_TRUE(page->Modified) << "typing marks the page";
    EXPECT_TRUE(m_prompter->shown.empty());
  }
}

// Each failing check stops the page with one box naming its step; before
// the password is proved nothing on the machine changes, and the settings
// never take an account that failed.
TEST_F(ServiceAccountPage, AFailingCheckStopsThePageAndChangesNothingBeforeThePasswordIsProved) {
  const struct {
    const char* account;
    const char* password;
    HRESULT code;
    // The id of the text naming the step that must fail. The first three cases stop at the same
    // step whatever password is typed; svc-mail gets past it and fails at its password, which
    // shows the order of the checks.
    UINT operation;
  } cases[] = {
      {"svc-nomail", "NoMail-Password-1", static_cast<HRESULT>(0x80040700u), 247},
      {"nobody", "whatever", static_cast<HRESULT>(0x80040700u), 247},
      {"", "", static_cast<HRESULT>(0x80040700u), 247},
      {"svc-mail", "wrong", HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE), 182},
  };
  // One SID serves the whole table: svc-mail is the account that gets as far as the password
  // check, so it is the one that would gain rights if they were granted too early.
  const std::vector<BYTE> sid = SidOf(u"svc-mail");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    m_prompter->shown.clear();
    std::optional<CPageHost> host;
    CWizardServiceAccountPage* page = Open(host);
    Enter(*host, c.account, c.password);
    host->OnWizNext();
    ASSERT_EQ(m_prompter->shown.size(), 1u);
    const std::u16string& text = m_prompter->shown[0].text;
    EXPECT_NE(text.find(qn::LoadModuleString(c.operation)), std::u16string::npos);
    // The code is shown as eight lower-case hexadecimal digits: ERROR_LOGON_FAILURE is 1326, or
    // 0x52e, which as an HRESULT reads 0x8007052e.
    EXPECT_NE(text.find(qn::MsFormat(u"0x%08x", static_cast<ULONG>(c.code))), std::u16string::npos)
        << QString::fromStdU16String(text).toStdString();
    // An empty string is found in every text, so the search would fail for the case without a
    // password.
    if (c.password[0] != 0) {
      EXPECT_EQ(text.find(QString::fromUtf8(c.password).toStdU16String()), std::u16string::npos)
          << "the password is in no message";
    }
    EXPECT_EQ(host->GetActivePage(), page);
    EXPECT_EQ(AccountEdit(*host)->text().toStdString(), c.account) << "what was typed stays";
    EXPECT_FALSE(HasServiceLogonRight(sid));
    EXPECT_FALSE(HoldsLaunchPermission(sid));
    EXPECT_EQ(m_settings->sAMAccount, u"svc-pages");
    EXPECT_EQ(m_settings->Password(), u"Pages-Password-1");
    // The record must still name the account the service had before, after every failing case.
    EXPECT_EQ(ServiceAccount(), u"TARVEL\\svc-pages");
  }
}

TEST_F(ServiceAccountPage, NextGrantsTheRightsMovesTheServiceToTheAccountAndSavesTheSettings) {
  const std::vector<BYTE> sid = SidOf(u"svc-mail");
  std::optional<CPageHost> host;
  Open(host);
  Enter(*host, "Service Mailbox", "Mail-Password-1");
  // Return in the password field stands for Next; the page change checked below comes from this
  // key alone.
  QTest::keyClick(host->Control<QLineEdit>(1042), Qt::Key_Return);
  ASSERT_EQ(m_prompter->shown.size(), 1u) << QString::fromStdU16String(m_prompter->shown.back().text).toStdString();
  EXPECT_EQ(m_prompter->shown[0].stringId, IDS_LOGON_RIGHT_GRANTED);
  EXPECT_EQ(m_prompter->shown[0].text,
            u"The account Service Mailbox has been granted the Log On As A Service right on this computer.");
  EXPECT_TRUE(HasServiceLogonRight(sid));
  EXPECT_TRUE(HoldsLaunchPermission(sid));
  // Account keeps the text as typed, here a display name, while sAMAccount takes the logon name
  // found for it. The service's record joins SAMDomain and sAMAccount: TARVEL\svc-mail.
  EXPECT_EQ(m_settings->Account, u"Service Mailbox");
  EXPECT_EQ(m_settings->sAMAccount, u"svc-mail");
  EXPECT_EQ(m_settings->SAMDomain, u"TARVEL");
  EXPECT_EQ(m_settings->UPNDomain, u"tarvel.local");
  EXPECT_EQ(ServiceAccount(), u"TARVEL\\svc-mail");
  EXPECT_EQ(SavedAccount(), u"svc-mail");
  EXPECT_TRUE(m_settings->Connection);
  CComPtr<IFennickMailSession2> session;
  EXPECT_EQ(Control()->get_MailSession(&session), S_OK) << "the service's profile opens";

  EXPECT_EQ(host->GetActivePage()->objectName(), "dlg149") << "the logging page follows";

  // The right is held now: a second Next grants nothing and says nothing.
  m_prompter->shown.clear();
  host->OnWizBack();
  ASSERT_EQ(host->GetActivePage()->objectName(), "dlg148");
  host->OnWizNext();
  EXPECT_TRUE(m_prompter->shown.empty());
  EXPECT_EQ(host->GetActivePage()->objectName(), "dlg149");
}

// The program run by an administrator of another domain than the one that
// holds the chosen account.
TEST_F(ServiceAccountPage, TheServiceLogsOnInTheDomainThatHoldsTheAccountNotTheAdministrators) {
  // Must be a named local: a temporary would restore the identity at the end of this line.
  // Declared before the host, it also outlives the page.
  const ScopedIdentity administrator("ELSEWHERE\\Administrator");
  std::optional<CPageHost> host;
  Open(host);
  Enter(*host, "svc-mail", "Mail-Password-1");
  host->OnWizNext();
  ASSERT_EQ(host->GetActivePage()->objectName(), "dlg149")
      << QString::fromStdU16String(m_prompter->shown.back().text).toStdString();
  // The administrator's own domain, ELSEWHERE, must appear in none of these names.
  EXPECT_EQ(m_settings->SAMDomain, u"TARVEL");
  EXPECT_EQ(m_settings->UPNDomain, u"tarvel.local");
  EXPECT_EQ(ServiceAccount(), u"TARVEL\\svc-mail");
  CComPtr<IFennickMailSession2> session;
  EXPECT_EQ(Control()->get_MailSession(&session), S_OK) << "the service runs as the account";
}

TEST_F(ServiceAccountPage, BackStoresNothingTyped) {
  std::optional<CPageHost> host;
  Open(host);
  // This account and password would fail the checks, so a box or a changed setting below would
  // show that Back had run them.
  Enter(*host, "svc-nomail", "typed");
  // A keyboard shortcut is delivered only in the active window, so Alt+B has to wait for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*host));
  QTest::keyClick(host->Control<QLineEdit>(1042), Qt::Key_B, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return host->GetActivePage()->objectName() == "dlg990"; })) << "Alt+B is Back";
  EXPECT_TRUE(m_prompter->shown.empty());
  EXPECT_EQ(m_settings->Account, u"svc-pages");
  EXPECT_EQ(m_settings->sAMAccount, u"svc-pages");
  EXPECT_EQ(m_settings->Password(), u"Pages-Password-1");
  EXPECT_FALSE(m_settings->PasswordChanged());
}

// The account the service runs as, with the password it was configured
// with; a Next with a new password reconfigures the service (the record's
// start type is set again), the same one leaves the record alone.
TEST_F(ServiceAccountPage, ANewPasswordForTheSameAccountReachesTheServiceManager) {
  const struct {
    const char16_t* configured;
    bool reconfigured;
  } cases[] = {{u"Mail-Password-0", true}, {kMailPassword, false}};
  KeepOutOfTheRoot(u"Mail-Password-0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reconfigured);
    // Drops the connection left by the previous round before the service is configured anew.
    m_settings->Connection.Release();
    m_settings->Account = u"svc-mail";
    m_settings->sAMAccount = u"svc-mail";
    m_settings->SetPassword(c.configured);
    m_settings->ConfigureServiceAccount();
    // Has to follow ConfigureServiceAccount, which would otherwise set the start type again and
    // wipe out the mark before the page runs.
    SetDemandStart();
    Control();
    std::optional<CPageHost> host;
    Open(host);
    Enter(*host, "svc-mail", "Mail-Password-1");
    host->OnWizNext();
    // The notice is allowed but not required, as the account may already hold the right; any other
    // box means a check failed.
    for (const PromptRequest& shown : m_prompter->shown) EXPECT_EQ(shown.stringId, IDS_LOGON_RIGHT_GRANTED);
    m_prompter->shown.clear();
    // Mail-Password-0 configured and Mail-Password-1 typed: the service is reconfigured and starts
    // automatically again. With Mail-Password-1 on both sides the start type stays on demand.
    EXPECT_EQ(StartType() == SERVICE_AUTO_START, c.reconfigured);
    EXPECT_FALSE(m_settings->PasswordChanged());
  }
}

// The maintenance sheet on its Account tab, reached by the keyboard.
class AccountTab : public ServiceAccountPage {
 protected:
  static void Keys(QKeyCombination keys) {
    // The focus is looked up for every key, because the key before may have moved it. Some widget
    // must have the focus.
    QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
    QCoreApplication::sendPostedEvents();
  }
  void Show(CMaintenanceSheet& sheet) {
    // The settings are handed over before Start, which gets the sheet running on them.
    sheet.Settings = m_settings.get();
    sheet.Start();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QCoreApplication::sendPostedEvents();
    // At most one press for each page, a full round of the tabs, so a sheet without this page ends
    // in the failed assertion below instead of an endless loop.
    for (int i = 0; i < sheet.GetPageCount() && sheet.GetActivePage()->objectName() != "dlg148"; ++i)
      Keys(Qt::CTRL | Qt::Key_Tab);
    ASSERT_EQ(sheet.GetActivePage()->objectName(), "dlg148");
    EXPECT_EQ(sheet.findChild<QTabWidget*>("pages")->tabText(sheet.GetActiveIndex()), "Account");
  }
  // Types over the account and the password, moving between them by Tab.
  static void Enter(CMaintenanceSheet& sheet, const char* account, const char* password) {
    // Hides the base fixture's Enter for a page host. No Delete is sent here: the first typed key
    // replaces the selection, so `account` must not be empty or the old text stays.
    auto* edit = sheet.GetActivePage()->findChild<CAccount*>("c1012")->findChild<QLineEdit*>();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, account);
    // Stops after three Tabs, so a password field that the Tab key can't reach fails the next
    // assertion.
    for (int i = 0; i < 3 && QApplication::focusWidget()->objectName() != "c1042"; ++i) Keys(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "c1042");
    // Selects what the field already holds, so the typed password replaces it rather than being
    // added to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), password);
    QCoreApplication::sendPostedEvents();
  }
  bool Active() {
    VARIANT_BOOL active = VARIANT_FALSE;
    EXPECT_EQ(Control()->get_Active(&active), S_OK);
    // Compared with VARIANT_FALSE because a true VARIANT_BOOL is -1, not 1.
    return active != VARIANT_FALSE;
  }
};

// Apply (Alt+A) moves the service to a changed account: processing that ran
// is switched on again on the service under the new account; processing
// that did not run stays off.
TEST_F(AccountTab, ApplyMovesTheServiceToAChangedAccountAndKeepsItsProcessingState) {
  ASSERT_EQ(Control()->CreateProfile(), S_OK);
  ASSERT_EQ(Control()->put_ContinuousMode(VARIANT_TRUE), S_OK);
  CMaintenanceSheet sheet;
  Show(sheet);
  auto* page = static_cast<CWizardPage*>(sheet.GetActivePage());
  // The second case moves the service back to the account it started with, so the one sheet is
  // applied twice, once with processing on and once with it off.
  const struct {
    const char* account;
    const char* password;
    bool active;
    const char16_t* service;
  } cases[] = {
      {"Service Mailbox", "Mail-Password-1", true, u"TARVEL\\svc-mail"},
      {"svc-pages", "Pages-Password-1", false, u"TARVEL\\svc-pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    // Set before Apply, since this is the state the move has to find and carry over to the new
    // account.
    ASSERT_EQ(Control()->put_Active(c.active ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    Enter(sheet, c.account, c.password);
    EXPECT_TRUE(page->Modified);
    ASSERT_TRUE(sheet.Button(ID_APPLY_NOW)->isEnabled());
    Keys(Qt::ALT | Qt::Key_A);
    // Apply going grey again is the sign that the move is done. Up to two minutes are allowed for
    // it, and the checks below would be too early without the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.Button(ID_APPLY_NOW)->isEnabled(); }, 120000));
    for (const PromptRequest& shown : m_prompter->shown)
      EXPECT_EQ(shown.stringId, IDS_LOGON_RIGHT_GRANTED) << QString::fromStdU16String(shown.text).toStdString();
    m_prompter->shown.clear();
    EXPECT_EQ(ServiceAccount(), c.service);
    // The registry must hold the same logon name as the settings in memory.
    EXPECT_EQ(SavedAccount(), m_settings->sAMAccount);
    EXPECT_EQ(Active(), c.active);
    EXPECT_FALSE(page->Modified);
    EXPECT_FALSE(sheet.Button(ID_APPLY_NOW)->isEnabled());
    EXPECT_TRUE(sheet.isVisible());
  }
  EXPECT_EQ(m_settings->sAMAccount, u"svc-pages");
  ASSERT_EQ(Control()->put_Active(VARIANT_FALSE), S_OK);
}

// OK from another tab with an account that fails its checks: one box naming
// the check, the sheet stays open on the Account tab with the change still
// pending, and nothing reaches the settings or the service.
TEST_F(AccountTab, AFailingCheckKeepsTheSheetOnTheAccountTab) {
  CMaintenanceSheet sheet;
  Show(sheet);
  Enter(sheet, "svc-nomail", "NoMail-Password-1");
  // Leaves the Account tab with the bad entry still pending, so OK has to check a page that is not
  // the one on show.
  Keys(Qt::CTRL | Qt::Key_Tab);
  ASSERT_NE(sheet.GetActivePage()->objectName(), "dlg148");
  sheet.Button(ID_OK)->click();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(sheet.isVisible());
  // The sheet has gone back to the page that failed by itself.
  EXPECT_EQ(sheet.GetActivePage()->objectName(), "dlg148");
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  const std::u16string& text = m_prompter->shown[0].text;
  EXPECT_NE(text.find(qn::LoadModuleString(IDS_OP_CHECKING_MAIL_ADDRESS)), std::u16string::npos);
  EXPECT_NE(text.find(u"0x80040700"), std::u16string::npos) << QString::fromStdU16String(text).toStdString();
  // The change stays pending, so the entry can be corrected and applied again.
  EXPECT_TRUE(sheet.GetActivePage()->Modified);
  EXPECT_TRUE(sheet.Button(ID_APPLY_NOW)->isEnabled());
  EXPECT_EQ(m_settings->sAMAccount, u"svc-pages");
  EXPECT_EQ(ServiceAccount(), u"TARVEL\\svc-pages");
}

}  // namespace
