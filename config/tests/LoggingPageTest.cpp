// The logging page against the real service: the options loaded one by one
// and saved on Next and Back, the log folder proved as the service account,
// the recipient saved as its directory mail address or as typed, what keeps
// Next disabled, and the hidden options written back only when they were
// read.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "QnTarvConfigIds.h"
#include "CAccount.h"
#include "CComBSTR.h"
#include "CMaintenanceSheet.h"
#include "CWizardLoggingPage.h"
#include "Directory.h"
#include "MachineRoot.h"
#include "PageDriver.h"
#include "ProxyCallFailures.h"
#include "ServiceFixture.h"
#include "ServiceOptions.h"
#include "StringTable.h"

namespace {

// Answers the folder browser from the test and records what it was asked.
class CScriptedFolderBrowser : public IFolderBrowser {
 public:
  bool BrowseForFolder(QWidget*, const std::u16string& title, UINT flags, std::u16string& path) override {
    asked.push_back({title, flags});
    if (!answer) return false;
    path = *answer;
    return true;
  }
  std::vector<std::pair<std::u16string, UINT>> asked;
  std::optional<std::u16string> answer;
};

// The options by index as the page's boxes show them: LogErrors,
// LogWarnings, LogTransactions, LogMailboxStatistics, LogStoreStatistics,
// MailErrors, MailWarnings, MailStatistics.
constexpr int kBoxes[] = {1037, 1015, 1018, 1038, 1039, 1023, 1026, 1029};
// Called through plain functions: indexing a table of pointers to members
// here read a wild index under the sanitizers and crashed.
using FlagPut = HRESULT (*)(ITVLoggingOptions*, VARIANT_BOOL);
using FlagGet = HRESULT (*)(ITVLoggingOptions*, VARIANT_BOOL*);
#define QN_FLAG(name)                                                          \
  {                                                                            \
    [](ITVLoggingOptions* o, VARIANT_BOOL v) { return o->put_##name(v); },     \
        [](ITVLoggingOptions* o, VARIANT_BOOL* v) { return o->get_##name(v); } \
  }
constexpr struct {
  FlagPut put;
  FlagGet get;
} kFlags[] = {
    QN_FLAG(LogErrors),          QN_FLAG(LogWarnings), QN_FLAG(LogTransactions), QN_FLAG(LogMailboxStatistics),
    QN_FLAG(LogStoreStatistics), QN_FLAG(MailErrors),  QN_FLAG(MailWarnings),    QN_FLAG(MailStatistics)};
#undef QN_FLAG

class LoggingPage : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(MakePickerAccounts());
    auto services = TheApp().Services();
    services.folderBrowser = m_browser;
    TheApp().SetServices(services);
  }

  CComPtr<ITVLoggingOptions> Options() { return ServiceLoggingOptions(m_settings.get()); }
  void SetOptions(const char16_t* location, LONG retention, unsigned flags, const char16_t* recipient) {
    ASSERT_EQ(Options()->put_Location(CComBSTR(location)), S_OK);
    ASSERT_EQ(Options()->put_RetentionPeriod(retention), S_OK);
    CComPtr<ITVLoggingOptions> options = Options();
    for (size_t i = 0; i < std::size(kFlags); ++i)
      ASSERT_EQ(kFlags[i].put(options, (flags >> i) & 1 ? VARIANT_TRUE : VARIANT_FALSE), S_OK) << i;
    ASSERT_EQ(Options()->put_MailRecipient(CComBSTR(recipient)), S_OK);
  }
  unsigned Flags() {
    unsigned flags = 0;
    CComPtr<ITVLoggingOptions> options = Options();
    for (size_t i = 0; i < std::size(kFlags); ++i) {
      VARIANT_BOOL value = VARIANT_FALSE;
      EXPECT_EQ(kFlags[i].get(options, &value), S_OK) << i;
      if (value) flags |= 1u << i;
    }
    return flags;
  }
  std::u16string Text(HRESULT (STDMETHODCALLTYPE ITVLoggingOptions::*get)(BSTR*)) {
    CComBSTR text;
    EXPECT_EQ((Options().p->*get)(&text), S_OK);
    return text ? std::u16string(text.m_str, text.Length()) : u"";
  }

  CWizardLoggingPage* Open(std::optional<CPageHost>& host) {
    host.emplace(m_settings.get(), [] { return new CWizardLoggingPage(true); });
    QCoreApplication::sendPostedEvents();
    return static_cast<CWizardLoggingPage*>(host->GetActivePage());
  }
  static QLineEdit* RecipientEdit(CPageHost& host) { return host.Control<CAccount>(1020)->findChild<QLineEdit*>(); }
  static void TypeRecipient(CPageHost& host, const char* text) {
    QLineEdit* edit = RecipientEdit(host);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    QCoreApplication::sendPostedEvents();
  }
  static unsigned Boxes(CPageHost& host) {
    unsigned flags = 0;
    for (size_t i = 0; i < std::size(kBoxes); ++i)
      if (host.Control<QCheckBox>(kBoxes[i])->isChecked()) flags |= 1u << i;
    return flags;
  }

  std::shared_ptr<CScriptedFolderBrowser> m_browser = std::make_shared<CScriptedFolderBrowser>();
};

TEST_F(LoggingPage, ShowsTheOptionsAndSavesThemOnNextAfterTheFolderIsMadeAsTheServiceAccount) {
  // Hidden options set, so that writing them back unchanged is seen.
  SetOptions(u"C:\\Logs\\Tarvel\\Daily\\", 30, 0b01011010, u"");
  std::optional<CPageHost> host;
  CWizardLoggingPage* page = Open(host);
  EXPECT_TRUE(m_prompter->shown.empty());
  EXPECT_EQ(host->Control<QLineEdit>(1034)->text(), "C:\\Logs\\Tarvel\\Daily\\");
  EXPECT_EQ(host->Control<QLineEdit>(2008)->text(), "30");
  EXPECT_EQ(Boxes(*host), 0b01011010u);
  for (int hidden : {1015, 1038, 1039, 1026}) EXPECT_TRUE(host->Control<QCheckBox>(hidden)->isHidden()) << hidden;
  const std::u16string administratorMail = qn::Directory::Open().FindBySamAccountName(u"Administrator")->mail;
  ASSERT_FALSE(administratorMail.empty());
  EXPECT_EQ(RecipientEdit(*host)->text().toStdU16String(), administratorMail)
      << "an empty recipient shows the administrator's own address";
  EXPECT_TRUE(host->NextEnabled());
  EXPECT_FALSE(page->Modified);

  host->Type(2008, "45");
  host->Press(1037);  // Errors: on
  EXPECT_TRUE(page->Modified);
  host->OnWizNext();
  EXPECT_TRUE(m_prompter->shown.empty());
  EXPECT_EQ(host->GetActivePage()->objectName(), "dlg151");
  const std::filesystem::path folder = qn::MapWindowsPath(u"C:\\Logs\\Tarvel\\Daily");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().rfind("KVR", 0), 0u) << "the test file is gone: " << entry.path();
  EXPECT_EQ(GetCount(Options(), &ITVLoggingOptions::get_RetentionPeriod), 45);
  EXPECT_EQ(Flags(), 0b01011011u);
  EXPECT_EQ(Text(&ITVLoggingOptions::get_MailRecipient), administratorMail);
  EXPECT_TRUE(SavedValue(u"Logging", u"RetentionPeriod")) << "the configuration was saved";
}

