// tarvel-ctl as a person runs it, against the service executable in a
// process of its own, over a small organisation in the test's machine root:
// usage errors, a failed step as the tool reports it, the selection and the
// options as they are saved.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Atl.h"
#include "CtlCommand.h"
#include "ImpersonationScope.h"
#include "LastError.h"
#include "OrgDatabase.h"
#include "Registry.h"
#include "ScHandle.h"
#include "ServerRegistration.h"
#include "ServiceManager.h"
#include "ServiceProcess.h"
#include "sqlite/Database.h"
#include "TempMachineRoot.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("tarvel-ctl");

using qn::test::Outcome;
using qn::test::SetProductDword;

Outcome RunCommand(const std::string& commandLine, const std::string& input = "") {
  return qn::test::RunCommand(kRoot->Path(), commandLine, input);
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

// Writes a number of the saved configuration as the administrator, as a
// registry editor would.
void SetSaved(const std::u16string& key, const char16_t* name, DWORD value) {
  qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
  HKEY handle = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, (u"Software\\Quenmar Ltd\\Tarvel\\Settings\\" + key).c_str(), 0,
                          KEY_SET_VALUE, &handle));
  EXPECT_EQ(ERROR_SUCCESS,
            RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
  RegCloseKey(handle);
}

// The count of a figure that has no bytes ("  errors   7"); -1 when missing.
long long CountRow(const std::string& output, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("\n  " + label + R"( +([0-9,]+)\n)"))) return -1;
  std::string digits = match[1];
  std::erase(digits, ',');
  return std::stoll(digits);
}

bool ServiceRuns() { return qn::test::ServicePid(QN_QNTARV, kRoot->Path()) != 0; }

// The data of a REG_BINARY value of the saved configuration, read as the
// administrator; empty when there is none.
std::vector<BYTE> SavedBytes(const std::u16string& key, const char16_t* name) {
  qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
  std::vector<BYTE> data(4096);
  DWORD size = static_cast<DWORD>(data.size());
  if (RegGetValueW(HKEY_LOCAL_MACHINE, (u"Software\\Quenmar Ltd\\Tarvel\\Settings\\" + key).c_str(), name,
                   RRF_RT_REG_BINARY, nullptr, data.data(), &size) != ERROR_SUCCESS)
    return {};
  data.resize(size);
  return data;
}

// The account the service manager starts the service under.
std::u16string ServiceAccount() {
  const qn::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const qn::ScHandle service(manager ? OpenServiceW(manager.Get(), u"QnTarv", SERVICE_QUERY_CONFIG) : nullptr);
  DWORD needed = 0;
  if (!service || QueryServiceConfigW(service.Get(), nullptr, 0, &needed) || needed == 0) return u"<none>";
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.Get(), config, needed, &needed)) return u"<none>";
  return config->lpServiceStartName;
}

// "Activated" of the product key, read as the administrator; 1234 when there
// is none.
DWORD Activated() {
  qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
  DWORD value = 1234, size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel", u"Activated", RRF_RT_REG_DWORD, nullptr, &value,
               &size);
  return value;
}

// The nice value of every thread of a process, from /proc/<pid>/task.
std::vector<int> ThreadNiceValues(pid_t pid) {
  std::vector<int> values;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    // After the name: the state is the third field, the nice value the 19th.
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    values.push_back(std::stoi(field));
  }
  return values;
}

// Nothing is registered yet: a command that needs the service says how to
// install it.
TEST(TarvelCtlUninstalledTest, ACommandThatNeedsTheServiceNamesTheInstallCommand) {
  const Outcome outcome = Ctl("select own on");
  EXPECT_EQ(1, outcome.exitCode) << outcome.output;
  EXPECT_NE(std::string::npos, outcome.output.find("activating the service's control failed: 0x80040154"))
      << outcome.output;
  EXPECT_NE(std::string::npos, outcome.output.find("tarvel-ctl install")) << outcome.output;
}

// Status tells of a service that is not there without trying to reach it;
// an install under an account with nothing on standard input has no password.
TEST(TarvelCtlUninstalledTest, StatusAndAnInstallWithoutAPasswordSayWhatIsMissing) {
  const Outcome status = Ctl("status");
  EXPECT_EQ(0, status.exitCode) << status.output;
  EXPECT_NE(std::string::npos, status.output.find("Service QnTarv: not installed")) << status.output;
  EXPECT_EQ(std::string::npos, status.output.find("activating")) << status.output;

  const Outcome install = Ctl("install --account 'TARVEL\\svc-tarvel' </dev/null");
  EXPECT_EQ(1, install.exitCode) << install.output;
  EXPECT_NE(std::string::npos, install.output.find("no password given")) << install.output;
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
      "option Attachments.AttachmentRetention=99999999999",
      "option Attachments.CompressionLevel=10",
      "option Logging.Location=",
      "option Logging.RetentionPeriod=0",
      "option Mailer.Timeout=5",
      "option Mailer.AuthenticationMethod=kerberos",
      "option Mailer.Password=Secret-1",
      "option Mailer.Password=-",  // nothing on standard input
      "install --password Secret-1",
      "install --account 'TARVEL\\svc-tarvel' --password=Secret-1",
      "install --account nodomain",
      "install --account",
      "continuous",
      "continuous off --take-over",
      "continuous on --take-over now",
      // A number is digits alone: a blank or a sign is refused wherever it stands.
      "option 'Attachments.CompressionLevel= 7'",
      "option 'Attachments.CompressionLevel=7 '",
      "option Attachments.CompressionLevel=+5",
      "option Mailer.Port=+25",
  };
  for (const char* line : lines) {
    const Outcome outcome = Ctl(line);
    EXPECT_EQ(2, outcome.exitCode) << line << "\n" << outcome.output;
    // The refusal's one line, then where the usage is: never the whole usage.
    EXPECT_TRUE(std::regex_match(outcome.output, std::regex("tarvel-ctl: [^\n]+\nsee tarvel-ctl help\n")))
        << line << "\n"
        << outcome.output;
  }
  EXPECT_FALSE(ServiceRuns());
}

