// Starting programs: exit codes, the command line handed over whole, path
// mapping, failures and timed waits, against the test child program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HandleTable.h"
#include "LastError.h"
#include "MachineRootFixture.h"
#include "ProcessApi.h"
#include "SynchApi.h"
#include "TimeApi.h"
#include "WideString.h"

namespace {

// What Run hands back. error is filled only when the start failed and exitCode only when it
// succeeded, so the other one keeps its default.
struct Outcome {
  BOOL created = FALSE;
  DWORD error = ERROR_SUCCESS;
  DWORD exitCode = 0;
};

class Processes : public MachineRootFixture {
 protected:
  // The child program is expected in the same folder as the test binary. The link makes it
  // reachable as C:\Tools\child, and notes.txt is an existing file without execute permission, for
  // the case where a start must be refused.
  void SetUp() override {
    MachineRootFixture::SetUp();
    const auto child = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "win32_process_child";
    std::filesystem::create_directories(Root() / "drive_c" / "Tools");
    std::filesystem::create_symlink(child, Root() / "drive_c" / "Tools" / "child");
    std::ofstream(Root() / "drive_c" / "Tools" / "notes.txt") << "not a program";
  }

  // Starts a program, waits for its end without a time limit and closes both handles, so a test
  // gets a plain Outcome and owns nothing afterwards. commandLine is taken by value because
  // CreateProcessW wants a writable buffer.
  static Outcome Run(const char16_t* application, std::u16string commandLine, const char16_t* directory = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    Outcome outcome;
    outcome.created = CreateProcessW(application, commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr,
                                     FALSE, 0, nullptr, directory, &startup, &info);
    // The error is fetched before any other call can replace it. A failed start leaves no handles
    // to close.
    if (!outcome.created) {
      outcome.error = GetLastError();
      return outcome;
    }
    // The wait must come before the exit code is read: a running process answers STILL_ACTIVE
    // instead.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &outcome.exitCode));
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    return outcome;
  }

