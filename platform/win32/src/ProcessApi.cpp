// Processes on posix_spawn. The creator hands the child its command line and
// a pipe for its 32-bit exit code in one environment variable, which the
// child takes (and removes) when the platform loads, so that a grandchild
// never sees its parent's.
#include "ProcessApi.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "HandleTable.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "ProcessObject.h"
#include "WideString.h"

extern char** environ;

namespace {

constexpr char kStartVariable[] = "TARVEL_PROCESS_START";

// What the creator handed this process.
struct ProcessStart {
  bool fromCreator = false;
  int exitCodeFd = -1;
  std::u16string commandLine;
};

// "<creator pid> <exit code fd> <command line>", trusted only when the creator
// is this process's parent.
ProcessStart TakeProcessStart() {
  ProcessStart start;
  const char* value = std::getenv(kStartVariable);
  if (value == nullptr) return start;
  // A copy is parsed because unsetenv ends the life of the string that getenv returned. The
  // variable goes before parsing, so even a malformed value is not passed on to later children.
  const std::string text = value;
  unsetenv(kStartVariable);
  const char* end = text.data() + text.size();
  long creator = 0;
  int fd = -1;
  auto parsed = std::from_chars(text.data(), end, creator);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ' ') return start;
  parsed = std::from_chars(parsed.ptr + 1, end, fd);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ' ') return start;
  // The variable can also arrive through a program in between that did not take it out. Then the
  // pid names a grandparent, the descriptor number means nothing here, and the default start is
  // returned.
  if (creator != static_cast<long>(getppid()) || fd < 0) return start;
  // The creator left the descriptor open across exec for this process alone, so close-on-exec is
  // set again before anything else is started. If that fails, the number names no usable
  // descriptor: -1 makes ExitProcess skip the pipe, while the command line is still taken.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) fd = -1;
  start.fromCreator = true;
  start.exitCodeFd = fd;
  start.commandLine = qn::ToUtf16(std::string_view(parsed.ptr + 1, end));
  return start;
}

// Taken once while globals are initialised. GetCommandLineW and ExitProcess later read this copy,
// since the environment no longer holds the value.
const ProcessStart kProcessStart = TakeProcessStart();

// An argument as the C runtime's rule reads it back.
std::u16string QuoteArgument(std::u16string_view argument) {
  // An empty argument goes on to be quoted as "", since without quotes it would disappear from the
  // line.
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string_view::npos)
    return std::u16string(argument);
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote, so they are held back until the next character
    // is known. For the argument a\"b the count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes
    // are written before it. SplitWindowsCommandLine halves the three to one backslash and takes
    // the odd one as the escape of the quote.
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');
  return quoted + u"\"";
}

// The command line of a process that no CreateProcessW started.
std::u16string CommandLineFromArguments() {
  // The kernel ends each argument with a zero byte. Two zero bytes in a row are therefore an empty
  // argument, which QuoteArgument keeps as "".
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::u16string line;
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t end = bytes.find('\0', begin);
    // A last argument without its zero byte runs to the end of the data. The step to end + 1 then
    // passes the size and ends the loop.
    if (end == std::string::npos) end = bytes.size();
    if (!line.empty()) line += u' ';
    line += QuoteArgument(qn::ToUtf16(std::string_view(bytes).substr(begin, end - begin)));
    begin = end + 1;
  }
  return line;
}

// The primary thread's handle: waitable, it ends with its process.
class PrimaryThreadObject : public qn::KernelObject {
 public:
  explicit PrimaryThreadObject(std::shared_ptr<qn::ProcessObject> process) : m_process(std::move(process)) {}
  bool IsWaitable() const override { return true; }
  // The state is the process's own, so both handles become signalled at the same moment, under the
  // dispatcher's mutex that Reap holds while it sets the flag.
  bool IsSignaled() const override QN_REQUIRES(qn::WaitDispatcher::Mutex()) { return m_process->IsSignaled(); }

 private:
  // Shared ownership keeps the process object alive for this handle even after the process handle
  // is closed.
  std::shared_ptr<qn::ProcessObject> m_process;
};

