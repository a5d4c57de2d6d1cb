// The whole first-cycle wizard against the real service, walked as a person
// does, once with the mouse (clicks on fields, radios, the tree's check boxes
// and the default button; text typed) and once by the keyboard alone (Tab to
// a control, arrows and Space to choose, Enter for the default button), from
// the Intro page through an analysis pass and a processing pass to the Outro
// and Finish. Each step is rendered into the build's artifacts. Pages the
// walk does not know are passed with the default button as they are, so that
// it goes through whatever pages the chain builds.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include <sys/wait.h>

#include "QnTarvConfigIds.h"
#include "CFirstCycleWizard.h"
#include "CMailboxTree.h"
#include "CMaintenanceSheet.h"
#include "CQnTarvConfigApp.h"
#include "CServiceControlMgr.h"
#include "MachineRoot.h"
#include "MapiTags.h"
#include "OrgDatabase.h"
#include "Screenshots.h"
#include "ServiceFixture.h"
#include "ServiceProcess.h"
#include "UnzipSoleEntry.h"
#include "WideString.h"

namespace {

constexpr int kPassWait = 180000;  // a pass on a slow, sanitized machine
constexpr const char16_t* kLogFolder = u"C:\\Quenmar Tarvel\\Logs\\";
const char* const kBanner = "********************* RUNNING IN ANALYSIS MODE.";

enum class Driver { kMouse, kKeyboard };

// Every attachment of the organisation, by message: its file name and bytes.
using AttachmentBytes = std::map<int64_t, std::map<std::u16string, std::vector<uint8_t>>>;
AttachmentBytes OrganisationAttachments() {
  AttachmentBytes out;
  const auto db = qn::store::OrgDatabase::Open(qn::store::OrgDatabase::DefaultPath());
  std::vector<int64_t> folders;
  std::vector<qn::store::GroupRecord> groups = db->Groups(0);
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const auto& sub : db->Groups(groups[g].id)) groups.push_back(sub);
    for (const auto& server : db->Servers(groups[g].id))
      for (const auto& store : db->Stores(server.id)) {
        if (store.isPublic) folders.push_back(store.rootFolderId);
        for (const auto& mailbox : db->Mailboxes(store.id)) folders.push_back(mailbox.rootFolderId);
      }
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    for (const auto& child : db->ChildFolders(folders[i])) folders.push_back(child.id);
    for (const auto& row : db->ContentsRows(folders[i], {PR_SUBJECT_W}, nullptr))
      for (const auto& record : db->Attachments(row.key)) {
        const auto name = record.props.find(PROP_ID(PR_ATTACH_LONG_FILENAME_W));
        if (name == record.props.end()) continue;
        out[row.key][name->second.AsText()] = db->AttachmentProp(record.id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary();
      }
  }
  return out;
}

// The counts the run pages show beside the lines of the main job's figures
// (analysis, processing).
struct ShownCount {
  int field;
  const char* predicted;
  const char* done;
};
constexpr ShownCount kShownCounts[] = {
    {2007, "messages analysed", "messages analysed"},
    {2006, "attachments analysed", "attachments analysed"},
    {1052, "attachments to zip", "attachments zipped"},
    {1056, "attachments to remove", "attachments removed"},
    {1053, "items to delete", "items deleted"},
    {1058, "Internet headers to remove", "Internet headers removed"},
    {1059, "HTML formatting to remove", "HTML formatting removed"},
    {1055, "errors", "errors"},
};

// The count of a line of the main job's figures after `heading`, or -1.
long long MainJobCount(const std::string& output, const char* heading, const char* line) {
  const size_t section = output.find(heading);
  if (section == std::string::npos) return -1;
  const size_t at = output.find(std::string("  ") + line + "  ", section);
  if (at == std::string::npos) return -1;
  std::string digits;
  for (size_t i = at + std::strlen(line) + 2; i < output.size() && output[i] != '\n'; ++i) {
    if (std::isdigit(static_cast<unsigned char>(output[i])))
      digits += output[i];
    else if (!digits.empty() && output[i] != ',')
      break;
  }
  return digits.empty() ? -1 : std::stoll(digits);
}