  // The child's report: its lines in order.
  std::vector<std::string> Report() const {
    // A missing report gives an empty list, so callers check the size before they index into it.
    std::ifstream in(Root() / "drive_c" / "report.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// The child reads the operand of exit as hex, so "exit 100" ends with 0x100. An ordinary Linux
// exit status keeps only the low eight bits: 0x100 would come back as 0 and 0x80070005 as 5. An
// abort must answer 3, as the Windows C runtime does.
TEST_F(Processes, AnswerTheExitCodeWithAllItsBits) {
  const struct {
    const char16_t* commandLine;
    DWORD exitCode;
  } cases[] = {
      {u"child return 7", 7}, {u"child exit 80070005", 0x80070005}, {u"child exit 100", 0x100}, {u"child exit 0", 0},
      {u"child abort", 3},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(u"C:\\Tools\\child", c.commandLine);
    ASSERT_TRUE(outcome.created) << qn::ToUtf8(c.commandLine) << " error " << outcome.error;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << qn::ToUtf8(c.commandLine);
  }
}

TEST_F(Processes, HandTheCommandLineOverWhole) {
  // The line must arrive byte for byte, double blank included, while the arguments follow the
  // Windows quoting rules. In the second case c\"d gives c"d, e\\"f g" gives e\f g because two
  // backslashes before a quote become one and the quote then opens, h\\\"i gives h\"i, a doubled
  // quote inside quotes gives one quote, and the unclosed "n runs to the end of the line.
  const struct {
    const char16_t* application;
    const char16_t* commandLine;
    std::vector<std::string> arguments;
  } cases[] = {
      // With an application name the line need not start with the program.
      {u"C:\\Tools\\child", u"/Service  report C:\\report.txt", {"/Service", "report", "C:\\report.txt"}},
      {u"C:\\Tools\\child",
       u"\"C:\\Tools\\child\" report C:\\report.txt \"a b\"\tc\\\"d e\\\\\"f g\" h\\\\\\\"i j\\k \"l\"\"m\" \"n",
       {"C:\\Tools\\child", "report", "C:\\report.txt", "a b", "c\"d", "e\\f g", "h\\\"i", "j\\k", "l\"m", "n"}},
      // Without one the program is the line's first word.
      {nullptr, u"\"C:\\Tools\\child\" report C:\\report.txt", {"C:\\Tools\\child", "report", "C:\\report.txt"}},
  };
  for (const auto& c : cases) {
    // Without this a run that wrote nothing could pass on the report of the case before.
    std::filesystem::remove(Root() / "drive_c" / "report.txt");
    const Outcome outcome = Run(c.application, c.commandLine);
    ASSERT_TRUE(outcome.created) << qn::ToUtf8(c.commandLine) << " error " << outcome.error;
    ASSERT_EQ(outcome.exitCode, 0u);
    std::vector<std::string> expected = {"line=" + qn::ToUtf8(c.commandLine)};
    for (const auto& argument : c.arguments) expected.push_back("arg=" + argument);
    std::vector<std::string> report = Report();
    // The report goes on with identity, folder, start and time, which are cut off before
    // comparing. The size is checked first because resize would fill a short report with empty
    // lines.
    ASSERT_GE(report.size(), expected.size());
    report.resize(expected.size());
    EXPECT_EQ(report, expected) << qn::ToUtf8(c.commandLine);
  }
}

// The machine's clock offset moves the clock of every program of the machine.
TEST_F(Processes, KeepTheMachinesClockOffset) {
  // FILETIME counts in steps of 100 ns, ten million to the second.
  constexpr LONGLONG kDay = 86400LL * 10000000;
  // Zero comes last, which also leaves the machine without an offset.
  for (const LONGLONG offset : {3 * kDay, -kDay, LONGLONG{0}}) {
    qn::SetMachineClockOffset(offset);
    std::filesystem::remove(Root() / "drive_c" / "report.txt");
    ASSERT_TRUE(Run(u"C:\\Tools\\child", u"report C:\\report.txt").created);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Stays 0 if the report has no time line; the difference from now is then centuries, and the
    // check below fails.
    ULONGLONG childTime = 0;
    for (const std::string& line : Report())
      if (line.rfind("time=", 0) == 0) childTime = std::stoull(line.substr(5));
    // Far apart from any other offset: an hour covers any slow start.
    const LONGLONG apart = static_cast<LONGLONG>(qn::FileTimeToU64(now) - childTime);
    EXPECT_LT(std::llabs(apart), 3600LL * 10000000) << "offset " << offset;
  }
}

// Each row breaks one thing: a missing file in an existing folder, a missing folder, a folder in
// place of a program, a file that is not executable, and a character Windows forbids in names.
TEST_F(Processes, RefuseWhatCannotBeStarted) {
  const struct {
    const char16_t* application;
    DWORD error;
  } cases[] = {
      {u"C:\\Tools\\missing", ERROR_FILE_NOT_FOUND}, {u"C:\\NoFolder\\child", ERROR_PATH_NOT_FOUND},
      {u"C:\\Tools", ERROR_ACCESS_DENIED},           {u"C:\\Tools\\notes.txt", ERROR_ACCESS_DENIED},
      {u"C:\\Tools\\ch|ld", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.application, u"child return 0");
    EXPECT_FALSE(outcome.created) << qn::ToUtf8(c.application);
    EXPECT_EQ(outcome.error, c.error) << qn::ToUtf8(c.application);
  }
  // Program and line are good here, so the missing start folder alone causes the refusal, with an
  // error code of its own.
  EXPECT_EQ(Run(u"C:\\Tools\\child", u"child return 0", u"C:\\NoFolder").error, DWORD{ERROR_DIRECTORY});

  // Called directly because Run always passes FALSE for handle inheritance. Here it is TRUE, and
  // that is refused.
  STARTUPINFOW startup{};
  PROCESS_INFORMATION info{};
  std::u16string line = u"child return 0";
  EXPECT_FALSE(
      CreateProcessW(u"C:\\Tools\\child", line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST_F(Processes, FindTheProgramWithoutRegardToCaseAndPassTheEnvironmentAndFolder) {
  std::filesystem::create_directories(Root() / "drive_c" / "Work");
  // Set in the parent, since Run passes no environment block and the child inherits this one. It
  // is removed before the first assertion, so a failure cannot leave it behind for later tests.
  setenv("TARVEL_IDENTITY", "TARVEL\\svc-tarvel", 1);
  const Outcome outcome = Run(u"c:\\TOOLS\\Child", u"child report C:\\report.txt", u"C:\\Work");
  unsetenv("TARVEL_IDENTITY");
  ASSERT_TRUE(outcome.created) << outcome.error;
  const std::vector<std::string> report = Report();
  // One line for the command line, three for the arguments, then identity, cwd, start and time:
  // eight in all, which puts the identity at index 4.
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[4], "identity=TARVEL\\svc-tarvel");
  EXPECT_EQ(report[5], "cwd=" + (Root() / "drive_c" / "Work").string());
  // The child writes "taken" when TARVEL_PROCESS_START is not in its environment by the time main
  // runs.
  EXPECT_EQ(report[6], "start=taken");
}

TEST_F(Processes, WaitWithATimeOutUntilTheProcessEnds) {
  const auto fifo = Root() / "drive_c" / "gate";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  STARTUPINFOW startup{};
  PROCESS_INFORMATION info{};
  // The child opens this operand as it stands, without path mapping, so it is the Linux path.
  // Opening a FIFO for reading blocks until a writer opens it, which keeps the child alive during
  // the checks below.
  std::u16string line = u"child wait " + qn::ToUtf16(fifo.string());
  ASSERT_TRUE(
      CreateProcessW(u"C:\\Tools\\child", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(info.hThread, 10), WAIT_TIMEOUT);
  DWORD exitCode = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &exitCode));
  EXPECT_EQ(exitCode, STILL_ACTIVE);

  // Opening for writing blocks in turn until the child has its end open, so neither side can miss
  // the other. The close then gives the child end of file, and it returns 0.
  close(open(fifo.c_str(), O_WRONLY));  // lets the child end
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &exitCode));
  EXPECT_EQ(exitCode, 0u);

  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  // A closed handle must be refused from then on, both by a second close and by a query.
  EXPECT_FALSE(CloseHandle(info.hProcess));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_FALSE(GetExitCodeProcess(info.hProcess, &exitCode));
}

// The test program was not started through CreateProcessW, so its command line has to be built
// from its arguments. Splitting that line must give back the arguments GoogleTest was started
// with.
TEST(CommandLine, OfAProcessStartedOtherwiseQuotesItsArguments) {
  std::vector<std::string> arguments;
  for (const auto& word : qn::SplitWindowsCommandLine(GetCommandLineW())) arguments.push_back(qn::ToUtf8(word));
  EXPECT_EQ(arguments, ::testing::internal::GetArgvs());
}

}  // namespace
