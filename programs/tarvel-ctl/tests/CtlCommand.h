// tarvel-ctl and the other tools as the tests run them: to their end or in
// the background, each command's output through a file in the machine root
// (a service that a command's activation starts inherits the command's
// descriptors and outlives it, so a pipe would never close).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "Win32Types.h"

namespace qn::test {

struct Outcome {
  int exitCode = -1;   // -1 when it did not exit by itself
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // standard output and error together
};

// Runs a shell command line to its end; `input` goes to its standard input.
Outcome RunCommand(const std::filesystem::path& root, const std::string& commandLine, const std::string& input = "");

// The figures' row of a label ("  items deleted   3   1,234 bytes"): its
// count (-1 for a row without one) and its bytes; {-1, -1} when missing.
std::pair<long long, long long> FigureRow(const std::string& output, const std::string& label);

// A command line started in the background (the shell replaced by its
// program, so that the process id is the program's).
class BackgroundCommand {
 public:
  BackgroundCommand(const std::filesystem::path& outputFile, const std::string& commandLine);
  ~BackgroundCommand();  // kills the program if it still runs
  BackgroundCommand(const BackgroundCommand&) = delete;
  BackgroundCommand& operator=(const BackgroundCommand&) = delete;

  pid_t Pid() const { return m_pid; }
  std::string Output() const;
  // Waits until the output holds `text`; false when the program ended or
  // `limit` passed first.
  bool WaitForOutput(const std::string& text, std::chrono::seconds limit) const;
  // Waits for the program's end.
  Outcome Wait();

 private:
  std::filesystem::path m_outputFile;
  pid_t m_pid = -1;
};

void SleepAMoment();

// A REG_DWORD of the product key written as the administrator; none deletes it.
void SetProductDword(const char16_t* name, std::optional<DWORD> value);

// Repeats `check` every fiftieth of a second until it answers true or `limit`
// passes; answers the last answer.
template <class Check>
bool Eventually(Check check, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    SleepAMoment();
  }
}

}  // namespace qn::test