class WizardWalk : public ServiceFixture, public ::testing::WithParamInterface<Driver> {
 protected:
  void SetUp() override {
    // Both walks start on a machine where nothing is installed yet, as the
    // setup leaves it: the service account page installs the service and
    // makes its profile.
    m_installService = false;
    ServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(std::system(QN_TARVEL_ADMIN " default-org --messages 3 >/dev/null"), 0);
    // The administrator runs the program; the service gets its own account.
    ASSERT_EQ(std::system(QN_TARVEL_ADMIN
                          " add-mailbox TARVEL-SRV Administrator Administrator --password Admin-Password-1 >/dev/null"),
              0);
    const std::string mailbox =
        std::string(QN_TARVEL_ADMIN " add-mailbox TARVEL-SRV 'Service Mailbox' svc-mail svc-mail@tarvel.local") +
        (m_installService ? " --profile 'Quenmar Tarvel'" : "") + " --password Mail-Password-1 >/dev/null";
    ASSERT_EQ(std::system(mailbox.c_str()), 0);
    KeepOutOfTheRoot(u"Mail-Password-1");
    std::filesystem::create_directories(qn::MapWindowsPath(kLogFolder));
    m_settings->DefragmentationChoice = 2;
  }

  bool ByKeys() const { return GetParam() == Driver::kKeyboard; }
  template <class T = QWidget>
  T* Child(const char* name) const {
    return m_wizard->GetActivePage()->findChild<T*>(QLatin1String(name));
  }
  // The key as the focused control of the wizard gets it.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr && m_wizard->isAncestorOf(focus) ? focus : m_wizard, key, modifiers);
  }
  // Tabs until the focus is on a control the test accepts.
  bool TabTo(const std::function<bool(QWidget*)>& wanted) {
    for (int i = 0; i < 40; ++i) {
      QWidget* focus = QApplication::focusWidget();
      if (focus != nullptr && wanted(focus)) return true;
      Key(Qt::Key_Tab);
    }
    return false;
  }
  // The field reached by Tab or clicked, its text typed over.
  void TypeInto(QLineEdit* field, const char* text) {
    ASSERT_NE(field, nullptr) << text;
    if (ByKeys()) {
      ASSERT_TRUE(TabTo([field](QWidget* w) { return w == field; })) << field->objectName().toStdString();
    } else {
      QTest::mouseClick(field, Qt::LeftButton);
    }
    // Ctrl+A with the control character a keyboard gives it (QTest would
    // send "a", which a digits-only field refuses).
    QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_A, QString(QChar(1)), Qt::ControlModifier);
    Key(Qt::Key_Delete);
    QTest::keyClicks(QApplication::focusWidget(), text);
  }
  // The named radio of a group checked, by arrows or a click.
  void ChooseRadio(const char* name) {
    auto* radio = Child<QRadioButton>(name);
    ASSERT_NE(radio, nullptr) << name;
    if (!ByKeys()) {
      QTest::mouseClick(radio, Qt::LeftButton);
      ASSERT_TRUE(radio->isChecked()) << name;
      return;
    }
    ASSERT_TRUE(TabTo([](QWidget* w) { return qobject_cast<QRadioButton*>(w) != nullptr; })) << name;
    for (int i = 0; i < 6 && !radio->isChecked(); ++i) Key(Qt::Key_Down);
    ASSERT_TRUE(radio->isChecked()) << name << " not reached by the arrows";
  }
  // Checks the tree's top nodes named, by arrows and Space or a click on
  // their check boxes.
  void CheckNodes(std::initializer_list<const char*> names) {
    auto* tree = m_wizard->GetActivePage()->findChild<CMailboxTree*>();
    ASSERT_NE(tree, nullptr);
    if (ByKeys()) {
      ASSERT_TRUE(TabTo([tree](QWidget* w) { return w == tree; }));
    }
    for (const char* name : names) {
      if (!ByKeys()) {
        const QList<QTreeWidgetItem*> found = tree->findItems(QLatin1String(name), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->StateIconCentre(found.front()));
        continue;
      }
      Key(Qt::Key_Home);
      for (int i = 0; i < 60 && tree->currentItem() && tree->currentItem()->text(0) != QLatin1String(name); ++i)
        Key(Qt::Key_Down);
      ASSERT_TRUE(tree->currentItem() && tree->currentItem()->text(0) == QLatin1String(name)) << name;
      Key(Qt::Key_Space);
    }
  }
  // Opens the tree's top node named, by a click on its expander or Right, so
  // that its present subtree is checked with it.
  void ExpandNode(const char* name) {
    auto* tree = m_wizard->GetActivePage()->findChild<CMailboxTree*>();
    ASSERT_NE(tree, nullptr);
    const QList<QTreeWidgetItem*> found = tree->findItems(QLatin1String(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    if (ByKeys()) {
      ASSERT_TRUE(TabTo([tree](QWidget* w) { return w == tree; }));
      Key(Qt::Key_Home);
      for (int i = 0; i < 60 && tree->currentItem() != found.front(); ++i) Key(Qt::Key_Down);
      ASSERT_EQ(tree->currentItem(), found.front()) << name;
      Key(Qt::Key_Right);
    } else {
      const QRect row = tree->visualItemRect(found.front());  // the expander lies left of it
      QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                        QPoint(row.left() - tree->indentation() / 2, row.center().y()));
    }
    ASSERT_TRUE(found.front()->isExpanded()) << name;
    ASSERT_GT(found.front()->childCount(), 0) << name;
  }
  // Enter, or a click on the default button.
  void PressDefault() {
    if (ByKeys()) return Key(Qt::Key_Return);
    for (QPushButton* button : m_wizard->findChildren<QPushButton*>())
      if (button->isDefault() && button->isVisible()) return QTest::mouseClick(button, Qt::LeftButton);
    FAIL() << "no default button";
  }
  // The SMTP options dialog opened from the logging page by Tab and Space, by
  // its mnemonic or by a click, the server typed over, then closed by Escape
  // or Cancel, or confirmed by Enter or OK.
  void SmtpOptions(const char* server, bool confirm, bool mnemonic) {
    bool seen = false;
    QTimer inDialog;
    QObject::connect(&inDialog, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || dialog->objectName() != QLatin1String("dlg176")) return;
      inDialog.stop();
      seen = true;
      QApplication::setActiveWindow(dialog);
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("c1005"));
      if (ByKeys()) {
        QTest::keyClick(dialog, Qt::Key_S, Qt::AltModifier);  // "&Server:"
      } else if (field != nullptr) {
        QTest::mouseClick(field, Qt::LeftButton);
      }
      if (field == nullptr || QApplication::focusWidget() != field) {
        ADD_FAILURE() << "the server field is not reached";
        return dialog->reject();
      }
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(field, server);
      if (ByKeys()) return QTest::keyClick(field, confirm ? Qt::Key_Return : Qt::Key_Escape);
      QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(confirm ? "1" : "2")), Qt::LeftButton);
    });
    inDialog.start(5);
    if (ByKeys() && mnemonic) {
      Key(Qt::Key_P, Qt::AltModifier);  // "O&ptions..."
    } else if (ByKeys()) {
      ASSERT_TRUE(TabTo([](QWidget* w) { return w->objectName() == QLatin1String("c1040"); }));
      Key(Qt::Key_Space);
    } else {
      QTest::mouseClick(Child<QPushButton>("c1040"), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
      const QWidget* modal = QApplication::activeModalWidget();
      return seen && (modal == nullptr || modal->objectName() != QLatin1String("dlg176"));
    }));
    // The offscreen platform leaves no window active when a dialog closes,
    // where a window manager activates its owner again: the test does that.
    QApplication::setActiveWindow(m_wizard);
  }
  std::u16string SmtpServer() {
    CComBSTR server;
    EXPECT_EQ(MailerOptions()->get_Server(&server), S_OK);
    return std::u16string(server.View());
  }
  QString Field(int id) const {
    auto* label = m_wizard->GetActivePage()->findChild<QLabel*>(QStringLiteral("c%1").arg(id));
    return label ? label->text() : QStringLiteral("(none)");
  }
  VARIANT_BOOL Mode(HRESULT (STDMETHODCALLTYPE ITarvelControl::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL value = VARIANT_FALSE;
    EXPECT_EQ((Control()->*get)(&value), S_OK);
    return value;
  }
  void Render(int step) {
    // The wizard keeps the size it opened with.
    if (m_size.isEmpty()) m_size = m_wizard->size();
    EXPECT_EQ(m_wizard->size(), m_size) << step;
    screenshots::Shoot(*m_wizard, QStringLiteral("walk-%1/%2-%3")
                                      .arg(ByKeys() ? "keyboard" : "mouse")
                                      .arg(step, 2, 10, QLatin1Char('0'))
                                      .arg(m_wizard->GetActivePage()->objectName()));
  }
  // A log's text (UTF-16LE) as UTF-8; empty when there is none.
  static std::string LogText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), static_cast<qsizetype>(bytes.size() / 2))
        .toStdString();
  }

  // The organisation's bytes as the administration tool reports them.
  static long long StoreBytes() {
    FILE* pipe = popen(QN_TARVEL_ADMIN " sizes", "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    const size_t total = text.find("Organisation total");
    if (total == std::string::npos) return -1;
    std::istringstream line(text.substr(total + sizeof "Organisation total"));
    long long items = -1, bytes = -1;
    line >> items >> bytes;
    return bytes;
  }

  // The ages of the rules that are on brought down to the main job's, typed
  // over where they are above it.
  void LowerAges(std::initializer_list<int> fields) {
    for (int id : fields) {
      auto* field = Child<QLineEdit>(QStringLiteral("c%1").arg(id).toLatin1().constData());
      ASSERT_NE(field, nullptr) << id;
      if (!field->isEnabled() || field->text().toInt() <= kMainJobAge) continue;
      TypeInto(field, std::to_string(kMainJobAge).c_str());
      ASSERT_EQ(field->text().toInt(), kMainJobAge) << id;
    }
  }
  // A copy of the machine root as it is now, for the main job.
  void CopyRoot() {
    const char* root = std::getenv("TARVEL_ROOT");
    ASSERT_NE(root, nullptr);
    m_copy = std::string(root) + "-main-job";
    std::filesystem::remove_all(m_copy);
    // Its folders and links here; its files by a process of their own. This
    // process has the root's databases open, and closing a descriptor of its
    // own on one of their files would drop SQLite's locks on it: the next
    // program to close the database would then take itself for its last user
    // and delete the write-ahead log this process still writes to. The
    // sockets and pipes of running programs stay.
    std::filesystem::create_directories(m_copy);
    FILE* files = popen(
        ("cd '" + std::string(root) + "' && xargs -0r cp -p --parents -t '" + m_copy.string() + "'").c_str(), "w");
    ASSERT_NE(files, nullptr);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::filesystem::path relative = entry.path().lexically_relative(root);
      std::error_code error;
      if (entry.is_symlink(error))  // the service executable the setup placed
        std::filesystem::copy_symlink(entry.path(), m_copy / relative, error);
      else if (entry.is_directory(error))
        std::filesystem::create_directories(m_copy / relative, error);
      else if (entry.is_regular_file(error))
        std::fwrite(relative.c_str(), 1, relative.native().size() + 1, files);
      EXPECT_FALSE(error) << entry.path() << ": " << error.message();
    }
    ASSERT_EQ(pclose(files), 0);
  }
  // One tarvel-ctl command over the copy, `input` on its standard input; its
  // output through a file (a service its activation starts would hold a pipe
  // open), appended to `report`.
  int CopyCtl(const std::string& arguments, std::string& report, const std::string& input = "") {
    const std::filesystem::path output = m_copy / "tarvel-ctl.txt";
    FILE* pipe = popen(
        ("TARVEL_ROOT='" + m_copy.string() + "' '" QN_TARVEL_CTL "' " + arguments + " >'" + output.string() + "' 2>&1")
            .c_str(),
        "w");
    if (pipe == nullptr) return -1;
    std::fputs(input.c_str(), pipe);
    const int status = pclose(pipe);
    std::ifstream in(output);
    report += "$ tarvel-ctl " + arguments + "\n" +
              std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The main job through the service over the copy, as tools/main-job.sh
  // runs it: the service installed under the account the walk types, its
  // profile, every server with the public folders and the own mailbox, the
  // service's options with every age above the main job's lowered to it, an
  // analysis pass and a processing pass. What tarvel-ctl printed.
  std::string RunMainJob() {
    std::string report;
    EXPECT_EQ(CopyCtl("install --account 'TARVEL\\svc-mail'", report, "Mail-Password-1\n"), 0) << report;
    for (const char* command : {"start", "profile", "select all"}) EXPECT_EQ(CopyCtl(command, report), 0) << report;
    std::string options;
    EXPECT_EQ(CopyCtl("options", options), 0) << options;
    std::string lowered = "'Logging.Location=" + qn::ToUtf8(kLogFolder) + "'";
    for (const char* age : {"Attachments.AttachmentRetention", "Attachments.InternetHeaderRetention",
                            "Attachments.HTMLFormattingRetention", "Retention.SentItems", "Retention.DeletedItems",
                            "Retention.Junk", "Retention.OldAppointments", "Retention.CompletedTasks"}) {
      const size_t at = options.find(std::string("\n") + age + " ");
      EXPECT_NE(at, std::string::npos) << age << "\n" << options;
      if (at != std::string::npos && std::atol(options.c_str() + at + std::strlen(age) + 1) > kMainJobAge)
        lowered += std::string(" ") + age + "=" + std::to_string(kMainJobAge);
    }
    for (const std::string& command : {"option " + lowered, std::string("analyse"), std::string("process")})
      EXPECT_EQ(CopyCtl(command, report), 0) << report;
    CopyCtl("stop", report);
    qn::test::StopService(QN_QNTARV, m_copy);
    return report;
  }
  void TearDown() override {
    ServiceFixture::TearDown();
    if (!m_copy.empty()) std::filesystem::remove_all(m_copy);
  }

  static constexpr int kMainJobAge = 7;  // the age (days) from which the main job takes an item
  CWizard* m_wizard = nullptr;
  QSize m_size;
  std::filesystem::path m_copy;
};