// A value out of its option's range is refused with the option's name and
// range, and nothing of the command is written, also the good values before
// it.
TEST_F(TarvelCtlTest, AValueOutOfRangeIsRefusedByNameAndNothingIsWritten) {
  ASSERT_EQ(0, Ctl("option Attachments.AttachmentRetention=30 Attachments.ZipAttachments=on").exitCode);
  const struct {
    const char* values;
    const char* refusal;
  } cases[] = {
      {"Attachments.ZipAttachments=off Attachments.AttachmentRetention=99999999999",
       "Attachments.AttachmentRetention: \"99999999999\" is not a whole number from 0 to 9999"},
      {"Attachments.ZipAttachments=off Attachments.AttachmentRetention=abc",
       "Attachments.AttachmentRetention: \"abc\" is not a whole number from 0 to 9999"},
      {"Attachments.ZipAttachments=off Attachments.AttachmentRetention=-1",
       "Attachments.AttachmentRetention: \"-1\" is not a whole number from 0 to 9999"},
      {"Attachments.ZipAttachments=off Mailer.Port=65536",
       "Mailer.Port: \"65536\" is not a whole number from 1 to 65535"},
      {"Attachments.ZipAttachments=off Logging.Location=", "Logging.Location: \"\" is not a text that is not empty"},
  };
  for (const auto& [values, refusal] : cases) {
    const Outcome outcome = Ctl(std::string("option ") + values);
    EXPECT_EQ(2, outcome.exitCode) << values << "\n" << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find(refusal)) << values << "\n" << outcome.output;
  }
  EXPECT_EQ("30", Saved(u"Attachment Processor", u"AttachmentRetention"));
  EXPECT_EQ("4294967295", Saved(u"Attachment Processor", u"ZipAttachments"));
}

