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
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, codePipe[1], 3);
  const int error = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(inPipe[0]);
  close(codePipe[1]);
  out_ = outPipe[0];
  in_ = inPipe[1];
  exitCode_ = codePipe[0];
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  if (!result_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_ >= 0) close(out_);
  if (in_ >= 0) close(in_);
  if (exitCode_ >= 0) close(exitCode_);
}

std::optional<std::string> ChildProcess::ReadLine() {
  for (;;) {
    if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char chunk[512];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (buffered_.empty()) return std::nullopt;
      std::string rest = std::move(buffered_);
      buffered_.clear();
      return rest;
    }
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

void ChildProcess::Write(const std::string& text) { (void)!write(in_, text.data(), text.size()); }

void ChildProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

DWORD ChildProcess::Wait() {
  if (result_) return *result_;
  CloseInput();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  unsigned char code[4];
  if (read(exitCode_, code, 4) == 4)
    result_ = static_cast<DWORD>(code[0] | code[1] << 8 | code[2] << 16 | static_cast<DWORD>(code[3]) << 24);
  else if (WIFSIGNALED(status))
    result_ = 0x80000000u | static_cast<DWORD>(WTERMSIG(status));
  else
    result_ = static_cast<DWORD>(WEXITSTATUS(status));
  return *result_;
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
