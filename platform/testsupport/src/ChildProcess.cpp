/*
 * Spawns a program with three pipes and turns its end into one 32-bit code. The constructor wires
 * standard input, standard output and descriptor 3, which carries the exit code; ReadLine takes
 * lines from a buffer refilled from the pipe, and Wait reaps the child once and keeps the answer.
 * Wait does not read output, so a child that may fill the pipe must be read to its end first, as
 * Run does.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ProcessApi.h"
#include "WideString.h"

namespace qn::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int outPipe[2], inPipe[2], codePipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(codePipe, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make pipes for a child process");
  std::u16string commandLine;
  for (const std::string& word : argv) commandLine += (commandLine.empty() ? u"" : u" ") + ToUtf16(word);
  // The 3 is the descriptor that receives the exit-code pipe below; change both together.
  std::vector<std::string> env = ChildEnvironment(3, commandLine);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<std::string> args = argv;
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies dup2 makes lose close-on-exec, so they survive into the program while the original
  // pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, codePipe[1], 3);
  const int error = posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // If the parent kept the write ends, its own reads would never reach end of file.
  close(outPipe[1]);
  close(inPipe[0]);
  close(codePipe[1]);
  m_out = outPipe[0];
  m_in = inPipe[1];
  m_exitCode = codePipe[0];
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  // Once Wait has reaped the child, its pid may belong to another process, so it is signalled only
  // without a result.
  if (!m_result) {
    kill(m_pid, SIGKILL);
    Wait();
  }
  if (m_out >= 0) close(m_out);
  if (m_in >= 0) close(m_in);
  if (m_exitCode >= 0) close(m_exitCode);
}

std::optional<std::string> ChildProcess::ReadLine() {
  for (;;) {
    if (const size_t end = m_buffered.find('\n'); end != std::string::npos) {
      std::string line = m_buffered.substr(0, end);
      m_buffered.erase(0, end + 1);
      return line;
    }
    char chunk[512];
    const ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without a break is still returned; the next call reports the end.
      if (m_buffered.empty()) return std::nullopt;
      std::string rest = std::move(m_buffered);
      m_buffered.clear();
      return rest;
    }
    m_buffered.append(chunk, static_cast<size_t>(n));
  }
}

void ChildProcess::Write(const std::string& text) { (void)!write(m_in, text.data(), text.size()); }

void ChildProcess::CloseInput() {
  if (m_in >= 0) close(m_in);
  m_in = -1;
}

DWORD ChildProcess::Wait() {
  if (m_result) return *m_result;
  // A child that reads until its input ends would otherwise never exit.
  CloseInput();
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  unsigned char code[4];
  // The lowest byte comes first: 05 00 07 80 gives 0x80070005. Without four bytes the wait status
  // decides.
  if (read(m_exitCode, code, 4) == 4)
    m_result = static_cast<DWORD>(code[0] | code[1] << 8 | code[2] << 16 | static_cast<DWORD>(code[3]) << 24);
  else if (WIFSIGNALED(status))
    m_result = 0x80000000u | static_cast<DWORD>(WTERMSIG(status));
  else
    m_result = static_cast<DWORD>(WEXITSTATUS(status));
  return *m_result;
}

DWORD ChildProcess::Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        std::string* output) {
  ChildProcess child(argv, environment);
  std::string text;
  while (const std::optional<std::string> line = child.ReadLine()) text += *line + "\n";
  if (output) *output = text;
  return child.Wait();
}

}  // namespace qn::test