TEST_F(LoggingPage, NextIsEnabledOnlyWithALocationARetentionAndARecipientWithAnAddress) {
  SetOptions(u"C:\\Logs\\", 7, 0b00100001, u"svc-mail@tarvel.local");
  const struct {
    const char* location;
    const char* retention;
    const char* recipient;
    bool enabled;
  } cases[] = {
      {"C:\\Logs", "7", "Service Mailbox", true},
      {"", "7", "Service Mailbox", false},
      {"C:\\Logs", "0", "Service Mailbox", false},
      {"C:\\Logs", "", "Service Mailbox", false},
      {"C:\\Logs", "1a-", "Service Mailbox", true},  // letters and signs are swallowed
      {"C:\\Logs", "7", "No Mail", false},
      {"C:\\Logs", "7", "nobody", false},
      {"C:\\Logs", "7", "someone@elsewhere.example", true},
  };
  std::optional<CPageHost> host;
  Open(host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    host->Type(1034, c.location);
    host->Type(2008, c.retention);
    TypeRecipient(*host, c.recipient);
    EXPECT_EQ(host->NextEnabled(), c.enabled);
  }
  EXPECT_EQ(host->Control<QLineEdit>(2008)->maxLength(), 3);
  EXPECT_TRUE(m_prompter->shown.empty());
}