// ERROR_SUCCESS when `program` can be started, else the error Windows gives.
DWORD CheckProgram(const std::filesystem::path& program) {
  std::error_code ec;
  const auto status = std::filesystem::status(program, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    // Windows tells a missing file from a missing folder, while POSIX answers ENOENT for both, so
    // the parent folder is looked at as well.
    return std::filesystem::is_directory(program.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  if (status.type() == std::filesystem::file_type::directory) return ERROR_ACCESS_DENIED;
  // Only the clear cases are decided here. A file without execute permission or in an unknown
  // format passes, and posix_spawn's own error is translated by SpawnError.
  return ERROR_SUCCESS;
}

// Takes the value posix_spawn returns, not errno. ENOENT is still possible after CheckProgram has
// found the file: it may have gone since, or the interpreter it names may be missing.
DWORD SpawnError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the strings of
// texts, so that vector must stay alive and unchanged for as long as the result is used.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn's file actions and attributes.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

namespace qn {

// Splits in two passes, because the program name follows a simpler rule than the arguments. For
// "C:\a b\x.exe" one "two three" the words are C:\a b\x.exe, one and two three. An unclosed quote
// reaches to the end of the line.
std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view line) {
  std::vector<std::u16string> words;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  size_t i = 0;
  // The program: no escapes, a quote only groups.
  std::u16string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    if (line[i] == u'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && blank(line[i])) break;
    program += line[i];
  }
  // Pushed even when empty, so the result has at least one word and callers may read words[0]
  // without a check.
  words.push_back(program);
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string word;
    quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == u'\\') {
        size_t backslashes = 0;
        while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
        // Before a quote, each pair of backslashes gives one, and an odd one left over makes the
        // quote literal: three and a quote give \". With an even count the quote is not consumed
        // here, and the next round treats it as an opening or closing one.
        if (i < line.size() && line[i] == u'"') {
          word.append(backslashes / 2, u'\\');
          if (backslashes % 2 == 1) {
            word += u'"';
            ++i;
          }
        } else {
          // Without a quote behind them backslashes are plain text, so C:\dir needs no escaping.
          word.append(backslashes, u'\\');
        }
        continue;
      }
      if (line[i] == u'"') {
        // Inside quotes a doubled quote stands for one literal quote and the quoted part goes on:
        // "a""b" gives a"b.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          word += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += line[i++];
    }
    // A word of only "" arrives here empty and is kept as an empty argument.
    words.push_back(word);
  }
  return words;
}

// Writes the text that TakeProcessStart parses, for example "4711 5 app.exe -x" for creator 4711
// and descriptor 5. The command line comes last because it may hold spaces itself. An entry of the
// same name in this process's environment is left out, so the child finds exactly one.
std::vector<std::string> ChildEnvironment(int exitCodeFd, const std::u16string& commandLine) {
  std::vector<std::string> environment;
  const std::string prefix = std::string(kStartVariable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*entry);
  }
  environment.push_back(prefix + std::to_string(getpid()) + " " + std::to_string(exitCodeFd) + " " +
                        qn::ToUtf8(commandLine));
  return environment;
}

