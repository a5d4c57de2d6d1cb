// tarvel-ctl as a person runs it, against the service executable in a
// process of its own, over a small organisation in the test's machine root:
// usage errors, a failed step as the tool reports it, the selection and the
// options as they are saved.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "Atl.h"
#include "ImpersonationScope.h"
#include "Registry.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"
#include "TempMachineRoot.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

const auto* const g_root = qn::test::TempMachineRoot::AddGlobal("tarvel-ctl");

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command line to its end; `input` goes to its standard input.
// The output goes through a file, not a pipe: a service that the command's
// activation starts inherits the descriptors and outlives the command.
Outcome RunCommand(const std::string& commandLine, const std::string& input = "") {
  Outcome outcome;
  const std::filesystem::path file = g_root->Path() / "command-output.txt";
  const std::string line = "printf '%s' '" + input + "' | " + commandLine + " >'" + file.string() + "' 2>&1";
  const int status = std::system(line.c_str());
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(file);
  outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return outcome;
}

Outcome Ctl(const std::string& arguments, const std::string& input = "") {
  return RunCommand(std::string("'") + QN_TARVEL_CTL + "' " + arguments, input);
}

// A number or a text of the saved configuration, read as the administrator.
std::string Saved(const std::u16string& key, const char16_t* name) {
  qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
  const std::u16string path = u"Software\\Quenmar Ltd\\Tarvel\\Settings" + (key.empty() ? key : u"\\" + key);
  BYTE data[512] = {};
  DWORD size = sizeof data, type = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
    return "<none>";
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data));
  return qn::ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(data)));
}

bool ServiceRuns() { return qn::test::ServicePid(QN_QNTARV, g_root->Path()) != 0; }

// Nothing is registered yet: a command that needs the service says how to
// install it.
TEST(TarvelCtlUninstalledTest, ACommandThatNeedsTheServiceNamesTheInstallCommand) {
  const Outcome outcome = Ctl("select own on");
  EXPECT_EQ(1, outcome.exitCode) << outcome.output;
  EXPECT_NE(std::string::npos, outcome.output.find("activating the service's control failed: 0x80040154"))
      << outcome.output;
  EXPECT_NE(std::string::npos, outcome.output.find("tarvel-ctl install")) << outcome.output;
}

class TarvelCtlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const std::string admin = std::string("'") + QN_TARVEL_ADMIN + "' ";
    for (const auto& [command, input] : std::initializer_list<std::pair<std::string, std::string>>{
             {admin + "create-org Org 'First Administrative Group' EXCH1", ""},
             {admin + "add-mailbox EXCH1 'Tarvel Service' svc-tarvel --profile 'Quenmar Tarvel'", "Secret-1\\n"},
             {admin + "generate-sample EXCH1 --mailboxes 2 --messages 12 --public-items 4 --seed 7", ""},
             {std::string("'") + QN_TARVEL_CTL + "' install --account 'TARVEL\\svc-tarvel'", "Secret-1\\n"},
             {std::string("'") + QN_TARVEL_CTL + "' profile", ""}}) {
      const Outcome outcome = RunCommand(command, input);
      ASSERT_EQ(0, outcome.exitCode) << command << "\n" << outcome.output;
    }
  }
  static void TearDownTestSuite() {
    Ctl("stop");
    CoUninitialize();
  }
};

// Each line is refused with the usage and exit 2 before anything is asked
// of the service.
TEST_F(TarvelCtlTest, BadCommandLinesAreUsageErrors) {
  ASSERT_EQ(0, Ctl("stop").exitCode);
  const char* const lines[] = {
      "",
      "frobnicate",
      "status now",
      "select",
      "select everything",
      "select server EXCH1 sideways",
      "select mailbox",
      "select public maybe",
      "option",
      "option ZipAttachments",
      "option No.Such=1",
      "option Attachments.ZipAttachments=perhaps",
      "option Attachments.AttachmentRetention=12days",
      "option Mailer.Port=70000",
      "option Attachments.ZipAttachments=on Retention.Junk=x",
      "install --password Secret-1",
      "install --account 'TARVEL\\svc-tarvel' --password=Secret-1",
      "install --account nodomain",
      "install --account",
  };
  for (const char* line : lines) {
    const Outcome outcome = Ctl(line);
    EXPECT_EQ(2, outcome.exitCode) << line << "\n" << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("usage: tarvel-ctl")) << line;
  }
  EXPECT_FALSE(ServiceRuns());
}

// A name the organisation lacks: the step, the HRESULT and the system's text,
// exit 1, and nothing saved.
TEST_F(TarvelCtlTest, AFailedStepIsReportedWithItsCodeAndTextAndChangesNothing) {
  const struct {
    const char* line;
    const char* input;
    const char* expected;
  } cases[] = {
      {"select server EXCH9 checked", "",
       "selecting server EXCH9 failed: 0x80070490 Element not found.\nthe organisation has no server \"EXCH9\"; "
       "nothing was changed"},
      {"select mailbox 'Nobody Here' unchecked", "", "failed: 0x80070490 Element not found."},
      {"install --account 'TARVEL\\svc-tarvel'", "wrong\\n",
       "checking the password of TARVEL\\svc-tarvel failed: 0x8007052E"},
  };
  for (const auto& [line, input, expected] : cases) {
    const Outcome outcome = Ctl(line, input);
    EXPECT_EQ(1, outcome.exitCode) << line << "\n" << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find(expected)) << line << "\n" << outcome.output;
  }
  EXPECT_EQ("<none>", Saved(u"Servers\\EXCH9", u"SelectedForProcessing"));
}