// The recipient goes to the service as its directory mail address, or as
// typed when the picker takes the text itself as the entry.
TEST_F(LoggingPage, SavesTheRecipientsAddress) {
  SetOptions(u"C:\\Logs\\", 7, 0b00100001, u"svc-mail@tarvel.local");
  const struct {
    const char* typed;
    const char16_t* saved;
  } cases[] = {{"Service Mailbox", u"svc-mail@tarvel.local"},
               {"svc-mail", u"svc-mail@tarvel.local"},
               {"someone@elsewhere.example", u"someone@elsewhere.example"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::optional<CPageHost> host;
    Open(host);
    TypeRecipient(*host, c.typed);
    host->OnWizBack();  // saves without the folder check
    EXPECT_TRUE(m_prompter->shown.empty());
    EXPECT_EQ(Text(&ITVLoggingOptions::get_MailRecipient), c.saved);
  }
}

// A folder the service account cannot make or write stops Next with one
// box; the options stay as they were.
TEST_F(LoggingPage, ALocationThatCannotBeMadeStopsNext) {
  SetOptions(u"C:\\Logs\\", 7, 0b00100001, u"svc-mail@tarvel.local");
  const std::filesystem::path file = qn::MapWindowsPath(u"C:\\a-file.txt");
  std::filesystem::create_directories(file.parent_path());
  { std::ofstream(file) << "x"; }
  const struct {
    const char* location;
    DWORD error;
  } cases[] = {{"Logs", ERROR_BAD_PATHNAME}, {"C:\\a-file.txt", ERROR_DIRECTORY}, {"Q:\\Logs", ERROR_PATH_NOT_FOUND}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    m_prompter->shown.clear();
    std::optional<CPageHost> host;
    CWizardLoggingPage* page = Open(host);
    host->Type(1034, c.location);
    host->OnWizNext();
    ASSERT_EQ(m_prompter->shown.size(), 1u);
    EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_CHECKING_LOG_LOCATION)), std::u16string::npos);
    EXPECT_NE(m_prompter->shown[0].text.find(QString::asprintf("0x%08x", HRESULT_FROM_WIN32(c.error)).toStdU16String()),
              std::u16string::npos)
        << QString::fromStdU16String(m_prompter->shown[0].text).toStdString();
    EXPECT_EQ(host->GetActivePage(), page);
    EXPECT_EQ(host->Control<QLineEdit>(1034)->text(), c.location) << "what was typed stays";
    EXPECT_EQ(Text(&ITVLoggingOptions::get_Location), u"C:\\Logs\\");
  }
  EXPECT_FALSE(std::filesystem::exists(qn::MapWindowsPath(u"Q:\\"))) << "the machine grew no drive";
}

// One option that cannot be read is reported once; the others are shown,
// and a hidden one that was not read is not written back.
TEST_F(LoggingPage, AnUnreadableHiddenOptionIsReportedOnceAndNotWrittenBack) {
  SetOptions(u"C:\\Logs\\", 7, 0b00100011, u"svc-mail@tarvel.local");
  qn::FailProxyCalls("ITVLoggingOptions", "get_LogWarnings", E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
  std::optional<CPageHost> host;
  Open(host);
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_INIT_DATA)), std::u16string::npos)
      << QString::fromStdU16String(m_prompter->shown[0].text).toStdString();
  EXPECT_EQ(host->Control<QLineEdit>(1034)->text(), "C:\\Logs\\");
  EXPECT_EQ(Boxes(*host), 0b00100001u);
  EXPECT_EQ(RecipientEdit(*host)->text(), "svc-mail@tarvel.local");
  m_prompter->shown.clear();
  host->OnWizNext();
  EXPECT_TRUE(m_prompter->shown.empty());
  EXPECT_EQ(Flags(), 0b00100011u) << "the unread warning option keeps its value";
}

TEST_F(LoggingPage, BrowseTakesTheChosenFolder) {
  SetOptions(u"C:\\Logs\\", 7, 0b00100001, u"svc-mail@tarvel.local");
  std::optional<CPageHost> host;
  Open(host);
  host->Press(1003);
  m_browser->answer = u"D:\\Chosen";
  host->Press(1003);
  ASSERT_EQ(m_browser->asked.size(), 2u);
  EXPECT_EQ(m_browser->asked[0].first, u"Select Folder");
  EXPECT_EQ(m_browser->asked[0].second, 0x51u);
  EXPECT_EQ(host->Control<QLineEdit>(1034)->text(), "D:\\Chosen");
  EXPECT_TRUE(m_prompter->shown.empty());
}