// `options` lists every option with its current value, the password never;
// `option` sets the estimate switch and the mailer's authentication, with the
// password from standard input only.
TEST_F(TarvelCtlTest, OptionsListsEveryOptionAndThePasswordComesFromStandardInput) {
  const Outcome set =
      Ctl("option Attachments.EstimateZipSaving=on Mailer.AuthenticationMethod=credentials Mailer.User=mailer "
          "Mailer.Password=- Mailer.Timeout=120 Attachments.LargeAttachmentThreshold=750",
          "Pass-word-9\\n");
  ASSERT_EQ(0, set.exitCode) << set.output;
  EXPECT_EQ("4294967295", Saved(u"Attachment Processor", u"EstimateZipSaving"));
  EXPECT_EQ("2", Saved(u"Logging\\Mailer", u"AuthenticationMethod"));
  EXPECT_EQ("120", Saved(u"Logging\\Mailer", u"Timeout"));
  EXPECT_EQ("mailer", Saved(u"Logging\\Mailer", u"User"));

  const Outcome listed = Ctl("options");
  ASSERT_EQ(0, listed.exitCode) << listed.output;
  // Each line: the name, then its value in a column of its own.
  std::map<std::string, std::string> values;
  std::set<size_t> columns;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t gap = line.find("  "), column = line.find_first_not_of(' ', gap);
    ASSERT_NE(std::string::npos, column) << line;
    values[line.substr(0, gap)] = line.substr(column);
    columns.insert(column);
  }
  EXPECT_EQ(1u, columns.size()) << listed.output;
  EXPECT_EQ(40u, values.size()) << listed.output;
  const std::pair<const char*, const char*> expected[] = {
      {"Control.Volatile", "off"},
      {"Attachments.EstimateZipSaving", "on"},
      {"Attachments.LargeAttachmentThreshold", "750"},
      {"Mailer.AuthenticationMethod", "credentials"},
      {"Mailer.User", "\"mailer\""},
      {"Mailer.Password", "(never shown)"},
      {"Mailer.Timeout", "120"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(value, values[name]) << name;
  EXPECT_EQ(std::string::npos, listed.output.find("Pass-word-9"));
}

// A saved switch that is neither on nor off, or a saved number out of the
// range its option takes, keeps the service from starting; the event log and
// the client name the value, what it holds and what it should hold.
TEST_F(TarvelCtlTest, ABadSavedValueIsNamedWhereTheStartFails) {
  ASSERT_EQ(0, Ctl("option Attachments.ZipAttachments=on").exitCode);
  ASSERT_EQ(0, Ctl("stop").exitCode);
  const struct {
    const char16_t* key;
    const char16_t* name;
    DWORD bad;
    DWORD good;
    const char* named;
  } cases[] = {
      {u"Attachment Processor", u"ZipAttachments", 1, 0xFFFFFFFF,
       "Attachment Processor\\ZipAttachments is 0x00000001 (1); a switch is 0x00000000 (off) or 0xFFFFFFFF (on)"},
      {u"Attachment Processor", u"CompressionLevel", 99, 5,
       "Attachment Processor\\CompressionLevel is 0x00000063 (99); it is a whole number from 1 to 9"},
      {u"Attachment Processor", u"AttachmentRetention", 99999999, 30,
       "Attachment Processor\\AttachmentRetention is 0x05F5E0FF (99999999); it is a whole number from 0 to 9999"},
      {u"Attachment Processor", u"LargeAttachmentThreshold", 0xFFFFFFFF, 500,
       "Attachment Processor\\LargeAttachmentThreshold is 0xFFFFFFFF (-1); it is a whole number from 0 to 9999"},
      // Not cut to the port's 16 bits (which would make it 25).
      {u"Logging\\Mailer", u"Port", 0x10019, 25,
       "Logging\\Mailer\\Port is 0x00010019 (65561); it is a whole number from 1 to 65535"},
      {u"Logging", u"RetentionPeriod", 0, 30,
       "Logging\\RetentionPeriod is 0x00000000 (0); it is a whole number from 1 to 999"},
  };
  for (const auto& [key, name, bad, good, named] : cases) {
    SetSaved(key, name, bad);
    const std::string path = std::string("HKEY_LOCAL_MACHINE\\Software\\Quenmar Ltd\\Tarvel\\Settings\\") + named;
    const Outcome start = Ctl("start");
    EXPECT_EQ(1, start.exitCode) << start.output;
    EXPECT_NE(std::string::npos, start.output.find(path)) << start.output;
    // Its last line says what failed; the events that tell why come before.
    const size_t lastLine = start.output.rfind('\n', start.output.size() - 2) + 1;
    EXPECT_EQ(lastLine, start.output.find("tarvel-ctl: starting the service failed: 0x80070057")) << start.output;
    const Outcome status = Ctl("status");
    EXPECT_NE(std::string::npos, status.output.find(path)) << status.output;
    SetSaved(key, name, good);
  }
  ASSERT_EQ(0, Ctl("start").exitCode);
}

// A mailbox folder is left out, with its subfolders or without them, and
// taken back, as the mailbox's saved exclusions show.
TEST_F(TarvelCtlTest, AMailboxFolderIsExcludedAndTakenBack) {
  ASSERT_EQ(0, Ctl("select mailbox 'sample user 001' checked").exitCode);
  const std::u16string listed = u"Mailboxes\\Sample User 001\\Excluded Folders\\Folder1";
  const struct {
    const char* line;
    std::string status;
  } cases[] = {
      {"select folder 'sample user 001' inbox unchecked", "0"},
      {"select folder 'sample user 001' Inbox partial", "1"},
      {"select folder 'sample user 001' Inbox checked", "<none>"},
  };
  for (const auto& [line, status] : cases) {
    const Outcome outcome = Ctl(line);
    ASSERT_EQ(0, outcome.exitCode) << line << "\n" << outcome.output;
    EXPECT_EQ(status, Saved(listed, u"SelectedForProcessing")) << line;
    if (status != "<none>") {
      EXPECT_EQ("Inbox", Saved(listed, u"DisplayName")) << line;
    }
  }
  const Outcome missing = Ctl("select folder 'sample user 001' 'No Such Folder' unchecked");
  EXPECT_EQ(1, missing.exitCode) << missing.output;
  EXPECT_NE(std::string::npos, missing.output.find("the mailbox has no folder \"No Such Folder\"")) << missing.output;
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
      {"select folder Nobody Inbox checked", "", "the organisation has no mailbox \"Nobody\"; nothing was changed"},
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

using qn::test::FigureRow;

// One analysis and one processing pass through the service: processing does
// what the analysis predicted, the analysis log is written, and a second
// processing pass finds nothing left.
TEST_F(TarvelCtlTest, ProcessingDoesWhatTheAnalysisPredicted) {
  std::filesystem::create_directories(kRoot->Path() / "drive_c" / "Tarvel Logs");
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
    EXPECT_GT(FigureRow(analysis.output, predicted).first, 0) << analysis.output;
    EXPECT_EQ(FigureRow(analysis.output, predicted).first, FigureRow(processing.output, done).first)
        << processing.output;
  }
  EXPECT_EQ(FigureRow(analysis.output, "attachments to zip").second,
            FigureRow(processing.output, "attachments zipped").second);
  EXPECT_NE(std::string::npos, processing.output.find("Processing: ")) << "a progress line";
  EXPECT_TRUE(std::filesystem::file_size(kRoot->Path() / "drive_c" / "Tarvel Logs" / "Analysis.txt") > 0);
  // The headers' figures differ by design, and processing says why.
  ASSERT_NE(FigureRow(analysis.output, "Internet headers to remove"),
            FigureRow(processing.output, "Internet headers removed"));
  EXPECT_NE(std::string::npos, processing.output.find("Predicted and saved differ by design (Internet headers"))
      << processing.output;
  // This computer is none of the organisation's servers, so it has no store
  // to defragment: a problem, not a success.
  const Outcome defragmented = Ctl("defragment");
  EXPECT_EQ(1, defragmented.exitCode) << defragmented.output;
  EXPECT_NE(std::string::npos, defragmented.output.find("the defragmentation reported a problem"))
      << defragmented.output;

  const Outcome again = Ctl("process");
  ASSERT_EQ(0, again.exitCode) << again.output;
  EXPECT_EQ(0, FigureRow(again.output, "total saved").second) << again.output;
  EXPECT_NE(std::string::npos, Ctl("status").output.find("Active: no")) << "switched off after the pass";
}

// kill -9 of the service while `defragment` is in the middle of the stores:
// the defragmentation's report never reaches the daily log, and tarvel-ctl
// says so rather than that the stores are defragmented. A mailbox's database
// held in a write transaction keeps the defragmentation waiting meanwhile.
// In a machine root of its own, whose organisation has this computer as its
// server, so that there are stores to defragment.
TEST_F(TarvelCtlTest, ADefragmentationThatLosesTheServiceIsNotReportedDone) {
  const std::filesystem::path root = kRoot->Path() / "defragmented";
  std::filesystem::create_directories(root);
  const std::string inRoot = "env TARVEL_ROOT='" + root.string() + "' ";
  const std::string admin = inRoot + "'" + QN_TARVEL_ADMIN + "' ", ctl = inRoot + "'" + QN_TARVEL_CTL + "' ";
  // A service of this root that a command started again is stopped with the
  // test, also when an assertion ends it early.
  struct StopAtTheEnd {
    const std::string& ctl;
    ~StopAtTheEnd() { RunCommand(ctl + "stop"); }
  } stopAtTheEnd{ctl};
  for (const auto& [command, input] : std::initializer_list<std::pair<std::string, std::string>>{
           {admin + "default-org --messages 2", ""},
           {admin + "add-mailbox TARVEL-SRV 'Tarvel Service' svc-tarvel --profile 'Quenmar Tarvel'", "Secret-1\\n"},
           {ctl + "install --account 'TARVEL\\svc-tarvel'", "Secret-1\\n"},
           {ctl + "profile", ""},
           {ctl + "option 'Logging.Location=C:\\Tarvel Logs\\'", ""}}) {
    const Outcome outcome = RunCommand(command, input);
    ASSERT_EQ(0, outcome.exitCode) << command << "\n" << outcome.output;
  }
  const Outcome whole = RunCommand(ctl + "defragment");
  ASSERT_EQ(0, whole.exitCode) << whole.output;
  ASSERT_NE(std::string::npos, whole.output.find("The stores are defragmented")) << whole.output;

  std::filesystem::path mailbox;
  for (const auto& entry : std::filesystem::directory_iterator(root))
    if (entry.path().extension() == ".db" && entry.path().filename().string().find("-mailbox-") != std::string::npos)
      mailbox = entry.path();
  ASSERT_FALSE(mailbox.empty());
  std::optional<qn::sqlite::Database> held = qn::sqlite::Database::Open(
      mailbox, {.raise = [](const qn::sqlite::Failure& failure) { throw std::runtime_error(failure.message); },
                .journal = qn::sqlite::Journal::Wal,
                .busyTimeout = std::chrono::seconds(5)});
  held->Exec("BEGIN IMMEDIATE");
  const pid_t service = qn::test::ServicePid(QN_QNTARV, root);
  ASSERT_NE(0, service);
  // The daily log's lines before the stores are compacted, so far.
  const auto taken = [&] {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "drive_c", error)) {
      if (entry.path().extension() != ".txt") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::u16string text(bytes.size() / 2, u'\0');
      std::memcpy(text.data(), bytes.data(), text.size() * 2);
      const std::u16string_view line = u"is taken offline for defragmentation.";
      for (size_t at = text.find(line); at != std::u16string::npos; at = text.find(line, at + 1)) ++count;
    }
    return count;
  };
  const size_t before = taken();
  ASSERT_LT(0u, before);
  qn::test::BackgroundCommand defragment(root / "defragment.txt", ctl + "defragment");
  EXPECT_TRUE(qn::test::Eventually([&] { return taken() > before; }, std::chrono::seconds(60))) << defragment.Output();
  ASSERT_EQ(0, kill(service, SIGKILL));
  EXPECT_TRUE(
      qn::test::Eventually([&] { return qn::test::ServicePid(QN_QNTARV, root) == 0; }, std::chrono::seconds(60)));
  held->Exec("COMMIT");
  held.reset();
  const Outcome cut = defragment.Wait();
  EXPECT_EQ(1, cut.exitCode) << cut.output;
  EXPECT_EQ(std::string::npos, cut.output.find("The stores are defragmented")) << cut.output;
  EXPECT_NE(std::string::npos, cut.output.find("the service was lost during the defragmentation")) << cut.output;
}

