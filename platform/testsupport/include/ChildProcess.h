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

  pid_t Pid() const { return m_pid; }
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
  pid_t m_pid = -1;
  int m_out = -1;
  int m_in = -1;
  int m_exitCode = -1;
  std::string m_buffered;
  std::optional<DWORD> m_result;
};

}  // namespace qn::test