TEST_P(WizardWalk, FromTheIntroToFinish) {
  const long long storeBefore = StoreBytes();
  ASSERT_GT(storeBefore, 0);
  const AttachmentBytes attachmentsBefore = OrganisationAttachments();
  ASSERT_NO_FATAL_FAILURE(CopyRoot());
  CFirstCycleWizard wizard;
  m_wizard = &wizard;
  wizard.Settings = m_settings.get();
  wizard.resize(560, 520);
  wizard.Start();
  QApplication::setActiveWindow(&wizard);

  // What a person does on each page before Enter; the run pages move on by
  // themselves.
  int runs = 0;
  QString analysedItems, zipped;
  std::map<int, QString> shown[2];  // by field: after the analysis, after the processing
  const std::map<QString, std::function<void()>> actions = {
      {"dlg148",
       [&] {
         auto* account = Child("c1012");
         ASSERT_NE(account, nullptr);
         TypeInto(account->findChild<QLineEdit*>(), "Service Mailbox");
         TypeInto(Child<QLineEdit>("c1042"), "Mail-Password-1");
       }},
      {"dlg149",
       [&] {
         TypeInto(Child<QLineEdit>("c1034"), "C:\\Quenmar Tarvel\\Logs\\");
         const std::u16string before = SmtpServer();
         ASSERT_NE(before, u"localhost");
         SmtpOptions("dropped.tarvel.local", false, false);
         EXPECT_EQ(SmtpServer(), before);
         SmtpOptions("localhost", true, true);
         EXPECT_EQ(SmtpServer(), u"localhost");
         // Back to a field: "Options..." had the focus and with it the
         // default, so that Enter or the default button would open it again.
         if (ByKeys()) {
           ASSERT_TRUE(TabTo([](QWidget* w) { return w->objectName() == QLatin1String("c1034"); }));
         } else {
           QTest::mouseClick(Child("c1034"), Qt::LeftButton);
         }
       }},
      {"dlg151", [&] { ChooseRadio("c1030"); }},  // analyse first
      {"dlg138",
       [&] {
         // The public folders are processed only as far as they are listed,
         // so they are opened before they are checked.
         ExpandNode("Public Folders");
         if (HasFatalFailure()) return;
         CheckNodes({"TARVEL-SRV", "Public Folders"});
       }},
      {"dlg144",
       [&] {
         LowerAges({1043, 1067, 1010});
       }},
      {"dlg146",
       [&] {
         LowerAges({1011, 1046, 1047, 1025, 1028});
       }},
      {"dlg156",
       [&] {
         for (const ShownCount& count : kShownCounts) shown[runs - 1][count.field] = Field(count.field);
         if (runs == 1) {
           analysedItems = Field(2007);
           EXPECT_EQ(analysedItems.toULongLong(), Counter(&ITVStatistics::get_MessagesAnalysed));
           ChooseRadio("c1068");  // process
         } else {
           zipped = Field(1052);
           EXPECT_EQ(zipped.toULongLong(), Counter(&ITVStatistics::get_AttachmentsZipped));
         }
       }},
      {"dlg158", [&] { ChooseRadio("c1033"); }},  // never defragment
  };

  std::vector<QString> walked;
  for (int step = 0; step < 30 && wizard.isVisible(); ++step) {
    CWizardPage* page = wizard.GetActivePage();
    ASSERT_NE(page, nullptr);
    const QString name = page->objectName();
    walked.push_back(name);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    Render(step);
    if (name == "dlg154") {
      ++runs;
      ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.GetActivePage() != page; }, kPassWait)) << "run " << runs;
      continue;
    }
    if (const auto action = actions.find(name); action != actions.end()) action->second();
    ASSERT_FALSE(HasFatalFailure()) << name.toStdString();
    PressDefault();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(!wizard.isVisible() || wizard.GetActivePage() != page)
        << name.toStdString() << " kept the wizard: " << m_prompter->shown.size() << " boxes"
        << (m_prompter->shown.empty() ? std::string() : ", the last: " + qn::ToUtf8(m_prompter->shown.back().text));
  }
  ASSERT_FALSE(wizard.isVisible());
  const std::vector<QString> pages = {"dlg136", "dlg148", "dlg149", "dlg151", "dlg138", "dlg144", "dlg146",
                                      "dlg154", "dlg156", "dlg158", "dlg154", "dlg156", "dlg162"};
  EXPECT_EQ(walked, pages);
  // The right granted to the account, the question before processing, then
  // the wizard's closing notice.
  std::vector<UINT> boxes;
  for (const PromptRequest& box : m_prompter->shown) boxes.push_back(box.stringId);
  EXPECT_EQ(boxes, (std::vector<UINT>{IDS_LOGON_RIGHT_GRANTED, IDS_PROCESS_WARNING, IDS_BACKGROUND_NOTICE}));

  EXPECT_EQ(SavedDword(u"WizardComplete", nullptr), -1);
  EXPECT_EQ(Mode(&ITarvelControl::get_ContinuousMode), VARIANT_TRUE);
  EXPECT_EQ(Mode(&ITarvelControl::get_AnalysisMode), VARIANT_FALSE);
  EXPECT_GT(analysedItems.toULongLong(), 0u) << "the analysis counted nothing";
  EXPECT_GT(zipped.toULongLong(), 0u) << "the processing zipped nothing";
  // The main job through the service over a copy of the same organisation
  // with the same rules counts what the pages showed.
  const std::string mainJob = RunMainJob();
  for (const ShownCount& count : kShownCounts) {
    EXPECT_EQ(shown[0][count.field].toLongLong(), MainJobCount(mainJob, "Analysis predicted", count.predicted))
        << count.predicted << "\n"
        << mainJob;
    EXPECT_EQ(shown[1][count.field].toLongLong(), MainJobCount(mainJob, "Processing saved", count.done))
        << count.done << "\n"
        << mainJob;
  }
  // The analysis went to its own log, the processing to the day's.
  const std::filesystem::path folder = qn::MapWindowsPath(kLogFolder);
  const std::string analysis = LogText(folder / "Analysis.txt");
  EXPECT_EQ(analysis.rfind(kBanner, 0), 0u) << analysis.substr(0, 200);
  EXPECT_NE(analysis.find("Zipped attachment"), std::string::npos);
  std::string daily;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != "Analysis.txt") daily += LogText(entry.path());
  EXPECT_NE(daily.find("Zipped attachment"), std::string::npos);
  EXPECT_EQ(daily.find("RUNNING IN ANALYSIS MODE"), std::string::npos);
  // The logging page's folder is the service's.
  CComPtr<ITVLogging> logging;
  ASSERT_EQ(Control()->get_Logging(&logging), S_OK);
  CComPtr<ITVLoggingOptions> options;
  ASSERT_EQ(logging->get_Options(&options), S_OK);
  CComBSTR location;
  ASSERT_EQ(options->get_Location(&location), S_OK);
  EXPECT_EQ(std::u16string(location.View()), kLogFolder);

  // The store lost what the processing zipped and removed, and every
  // attachment that became "<name>.zip" holds the original's bytes.
  EXPECT_LT(StoreBytes(), storeBefore);
  size_t unzipped = 0;
  for (const auto& [message, attachments] : OrganisationAttachments()) {
    const auto before = attachmentsBefore.find(message);
    ASSERT_NE(before, attachmentsBefore.end()) << "message " << message << " was not there before";
    for (const auto& [name, bytes] : attachments) {
      if (!name.ends_with(u".zip")) continue;
      const auto original = before->second.find(name.substr(0, name.size() - 4));
      if (original == before->second.end()) continue;  // an archive the sender attached
      ++unzipped;
      EXPECT_EQ(UnzipSoleEntry(bytes).second, original->second) << "message " << message;
    }
  }
  EXPECT_GT(unzipped, 0u);
  EXPECT_LE(unzipped, zipped.toULongLong());
  // The configuration the pages set is the saved one.
  EXPECT_EQ(SavedDword(u"SelectedForProcessing", u"Settings\\Servers\\TARVEL-SRV"), PSChecked);
  EXPECT_EQ(SavedDword(u"SelectedForProcessing", u"Settings\\Public Folders"), PSChecked);
  EXPECT_EQ(SavedDword(u"ZipAttachments", u"Settings\\Attachment Processor"), -1);
  const auto savedLocation = SavedValue(u"Logging", u"Location");
  ASSERT_TRUE(savedLocation);
  EXPECT_EQ(savedLocation->data, StringData(kLogFolder));
  if (!m_installService) {
    // The service the account page installed runs as the account typed,
    // with the profile the page made for it.
    const CServiceControlMgr manager;
    const CServiceControl service = manager.OpenService(SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    EXPECT_EQ(service.GetServiceAccount(), u"TARVEL\\svc-mail");
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    CComBSTR profile;
    ASSERT_EQ(Control()->get_ProfileName(&profile), S_OK);
    ASSERT_GT(profile.Length(), 0u);
    const auto db = qn::store::OrgDatabase::Open(qn::store::OrgDatabase::DefaultPath());
    EXPECT_TRUE(db->FindProfile(u"TARVEL\\svc-mail", profile.View()).has_value()) << qn::ToUtf8(profile.View());
  }

  // A second start of the program shows the maintenance sheet; by the
  // keyboard its Account and Logging tabs are reached and Escape closes it.
  m_settings.reset();
  m_prompter->shown.clear();
  QStringList tabs;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* sheet = qobject_cast<CWizard*>(QApplication::activeModalWidget());
    if (sheet == nullptr) return;
    closer.stop();
    if (!ByKeys()) return sheet->done(QDialog::Rejected);
    QApplication::setActiveWindow(sheet);
    m_wizard = sheet;
    for (const char* wanted : {"dlg148", "dlg149"}) {
      for (int i = 0; i < sheet->GetPageCount() && sheet->GetActivePage()->objectName() != wanted; ++i) {
        Key(Qt::Key_Tab, Qt::ControlModifier);
        QCoreApplication::sendPostedEvents();
      }
      tabs << sheet->GetActivePage()->objectName();
      screenshots::Shoot(*sheet, QStringLiteral("walk-keyboard/sheet-%1").arg(tabs.back()));
    }
    Key(Qt::Key_Escape);
    if (sheet->isVisible()) {
      ADD_FAILURE() << "Escape kept the sheet";
      sheet->done(QDialog::Rejected);
    }
  });
  closer.start(1);
  EXPECT_EQ(TheApp().InitInstance(), SheetChoice::kMaintenanceSheet);
  EXPECT_TRUE(m_prompter->shown.empty());
  if (ByKeys()) {
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("dlg148"), QStringLiteral("dlg149")}));
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, WizardWalk, ::testing::Values(Driver::kMouse, Driver::kKeyboard),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return info.param == Driver::kMouse ? "ByTheMouse" : "ByTheKeyboardAlone";
                         });

}  // namespace