// A log folder is checked as the logging page checks it, before anything is
// set: a missing one is made, one that cannot be is refused with nothing of
// the command set.
TEST_F(TarvelCtlTest, ALogFolderIsMadeOrRefusedBeforeAnythingIsSet) {
  const std::filesystem::path drive = kRoot->Path() / "drive_c";
  std::filesystem::create_directories(drive / "Tarvel Logs");
  std::ofstream(drive / "Tarvel Logs" / "blocker") << "a file where the log folder should be";
  ASSERT_EQ(0, Ctl("option 'Logging.Location=C:\\Tarvel Logs\\' Attachments.AttachmentRetention=30").exitCode);
  const Outcome refused =
      Ctl("option Attachments.AttachmentRetention=31 'Logging.Location=C:\\Tarvel Logs\\blocker\\Logs\\'");
  EXPECT_EQ(1, refused.exitCode) << refused.output;
  EXPECT_NE(std::string::npos,
            refused.output.find("checking the log folder C:\\Tarvel Logs\\blocker\\Logs\\ for read/write access "
                                "failed: 0x"))
      << refused.output;
  EXPECT_EQ("C:\\Tarvel Logs\\", Saved(u"Logging", u"Location"));
  EXPECT_EQ("30", Saved(u"Attachment Processor", u"AttachmentRetention"));

  const Outcome made = Ctl("option 'Logging.Location=C:\\New Logs\\Tarvel\\'");
  EXPECT_EQ(0, made.exitCode) << made.output;
  EXPECT_TRUE(std::filesystem::is_directory(drive / "New Logs" / "Tarvel"));
  for (const auto& entry : std::filesystem::directory_iterator(drive / "New Logs" / "Tarvel"))
    EXPECT_NE(0u, entry.path().filename().string().rfind("KVR", 0)) << "the test file is gone: " << entry.path();
  EXPECT_EQ("C:\\New Logs\\Tarvel\\", Saved(u"Logging", u"Location"));
  ASSERT_EQ(0, Ctl("option 'Logging.Location=C:\\Tarvel Logs\\'").exitCode);
}