TEST_F(TarvelCtlTest, TheSelectionTheOptionsAndTheProfileAreSavedByTheService) {
  for (const char* line : {"select all", "select mailbox 'sample user 001' partial", "select public off",
                           "option Attachments.ZipAttachments=on Attachments.AttachmentRetention=1 "
                           "Housekeeping.RemoveJunkEmail=yes Logging.MailRecipient=admin@example.com",
                           "profile"}) {
    const Outcome outcome = Ctl(line);
    EXPECT_EQ(0, outcome.exitCode) << line << "\n" << outcome.output;
  }
  const Outcome status = Ctl("status");
  EXPECT_EQ(0, status.exitCode) << status.output;
  EXPECT_NE(std::string::npos, status.output.find("Active: no  AnalysisMode: no")) << status.output;
  const Outcome stop = Ctl("stop");
  ASSERT_EQ(0, stop.exitCode) << stop.output;
  EXPECT_NE(std::string::npos, Ctl("status").output.find("Service QnTarv: STOPPED, exit code 0"));
  const struct {
    std::u16string key;
    const char16_t* name;
    std::string value;
  } expected[] = {
      {u"Servers\\EXCH1", u"SelectedForProcessing", "2"},
      {u"Mailboxes\\Sample User 001", u"SelectedForProcessing", "1"},  // the organisation's spelling
      {u"Mailboxes\\Sample User 001", u"Server", "EXCH1"},
      {u"Mailboxes", u"ProcessMyMailbox", "4294967295"},
      {u"Attachment Processor", u"ZipAttachments", "4294967295"},
      {u"Attachment Processor", u"AttachmentRetention", "1"},
      {u"Best Practises", u"RemoveJunkEmail", "4294967295"},
      {u"Logging", u"MailRecipient", "admin@example.com"},
  };
  for (const auto& [key, name, value] : expected) EXPECT_EQ(value, Saved(key, name)) << qn::ToUtf8(key);
  EXPECT_EQ(0u, Saved(u"", u"ProfileName").rfind("Quenmar TV {", 0)) << Saved(u"", u"ProfileName");
}

// A row of the figures: its count (none for the total) and its bytes
// ("  items deleted   3   1,234 bytes").
std::pair<long long, long long> Row(const std::string& output, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(label + R"(\s+(?:([0-9,]+)\s+)?([0-9,]+) bytes)"))) return {-1, -1};
  const auto number = [](std::string digits) {
    std::erase(digits, ',');
    return digits.empty() ? -1 : std::stoll(digits);
  };
  return {number(match[1]), number(match[2])};
}

// One analysis and one processing pass through the service: processing does
// what the analysis predicted, the analysis log is written, and a second
// processing pass finds nothing left.
TEST_F(TarvelCtlTest, ProcessingDoesWhatTheAnalysisPredicted) {
  std::filesystem::create_directories(g_root->Path() / "drive_c" / "Tarvel Logs");
  for (const char* line : {"select all",
                           "option 'Logging.Location=C:\\Tarvel Logs\\' Attachments.ZipAttachments=on "
                           "Attachments.AttachmentRetention=7 Attachments.DeleteInternetHeaders=on "
                           "Attachments.InternetHeaderRetention=7 Housekeeping.RemoveDeletedItems=on "
                           "Retention.DeletedItems=7"}) {
    const Outcome outcome = Ctl(line);
    ASSERT_EQ(0, outcome.exitCode) << line << "\n" << outcome.output;
  }
  const Outcome analysis = Ctl("analyse");
  ASSERT_EQ(0, analysis.exitCode) << analysis.output;
  const Outcome processing = Ctl("process");
  ASSERT_EQ(0, processing.exitCode) << processing.output;
  const std::pair<const char*, const char*> rows[] = {
      {"attachments to zip", "attachments zipped"},
      {"items to delete", "items deleted"},
      {"Internet headers to remove", "Internet headers removed"},
  };
  for (const auto& [predicted, done] : rows) {
    EXPECT_GT(Row(analysis.output, predicted).first, 0) << analysis.output;
    EXPECT_EQ(Row(analysis.output, predicted).first, Row(processing.output, done).first) << processing.output;
  }
  EXPECT_EQ(Row(analysis.output, "attachments to zip").second, Row(processing.output, "attachments zipped").second);
  EXPECT_NE(std::string::npos, processing.output.find("Processing: ")) << "a progress line";
  EXPECT_TRUE(std::filesystem::file_size(g_root->Path() / "drive_c" / "Tarvel Logs" / "Analysis.txt") > 0);

  const Outcome again = Ctl("process");
  ASSERT_EQ(0, again.exitCode) << again.output;
  EXPECT_EQ(0, Row(again.output, "total saved").second) << again.output;
  EXPECT_NE(std::string::npos, Ctl("status").output.find("Active: no")) << "switched off after the pass";
}

// A continuous run is resumed when the service starts again, and switching
// it on once more while it runs leaves it running.
TEST_F(TarvelCtlTest, AContinuousRunIsResumedAtTheNextStart) {
  for (const char* line : {"select all", "continuous on", "stop", "start", "continuous on"}) {
    const Outcome outcome = Ctl(line);
    ASSERT_EQ(0, outcome.exitCode) << line << "\n" << outcome.output;
  }
  EXPECT_NE(std::string::npos, Ctl("status").output.find("Active: yes  AnalysisMode: no  ContinuousMode: yes"));
  ASSERT_EQ(0, Ctl("continuous off").exitCode);
  EXPECT_NE(std::string::npos, Ctl("status").output.find("Active: no"));
}

}  // namespace