std::string ReadProcessFile(int pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  // Files under /proc report no useful size, so the text is read in chunks until the end. An
  // interrupted read is repeated; another error ends the loop, and what has been read so far is
  // returned. The caller can't tell an empty file from one that did not open.
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

std::vector<std::string> ProgramAndArguments(std::u16string_view commandLine) {
  std::vector<std::string> words;
  for (const std::u16string& word : SplitWindowsCommandLine(commandLine)) words.push_back(ToUtf8(word));
  // The splitter gives one empty word for an empty line, which is answered here as no program at
  // all.
  if (words.size() == 1 && words[0].empty()) return {};
  // Only the program is mapped, and only when it is not already an absolute POSIX path. The
  // arguments stay as written, since nothing tells which of them are paths.
  if (!words[0].starts_with("/")) words[0] = MapWindowsPath(ToUtf16(words[0])).string();
  return words;
}

}  // namespace qn

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  // What this layer does not carry out is refused instead of being ignored: inherited handles, a
  // caller's environment block and other creation flags. The two accepted flags change nothing in
  // the start below.
  if (bInheritHandles || lpEnvironment != nullptr ||
      (dwCreationFlags & ~(CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT)) != 0 || lpStartupInfo == nullptr ||
      lpProcessInformation == nullptr || (lpApplicationName == nullptr && lpCommandLine == nullptr))
    return qn::FailWith(ERROR_INVALID_PARAMETER);

  std::u16string commandLine;
  if (lpCommandLine != nullptr)
    commandLine = lpCommandLine;
  else
    commandLine = QuoteArgument(lpApplicationName);
  std::vector<std::u16string> words = qn::SplitWindowsCommandLine(commandLine);
  // The application name, when given, chooses the file to run, but the child's first argument
  // still comes from the command line, as on Windows.
  const std::u16string application = lpApplicationName != nullptr ? std::u16string(lpApplicationName) : words[0];

  std::filesystem::path program;
  DWORD error = ERROR_SUCCESS;
  if (!qn::TryMapWindowsPath(application, program, error)) return qn::FailWith(error);
  if (error = CheckProgram(program); error != ERROR_SUCCESS) return qn::FailWith(error);

  SpawnSetup setup;
  std::string directory;
  if (lpCurrentDirectory != nullptr) {
    std::filesystem::path mapped;
    std::error_code ec;
    // Checked before the spawn, because a failed change of folder in the child would come back as
    // ENOENT and be reported as a missing program.
    if (!qn::TryMapWindowsPath(lpCurrentDirectory, mapped, error) || !std::filesystem::is_directory(mapped, ec))
      return qn::FailWith(ERROR_DIRECTORY);
    directory = mapped.string();
    posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str());
  }

  int exitCodePipe[2];
  // Both ends start as close-on-exec, so that a process another thread starts at this moment does
  // not inherit them.
  if (pipe2(exitCodePipe, O_CLOEXEC) != 0) return qn::FailWith(ERROR_TOO_MANY_OPEN_FILES);
  // The code is read after the child has ended, but a descendant may still hold the write end
  // open. A blocking read would then hang the reaper when nothing was written.
  fcntl(exitCodePipe[0], F_SETFL, O_NONBLOCK);
  // The same descriptor number in the child, without close-on-exec.
  posix_spawn_file_actions_adddup2(&setup.actions, exitCodePipe[1], exitCodePipe[1]);
  // Like a Windows process, the child outlives its creator's session.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> arguments;
  for (const auto& word : words) arguments.push_back(qn::ToUtf8(word));
  std::vector<std::string> environment = qn::ChildEnvironment(exitCodePipe[1], commandLine);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  // The child has its own copy by now. Keeping this one would lose a descriptor with each start.
  close(exitCodePipe[1]);
  if (spawned != 0) {
    close(exitCodePipe[0]);
    return qn::FailWith(SpawnError(spawned));
  }

  auto process = std::make_shared<qn::ProcessObject>(pid, exitCodePipe[0]);
  // The thread's copy of the pointer keeps the object alive until the child is reaped, even if the
  // caller closes both handles at once.
  std::thread([process] { process->Reap(); }).detach();
  auto& handles = qn::HandleTable::Instance();
  lpProcessInformation->hProcess = handles.Insert(process);
  lpProcessInformation->hThread = handles.Insert(std::make_shared<PrimaryThreadObject>(process));
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  // On Linux the first thread of a process has the process id as its thread id.
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

// Does not wait: until Reap has published the code, the answer is STILL_ACTIVE.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = qn::HandleTable::Instance().LookupAs<qn::ProcessObject>(hProcess);
  if (!process) return qn::FailWith(ERROR_INVALID_HANDLE);
  if (lpExitCode == nullptr) return qn::FailWith(ERROR_INVALID_PARAMETER);
  *lpExitCode = process->ExitCode();
  return TRUE;
}

DWORD GetProcessId(HANDLE Process) {
  auto process = qn::HandleTable::Instance().LookupAs<qn::ProcessObject>(Process);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(process->Pid());
}

LPWSTR GetCommandLineW() {
  // Built at the first call and kept until the process ends, so each caller gets a pointer into
  // the same buffer.
  static std::u16string line = kProcessStart.fromCreator ? kProcessStart.commandLine : CommandLineFromArguments();
  return line.data();
}

void ExitProcess(UINT uExitCode) {
  if (kProcessStart.exitCodeFd >= 0) {
    // Lowest byte first, the order in which ReadExitCode puts them together: 0x12345678 is sent as
    // 78 56 34 12. This has to come before the exit, whose status 0x78 is then compared with the
    // first byte.
    const unsigned char bytes[4] = {static_cast<unsigned char>(uExitCode), static_cast<unsigned char>(uExitCode >> 8),
                                    static_cast<unsigned char>(uExitCode >> 16),
                                    static_cast<unsigned char>(uExitCode >> 24)};
    [[maybe_unused]] const ssize_t written = write(kProcessStart.exitCodeFd, bytes, sizeof bytes);
  }
  std::exit(static_cast<int>(uExitCode & 0xFF));
}