// A mailbox whose database file is gone is an error of that mailbox, named
// in the pass's log, and no empty file is made in its place.
TEST_F(TarvelCtlTest, AMailboxWhoseFileIsGoneIsAnErrorAndIsNotMadeAnew) {
  const std::filesystem::path logs = kRoot->Path() / "drive_c" / "Tarvel Logs";
  std::filesystem::create_directories(logs);
  ASSERT_EQ(0, Ctl("select all").exitCode);
  ASSERT_EQ(0, Ctl("option 'Logging.Location=C:\\Tarvel Logs\\'").exitCode);
  ASSERT_EQ(0, Ctl("stop").exitCode);  // no connection of the service holds the file
  std::filesystem::path file;
  {
    const auto db = qn::store::OrgDatabase::Open(qn::store::OrgDatabase::DefaultPath());
    const auto mailbox = db->FindMailbox(db->FindServer(u"EXCH1")->id, u"Sample User 002", u"");
    ASSERT_TRUE(mailbox);
    const std::string number = "-mailbox-" + std::to_string(mailbox->id) + ".";
    for (const std::filesystem::path& each : db->Files())
      if (each.filename().string().find(number) != std::string::npos) file = each;
  }
  ASSERT_FALSE(file.empty());
  const std::vector<std::string> parts = {"", "-wal", "-shm"};
  std::error_code ignored;
  for (const std::string& part : parts)
    std::filesystem::rename(file.string() + part, file.string() + part + ".aside", ignored);

  const Outcome analysis = Ctl("analyse");
  std::smatch errors;
  ASSERT_TRUE(std::regex_search(analysis.output, errors, std::regex(R"(errors\s+([0-9]+))"))) << analysis.output;
  EXPECT_LE(1, std::stoi(errors[1])) << analysis.output;
  EXPECT_FALSE(std::filesystem::exists(file));
  // The log's error row names the mailbox, the step and the code.
  std::ifstream log(logs / "Analysis.txt", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::u16string wide(bytes.size() / 2, u'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  const std::string text = qn::ToUtf8(wide);
  EXPECT_TRUE(
      std::regex_search(text, std::regex("ERROR:[^\r\n]*sample user 002,\tOpening mailbox\r\n(.*\r\n)*Error "
                                         "Code:\t0x80040600\r\nDescription:\tThe MAPI message store is corrupt.",
                                         std::regex::icase)))
      << text;

  ASSERT_EQ(0, Ctl("stop").exitCode);
  for (const std::string& part : parts)
    std::filesystem::rename(file.string() + part + ".aside", file.string() + part, ignored);
}

// The service says whether it wrote a pass's log, as its writer tells it:
// one it could not write is an error of the pass, with its error row, an
// event-log line, exit code 3 and a last line that names the log, after the
// pass's figures. An earlier log that stays in place does not count.
TEST_F(TarvelCtlTest, ALogThatCannotBeWrittenIsAnErrorOfThePass) {
  const std::filesystem::path drive = kRoot->Path() / "drive_c";
  ASSERT_EQ(0, Ctl("select all").exitCode);
  const struct {
    const char* folder;  // the log folder, below drive_c
    const char* command;
    // made a folder where the log file should be ("full": a read-only file
    // on a full disk, which stays), or empty
    const char* blocked;
    bool removed;  // the folder removed while the service is stopped
    const char* says;
    const char* figures;
  } cases[] = {
      {"Blocked Logs", "analyse", "Analysis.txt", false,
       "the analysis ended with 1 error(s); the analysis log C:\\Blocked Logs\\Analysis.txt (",
       "Analysis predicted (nothing was changed):"},
      {"Full Logs", "analyse", "full", false,
       "the analysis ended with 1 error(s); the analysis log C:\\Full Logs\\Analysis.txt (",
       "Analysis predicted (nothing was changed):"},
      {"Blocked Daily", "process", "daily", false,
       "processing ended with 1 error(s); the daily log C:\\Blocked Daily\\", "Processing saved:"},
      {"Gone Logs", "process", "", true, "processing ended with 1 error(s); the daily log C:\\Gone Logs\\",
       "Processing saved:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::filesystem::path folder = drive / c.folder;
    std::filesystem::create_directories(folder);
    ASSERT_EQ(0, Ctl(std::string("option 'Logging.Location=C:\\") + c.folder + "\\'").exitCode);
    if (std::string(c.blocked) == "daily") {
      // Today's daily log, as a pass names it.
      const Outcome first = Ctl("process");
      std::smatch daily;
      ASSERT_TRUE(std::regex_search(first.output, daily, std::regex(R"(Daily log: .* \((/.*)\)\n)"))) << first.output;
      ASSERT_EQ(0, Ctl("stop").exitCode);
      std::filesystem::remove(daily[1].str());
      std::filesystem::create_directory(daily[1].str());
    } else if (std::string(c.blocked) == "full") {
      // The device that answers every write with "disk full", read-only so
      // that the analysis cannot delete it first.
      if (mknod((folder / "Analysis.txt").c_str(), S_IFCHR | 0444, makedev(1, 7)) != 0) {
        std::cout << "no device node without the right to make one: " << std::strerror(errno) << "\n";
        std::filesystem::remove_all(folder);
        continue;
      }
    } else if (*c.blocked) {
      std::filesystem::create_directory(folder / c.blocked);
    }
    if (c.removed) {
      ASSERT_EQ(0, Ctl("stop").exitCode);
      std::filesystem::remove_all(folder);
      // Where the folder was, a file: the service cannot make it again.
      std::ofstream(folder) << "not a folder";
    }
    const Outcome pass = Ctl(c.command);
    EXPECT_EQ(3, pass.exitCode) << pass.output;
    EXPECT_NE(std::string::npos, pass.output.find(c.figures)) << pass.output;
    EXPECT_EQ(1, CountRow(pass.output, "errors")) << pass.output;
    const size_t line = pass.output.find(c.says);
    EXPECT_NE(std::string::npos, line) << pass.output;
    EXPECT_EQ(pass.output.find('\n', line), pass.output.size() - 1) << "the last line\n" << pass.output;
    EXPECT_EQ(std::string::npos,
              pass.output.find(std::string(c.command) == "analyse" ? "Analysis log: " : "Daily log: "))
        << pass.output;
    EXPECT_NE(std::string::npos, Ctl("status").output.find("The log of this pass cannot be written: C:\\"))
        << Ctl("status").output;
    std::filesystem::remove_all(folder);
  }
  ASSERT_EQ(0, Ctl("option 'Logging.Location=C:\\Tarvel Logs\\'").exitCode);
}

// A pass whose error count is not 0 ends with exit code 3, which `help`
// lists, apart from 1 (failed or cut short): here a mailbox whose database
// is overwritten with random bytes.
TEST_F(TarvelCtlTest, APassWithErrorsEndsWithItsOwnExitCode) {
  const Outcome help = Ctl("help");
  EXPECT_EQ(0, help.exitCode) << help.output;
  EXPECT_NE(std::string::npos, help.output.find("Exit codes: 0 done; 1 failed, or a pass cut short")) << help.output;
  EXPECT_NE(std::string::npos, help.output.find("3 a pass that ended with errors")) << help.output;

  ASSERT_EQ(0, Ctl("select all").exitCode);
  ASSERT_EQ(0, Ctl("stop").exitCode);
  std::filesystem::path damaged;
  for (const auto& entry : std::filesystem::directory_iterator(kRoot->Path()))
    if (entry.path().extension() == ".db" && entry.path().filename().string().find("-mailbox-") != std::string::npos &&
        entry.path() > damaged)
      damaged = entry.path();
  ASSERT_FALSE(damaged.empty());
  const std::filesystem::path kept = damaged.string() + ".kept";
  std::filesystem::copy_file(damaged, kept, std::filesystem::copy_options::overwrite_existing);
  {
    std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 8192; ++i) out.put(static_cast<char>((i * 7919 + 13) % 251));
  }
  const Outcome pass = Ctl("process");
  ASSERT_EQ(0, Ctl("stop").exitCode);
  std::filesystem::rename(kept, damaged);
  EXPECT_EQ(3, pass.exitCode) << pass.output;
  EXPECT_GT(CountRow(pass.output, "errors"), 0) << pass.output;
  EXPECT_NE(std::string::npos, pass.output.find("Daily log: ")) << pass.output;
  const size_t line = pass.output.find("tarvel-ctl: processing ended with ");
  EXPECT_NE(std::string::npos, line) << pass.output;
  EXPECT_NE(std::string::npos, pass.output.find(" error(s): the daily log has them\n", line)) << pass.output;
  EXPECT_EQ(pass.output.find('\n', line), pass.output.size() - 1) << "the last line\n" << pass.output;
}

// The stop control is answered with the stop's first check point and a wait
// hint that covers its step: a client that waits by the hint, as tarvel-ctl
// does, then does not give up while the service's main thread (idle priority
// in a continuous run, on a busy machine) is still on its way to the step.
TEST_F(TarvelCtlTest, TheStopControlIsAnsweredWithAWaitHintForItsStep) {
  ASSERT_EQ(0, Ctl("continuous on").exitCode);
  const qn::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const qn::ScHandle service(manager ? OpenServiceW(manager.Get(), u"QnTarv", SERVICE_STOP | SERVICE_QUERY_STATUS)
                                     : nullptr);
  ASSERT_TRUE(service);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(DWORD{SERVICE_STOP_PENDING}, status.dwCurrentState);
  EXPECT_LE(1u, status.dwCheckPoint);
  EXPECT_LE(10000u, status.dwWaitHint);
  ASSERT_TRUE(qn::test::Eventually([] { return !ServiceRuns(); }, std::chrono::seconds(60)));
  ASSERT_EQ(0, Ctl("continuous off").exitCode);
  ASSERT_EQ(0, Ctl("stop").exitCode);
}

// The stop records whether a continuous run was going on, and only such a
// run is resumed at the next start, by the manager or with the machine.
// While it goes on, every thread of the service runs at the idle nice value.
TEST_F(TarvelCtlTest, TheStopRecordsAContinuousRunForTheNextStart) {
  struct Case {
    const char* what;
    const char* before;
    bool boot;
    DWORD activated;
    const char* status;
  };
  const Case cases[] = {
      {"continuous, started by the manager", "continuous on", false, 0xFFFFFFFF,
       "Active: yes  AnalysisMode: no  ContinuousMode: yes"},
      {"continuous, started with the machine", "continuous on", true, 0xFFFFFFFF,
       "Active: yes  AnalysisMode: no  ContinuousMode: yes"},
      {"switched off", "continuous off", false, 0, "Active: no"},
      {"after a one-off pass", "process", true, 0, "Active: no"},
  };
  ASSERT_EQ(0, Ctl("select all").exitCode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome before = Ctl(c.before);
    ASSERT_EQ(0, before.exitCode) << before.output;
    if (c.activated) {
      const std::vector<int> nice = ThreadNiceValues(qn::test::ServicePid(QN_QNTARV, kRoot->Path()));
      EXPECT_LT(1u, nice.size());
      EXPECT_EQ(std::vector<int>(nice.size(), 19), nice);
    }
    ASSERT_EQ(0, Ctl("stop").exitCode);
    EXPECT_EQ(c.activated, Activated());
    if (c.boot) {
      const std::vector<qn::ServiceStartResult> started = qn::BootServices();
      ASSERT_EQ(1u, started.size());
      EXPECT_EQ(u"QnTarv", started[0].service);
      EXPECT_EQ(DWORD{ERROR_SUCCESS}, started[0].error);
    }
    // Also waits until a start with the machine has ended.
    ASSERT_EQ(0, Ctl("start").exitCode);
    const Outcome status = Ctl("status");
    EXPECT_NE(std::string::npos, status.output.find(c.status)) << status.output;
  }
  ASSERT_EQ(0, Ctl("continuous off").exitCode);
}

// A client killed during a pass: the pass goes on without it, and the next
// client switches it off and observes a pass of its own.
TEST_F(TarvelCtlTest, AClientKilledDuringAPassLeavesTheServiceServing) {
  ASSERT_EQ(0, Ctl("select all").exitCode);
  FILE* client = popen(("echo $$; exec '" + std::string(QN_TARVEL_CTL) + "' process 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, client);
  char line[256] = {};
  ASSERT_NE(nullptr, fgets(line, sizeof line, client));
  const pid_t pid = static_cast<pid_t>(std::atoi(line));
  ASSERT_LT(0, pid);
  bool progress = false;
  while (!progress && fgets(line, sizeof line, client)) progress = std::string(line).rfind("Processing: ", 0) == 0;
  EXPECT_TRUE(progress) << line;
  kill(pid, SIGKILL);
  pclose(client);

  const Outcome next = Ctl("process --take-over");
  EXPECT_EQ(0, next.exitCode) << next.output;
  EXPECT_NE(std::string::npos, next.output.find("Processing: ")) << next.output;
  EXPECT_NE(std::string::npos, Ctl("status").output.find("Active: no"));
}

// A continuous run is resumed when the service starts again, and switching
// it on once more while it runs leaves it running. Its progress counts the
// current round, so its position never passes its maximum, also after it is
// switched off; and a one-off pass is refused while it runs.
TEST_F(TarvelCtlTest, AContinuousRunIsResumedAtTheNextStart) {
  // What one round analyses: the messages of a whole pass.
  ASSERT_EQ(0, Ctl("select all").exitCode);
  const Outcome pass = Ctl("process");
  ASSERT_EQ(0, pass.exitCode) << pass.output;
  const long long round = CountRow(pass.output, "messages analysed");
  ASSERT_GT(round, 0) << pass.output;
  const long long before = CountRow(Ctl("status").output, "messages analysed");
  // No pause after each mailbox: the rounds follow each other quickly.
  SetProductDword(u"MailboxScanLatency", 0);
  for (const char* line : {"continuous on", "stop", "start", "continuous on"}) {
    const Outcome outcome = Ctl(line);
    ASSERT_EQ(0, outcome.exitCode) << line << "\n" << outcome.output;
  }
  EXPECT_NE(std::string::npos, Ctl("status").output.find("Active: yes  AnalysisMode: no  ContinuousMode: yes"));
  // Past its second round.
  std::string status;
  EXPECT_TRUE(qn::test::Eventually(
      [&] {
        status = Ctl("status").output;
        return CountRow(status, "messages analysed") > before + 2 * round;
      },
      std::chrono::seconds(300)))
      << status;
  const std::regex progress(R"(Progress: ([0-9]+) of ([0-9]+),)");
  const auto withinItsMaximum = [&](const std::string& text) {
    std::smatch position;
    return std::regex_search(text, position, progress) && std::stoul(position[1]) <= std::stoul(position[2]);
  };
  EXPECT_TRUE(withinItsMaximum(status)) << status;
  EXPECT_NE(std::string::npos, status.find("Pass: running")) << status;
  const Outcome refused = Ctl("analyse");
  EXPECT_EQ(1, refused.exitCode) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("processing runs in continuous mode")) << refused.output;
  ASSERT_EQ(0, Ctl("continuous off").exitCode);
  status = Ctl("status").output;
  EXPECT_NE(std::string::npos, status.find("Active: no")) << status;
  EXPECT_TRUE(withinItsMaximum(status)) << status;
  SetProductDword(u"MailboxScanLatency", std::nullopt);
}

// "Activated" follows each switch at once: a continuous run survives a crash
// of the service, and one switched off stays off after it.
TEST_F(TarvelCtlTest, AContinuousRunSurvivesACrashAndOneSwitchedOffStaysOff) {
  struct Case {
    const char* line;
    DWORD activated;
    const char* status;
  };
  const Case cases[] = {
      {"continuous on", 0xFFFFFFFF, "Active: yes  AnalysisMode: no  ContinuousMode: yes"},
      {"continuous off", 0, "Active: no"},
  };
  ASSERT_EQ(0, Ctl("select all").exitCode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(0, Ctl(c.line).exitCode);
    EXPECT_EQ(c.activated, Activated());
    const pid_t service = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
    ASSERT_NE(0, service);
    ASSERT_EQ(0, kill(service, SIGKILL));
    EXPECT_TRUE(
        qn::test::Eventually([] { return Ctl("status").output.find("STOPPED, exit code 1067") != std::string::npos; },
                             std::chrono::seconds(300)));
    ASSERT_EQ(0, Ctl("start").exitCode);
    const Outcome status = Ctl("status");
    EXPECT_NE(std::string::npos, status.output.find(c.status)) << status.output;
  }
}

// The service offers its classes before its start has resumed the run
// recorded at the last stop: a command whose activation starts the service
// waits for that start, and so finds the run resumed instead of racing it
// (its change of mode refused with E_NOTIMPL once the run was back on, or an
// analysis switched on into the resumed run, waiting for a Complete).
TEST_F(TarvelCtlTest, ACommandThatStartsTheServiceWaitsForTheRunItResumes) {
  struct Case {
    const char* command;
    const char* status;
  };
  const Case cases[] = {
      {"continuous on", "Active: yes  AnalysisMode: no  ContinuousMode: yes"},
      {"process --take-over", "Active: no"},
      {"analyse --take-over", "Active: no"},
  };
  ASSERT_EQ(0, Ctl("select all").exitCode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(0, Ctl("continuous on").exitCode);
    ASSERT_EQ(0, Ctl("stop").exitCode);
    const Outcome outcome = Ctl(c.command);
    EXPECT_EQ(0, outcome.exitCode) << outcome.output;
    const Outcome status = Ctl("status");
    EXPECT_NE(std::string::npos, status.output.find(c.status)) << status.output;
  }
  ASSERT_EQ(0, Ctl("continuous off").exitCode);
}

// A run recorded at the stop is resumed with a session on the service's
// profile: without the profile the start fails with the logon's failure as
// its exit code (in MAPI's words) and logs no "Service started", and nothing
// rewrites the record, which waits for a start that can log on; `profile`
// mends it.
TEST_F(TarvelCtlTest, ARecordedRunWithoutItsProfileFailsTheStartAndStaysRecorded) {
  ASSERT_EQ(0, Ctl("select all").exitCode);
  ASSERT_EQ(0, Ctl("continuous on").exitCode);
  ASSERT_EQ(0, Ctl("stop").exitCode);
  ASSERT_EQ(0xFFFFFFFFu, Activated());
  const std::string profile = Saved(u"", u"ProfileName");
  ASSERT_TRUE(qn::store::OrgDatabase::Open(qn::store::OrgDatabase::DefaultPath())
                  ->DeleteProfile(u"TARVEL\\svc-tarvel", qn::ToUtf16(profile)))
      << profile;

  const Outcome start = Ctl("start");
  EXPECT_EQ(1, start.exitCode) << start.output;
  EXPECT_NE(std::string::npos, start.output.find("0x80040111 The logon to the MAPI profile failed")) << start.output;
  EXPECT_EQ(std::string::npos, start.output.find("ClassFactory")) << start.output;
  const Outcome status = Ctl("status");
  EXPECT_NE(std::string::npos, status.output.find("STOPPED, exit code 2147746065")) << status.output;
  // Of the service's own records, the last two: the stop, then the failed start.
  std::vector<std::string> records;
  std::istringstream lines(status.output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Service st") != std::string::npos) records.push_back(line);
  ASSERT_LE(2u, records.size()) << status.output;
  EXPECT_NE(std::string::npos, records[records.size() - 2].find("Service stopped")) << status.output;
  EXPECT_NE(std::string::npos, records.back().find("Service stopped")) << status.output;
  EXPECT_EQ(0xFFFFFFFFu, Activated());

  // Mended with tarvel-ctl alone: the new profile, and the recorded run
  // resumed on it.
  const Outcome mended = Ctl("profile");
  ASSERT_EQ(0, mended.exitCode) << mended.output;
  EXPECT_NE(std::string::npos, mended.output.find("Processing runs in continuous mode again.")) << mended.output;
  EXPECT_NE(std::string::npos, Ctl("status").output.find("Active: yes  AnalysisMode: no  ContinuousMode: yes"));
  ASSERT_EQ(0, Ctl("continuous off").exitCode);
  ASSERT_EQ(0, Ctl("stop").exitCode);
}

// A running service keeps its account: installing again without one is
// refused and changes nothing; installing again under it stops the service
// where the client says so and starts it again.
TEST_F(TarvelCtlTest, InstallOverARunningServiceKeepsItsAccountAndSaysWhatItStops) {
  ASSERT_EQ(0, Ctl("start").exitCode);
  const pid_t running = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
  const Outcome refused = Ctl("install");
  EXPECT_EQ(1, refused.exitCode) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("the service runs as TARVEL\\svc-tarvel: give --account"))
      << refused.output;
  EXPECT_EQ(std::string::npos, refused.output.find("installed as")) << refused.output;
  EXPECT_EQ(running, qn::test::ServicePid(QN_QNTARV, kRoot->Path()));
  EXPECT_EQ(u"TARVEL\\svc-tarvel", ServiceAccount());

  const Outcome again = Ctl("install --account 'TARVEL\\svc-tarvel'", "Secret-1\\n");
  EXPECT_EQ(0, again.exitCode) << again.output;
  EXPECT_NE(std::string::npos, again.output.find("The service runs: it is stopped to be installed again.\n"))
      << again.output;
  EXPECT_NE(std::string::npos,
            again.output.find("The service is installed as TARVEL\\svc-tarvel.\nThe service runs again."))
      << again.output;
  EXPECT_TRUE(ServiceRuns());
  EXPECT_NE(running, qn::test::ServicePid(QN_QNTARV, kRoot->Path()));
  EXPECT_EQ(u"TARVEL\\svc-tarvel", ServiceAccount());
}

// The saved mailer password is written when it changes, and kept as it is
// stored by every other save.
TEST_F(TarvelCtlTest, TheSavedMailerPasswordIsWrittenOnlyWhenItChanges) {
  ASSERT_EQ(0, Ctl("option Mailer.Password=-", "First-1\\n").exitCode);
  const std::vector<BYTE> first = SavedBytes(u"Logging\\Mailer", u"Password");
  ASSERT_FALSE(first.empty());
  for (const char* other : {"option Mailer.Timeout=60", "select own on", "option Mailer.Password=-"}) {
    ASSERT_EQ(0, Ctl(other, "First-1\\n").exitCode) << other;
    EXPECT_EQ(first, SavedBytes(u"Logging\\Mailer", u"Password")) << other;
  }
  ASSERT_EQ(0, Ctl("option Mailer.Password=-", "Second-2\\n").exitCode);
  EXPECT_NE(first, SavedBytes(u"Logging\\Mailer", u"Password"));
}

// Registered as a plain local server (activation starts it, no service
// manager knows it), the server is stopped by `stop` all the same.
TEST_F(TarvelCtlTest, StopAlsoStopsAPlainLocalServer) {
  ASSERT_EQ(0, Ctl("stop").exitCode);
  const Outcome registered = RunCommand(std::string("'") + QN_QNTARV + "' /RegServer");
  ASSERT_EQ(0, registered.exitCode) << registered.output;
  ASSERT_EQ(0, Ctl("select own on").exitCode);
  ASSERT_TRUE(ServiceRuns());
  const Outcome stopped = Ctl("stop");
  EXPECT_EQ(0, stopped.exitCode) << stopped.output;
  EXPECT_NE(std::string::npos, stopped.output.find("The local server is stopped.")) << stopped.output;
  EXPECT_FALSE(ServiceRuns());
  // A service again, as the suite installed it.
  const Outcome installed = Ctl("install --account 'TARVEL\\svc-tarvel'", "Secret-1\\n");
  ASSERT_EQ(0, installed.exitCode) << installed.output;
}

}  // namespace
