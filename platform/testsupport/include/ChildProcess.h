// Runs another program of the build as a test's second process: its standard
// output is read line by line, and its exit code arrives whole (the 32-bit
// code ExitProcess hands over, not the system's 8 bits).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "Win32Types.h"

namespace qn::test {

class ChildProcess {
 public:
  // Starts `argv` with the test's environment plus `environment` ("NAME=value").
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The next line of its output (without the line break); none at its end.
  std::optional<std::string> ReadLine();
  // Writes to its standard input; Close ends that input.
  void Write(const std::string& text);
  void CloseInput();
  // Waits for its end: the code it passed to ExitProcess, else its exit
  // status, or 0x80000000 | signal when a signal ended it.
  DWORD Wait();

  // Runs to the end and answers the exit code, with the output in `output`.
  static DWORD Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                   std::string* output = nullptr);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int exitCode_ = -1;
  std::string buffered_;
  std::optional<DWORD> result_;
};

}  // namespace qn::test
