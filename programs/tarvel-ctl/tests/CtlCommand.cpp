/*
 * Runs command lines through the shell for the tests and turns what they leave behind, a wait
 * status and an output file, into an Outcome. RunCommand blocks until the line ends, while
 * BackgroundCommand keeps the child's process id so that a test can poll its output before
 * collecting its status. The process id is the shared state: -1 means there is no child left to
 * wait for or kill.
 */
#include "CtlCommand.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "ImpersonationScope.h"
#include "Registry.h"
#include "ThreadIdentity.h"

// After the system headers: the COM layer defines LOCK_WRITE and friends.
#include <fcntl.h>

extern char** environ;

namespace qn::test {

namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets just the field that applies, so a program ended by a signal keeps exitCode -1.
void Decode(int status, Outcome& outcome) {
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
}

}  // namespace

void SleepAMoment() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

void SetProductDword(const char16_t* name, std::optional<DWORD> value) {
  qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel", 0, KEY_SET_VALUE, &key));
  if (value) {
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD)));
  } else {
    const LSTATUS deleted = RegDeleteValueW(key, name);
    // A value that was already absent counts as deleted.
    EXPECT_TRUE(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) << deleted;
  }
  RegCloseKey(key);
}

Outcome RunCommand(const std::filesystem::path& root, const std::string& commandLine, const std::string& input) {
  Outcome outcome;
  const std::filesystem::path file = root / "command-output.txt";
  // The input stands inside single quotes, so it must not contain one. The pipeline's status is
  // that of its last command, not of printf.
  const std::string line = "printf '%s' '" + input + "' | " + commandLine + " >'" + file.string() + "' 2>&1";
  Decode(std::system(line.c_str()), outcome);
  outcome.output = ReadAll(file);
  return outcome;
}

std::pair<long long, long long> FigureRow(const std::string& output, const std::string& label) {
  std::smatch match;
  // The label is used as a regular expression. "items deleted 3 1,234 bytes" gives {3, 1234};
  // without the count the optional group stays empty and gives -1.
  if (!std::regex_search(output, match, std::regex(label + R"(\s+(?:([0-9,]+)\s+)?([0-9,]+) bytes)"))) return {-1, -1};
  const auto number = [](std::string digits) {
    std::erase(digits, ',');
    return digits.empty() ? -1 : std::stoll(digits);
  };
  return {number(match[1]), number(match[2])};
}

BackgroundCommand::BackgroundCommand(const std::filesystem::path& outputFile, const std::string& commandLine)
    : m_outputFile(outputFile) {
  std::string shell = "/bin/sh", option = "-c",
              line = "exec " + commandLine + " </dev/null >'" + outputFile.string() + "' 2>&1";
  char* argv[] = {shell.data(), option.data(), line.data(), nullptr};
  if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv, environ) != 0) m_pid = -1;
}

BackgroundCommand::~BackgroundCommand() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
}

std::string BackgroundCommand::Output() const { return ReadAll(m_outputFile); }

bool BackgroundCommand::WaitForOutput(const std::string& text, std::chrono::seconds limit) const {
  const auto seen = [&] { return Output().find(text) != std::string::npos; };
  Eventually(
      [&] {
        // Whether it ended is asked before the output is read, so that the
        // last line of a program that has just ended still counts.
        siginfo_t info{};
        // WNOWAIT leaves the ended child waitable, so Wait can still collect its status. With
        // WNOHANG, si_pid stays 0 while it runs.
        const bool ended = m_pid <= 0 ||
                           waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                           info.si_pid != 0;
        return ended || seen();
      },
      limit);
  // Eventually also stops when the program ends, so the text itself decides the answer.
  return seen();
}

Outcome BackgroundCommand::Wait() {
  Outcome outcome;
  int status = 0;
  if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid) Decode(status, outcome);
  // The child is reaped and its id may be reused, so the destructor must not signal it.
  m_pid = -1;
  outcome.output = Output();
  return outcome;
}

}  // namespace qn::test