// Every control the administrator can use is reached with Tab, in the
// order of the form; the hidden boxes are skipped.
TEST_F(LoggingPage, TabReachesEveryControlInOrder) {
  SetOptions(u"C:\\Logs\\", 7, 0b00100001, u"svc-mail@tarvel.local");
  std::optional<CPageHost> host;
  Open(host);
  host->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*host));
  host->Control(1034)->setFocus();
  QStringList walked;
  for (int i = 0; i < 10; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << walked.join(' ').toStdString();
    // The picker's own field stands for the picker.
    while (focus && !focus->objectName().startsWith('c')) focus = focus->parentWidget();
    walked << (focus ? focus->objectName() : QStringLiteral("none"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(walked,
            (QStringList{"c1034", "c1003", "c2008", "c1037", "c1018", "c1023", "c1029", "c1020", "c1040", "c1041"}));
  EXPECT_FALSE(host->GetActivePage()->isAncestorOf(QApplication::focusWidget())) << "then on to the wizard's buttons";
}

// The Logging tab of the maintenance sheet: an invalid value holds back OK
// and Apply; Apply proves the folder as the service account and saves, and a
// folder that cannot be made keeps the page modified and OK keeps the sheet
// open on this tab.
TEST_F(LoggingPage, TheSheetsTabAppliesOnlyAFolderThatCanBeMade) {
  SetOptions(u"C:\\Logs\\", 7, 0b00100001, u"svc-mail@tarvel.local");
  const std::filesystem::path file = qn::MapWindowsPath(u"C:\\a-file.txt");
  std::filesystem::create_directories(file.parent_path());
  { std::ofstream(file) << "x"; }
  CMaintenanceSheet sheet;
  sheet.Settings = m_settings.get();
  sheet.Start();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  QCoreApplication::sendPostedEvents();
  // Straight to the tab: a tab shown on the way would apply its own checks too.
  for (int i = 0; i < sheet.GetPageCount(); ++i)
    if (sheet.GetPage(i)->objectName() == "dlg149") sheet.SetActivePage(i);
  QCoreApplication::sendPostedEvents();
  CWizardPage* page = sheet.GetActivePage();
  ASSERT_EQ(page->objectName(), "dlg149");
  EXPECT_EQ(page->GetHelpContextId(), 1012u);
  const auto type = [&](int id, const char* text) {
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("c%1").arg(id));
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QCoreApplication::sendPostedEvents();
  };
  QPushButton* ok = sheet.Button(ID_OK);
  QPushButton* apply = sheet.Button(ID_APPLY_NOW);
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_FALSE(apply->isEnabled());

  type(2008, "0");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(apply->isEnabled());

  type(2008, "9");
  type(1034, "C:\\a-file.txt");
  EXPECT_TRUE(apply->isEnabled());
  apply->click();
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(m_prompter->shown[0].text.find(qn::LoadModuleString(IDS_OP_CHECKING_LOG_LOCATION)), std::u16string::npos);
  EXPECT_TRUE(page->Modified);
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_EQ(Text(&ITVLoggingOptions::get_Location), u"C:\\Logs\\");
  EXPECT_EQ(GetCount(Options(), &ITVLoggingOptions::get_RetentionPeriod), 7);

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_NE(sheet.GetActivePage(), page);
  ok->click();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(sheet.GetActivePage(), page);
  EXPECT_EQ(m_prompter->shown.size(), 2u);

  type(1034, "C:\\Logs\\New\\Deep");
  apply->click();
  EXPECT_EQ(m_prompter->shown.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(qn::MapWindowsPath(u"C:\\Logs\\New\\Deep")));
  EXPECT_EQ(Text(&ITVLoggingOptions::get_Location), u"C:\\Logs\\New\\Deep\\");
  EXPECT_EQ(SavedDword(u"RetentionPeriod", u"Settings\\Logging"), 9);
  EXPECT_FALSE(page->Modified);
  EXPECT_FALSE(apply->isEnabled());
  ok->click();
  EXPECT_FALSE(sheet.isVisible());
}

}  // namespace
