// Starting services: dependencies first, the account's logon, the process
// spawned detached under the service's identity, and the wait for its
// dispatcher. Also the machine's start-up and activation's way in.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BuiltinServices.h"
#include "DpApi.h"
#include "FileLock.h"
#include "FormatMessage.h"
#include "SpawnFileActions.h"
#include "ImpersonationScope.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "ProcessApi.h"
#include "ProcessInfo.h"
#include "Error.h"
#include "ScHandles.h"
#include "ScmEvents.h"
#include "ServiceAccount.h"
#include "ServiceManager.h"
#include "ServiceManagerCalls.h"
#include "ServiceRecord.h"
#include "ServiceRuntime.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::svc {
namespace {

// The descriptor a service process finds its manager's pipe on.
constexpr int kReadyFd = 3;
// Separates the start's arguments in TARVEL_SERVICE_ARGS.
constexpr char kArgumentSeparator = '\x1f';

// The service's password, unprotected for the logon (empty when none is kept).
std::u16string Password(std::u16string_view fold) {
  const std::optional<std::vector<BYTE>> secret = Table()->Secret(fold);
  if (!secret || secret->empty()) return {};
  std::vector<BYTE> blob = *secret;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()}, out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::u16string password(reinterpret_cast<const char16_t*>(out.pbData), out.cbData / sizeof(char16_t));
  std::memset(out.pbData, 0, out.cbData);
  LocalFree(out.pbData);
  return password;
}

// Waits until a dependency runs; false when it stops or does not get there.
bool WaitUntilRunning(const ServiceRecord& record, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    const ServiceState state = CurrentState(record.name, record.displayName);
    if (state.state == SERVICE_RUNNING) return true;
    if (state.state == SERVICE_STOPPED || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::vector<std::string> Environment(const ServiceRecord& record, const ThreadIdentity& identity,
                                     const std::vector<std::u16string>& arguments) {
  std::vector<std::string> environment = {
      "TARVEL_ROOT=" + GetMachineRoot().string(),
      "TARVEL_IDENTITY=" + ToUtf8(identity.Account()),
      "TARVEL_GROUPS=" + ToUtf8(identity.GroupsText()),
      "TARVEL_SERVICE=" + ToUtf8(record.name),
      "TARVEL_SERVICE_READY_FD=" + std::to_string(kReadyFd),
      "PATH=/usr/local/bin:/usr/bin:/bin",
  };
  if (!arguments.empty()) {
    std::string joined;
    for (size_t i = 0; i < arguments.size(); ++i)
      joined += (i ? std::string(1, kArgumentSeparator) : "") + ToUtf8(arguments[i]);
    environment.push_back("TARVEL_SERVICE_ARGS=" + joined);
  }
  // The test tools' settings reach the service like any program of the machine.
  for (const char* tool : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(tool)) environment.push_back(std::string(tool) + "=" + value);
  return environment;
}

// Spawns the service's image in a session of its own with nothing of the
// caller's environment; its output goes to <root>/logs/services/<name>.log.
// Answers the pid, or -1 with the error.
pid_t Spawn(const std::vector<std::string>& words, const std::vector<std::string>& environment,
            const ServiceRecord& record, int readyFd, DWORD& error) {
  std::vector<std::string> args = words;
  std::vector<char*> argv, envp;
  for (std::string& word : args) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  SpawnFileActions actions(ServiceLogFolder(GetMachineRoot()) / (ToUtf8(record.name) + ".log"));
  posix_spawn_file_actions_adddup2(actions.Get(), readyFd, kReadyFd);
  posix_spawn_file_actions_addclosefrom_np(actions.Get(), kReadyFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, argv[0], actions.Get(), &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    error = result == ENOENT ? ERROR_FILE_NOT_FOUND : result == EACCES ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT;
    return -1;
  }
  return pid;
}

enum class Arrival { kReady, kEnded, kTimedOut };

// Waits for the ready byte the dispatcher writes once it serves.
Arrival WaitReady(int readFd, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return Arrival::kTimedOut;
    pollfd fd{readFd, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Arrival::kTimedOut;
    char byte = 0;
    const ssize_t n = read(readFd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? Arrival::kReady : Arrival::kEnded;
  }
}

// The start itself, under the service's start lock.
DWORD Launch(const ServiceRecord& record, const std::vector<std::u16string>& arguments) {
  const std::u16string fold = Fold(record.name);
  const auto table = Table();
  ThreadIdentity identity(u"", u"");
  std::u16string password = Password(fold);
  const DWORD logon = LogOnService(record.objectName, password, identity);
  std::fill(password.begin(), password.end(), u'\0');
  if (logon != ERROR_SUCCESS) {
    LogLogonFailed(record.name, record.objectName, logon);
    return ERROR_SERVICE_LOGON_FAILED;
  }
  const std::vector<std::string> words = ProgramAndArguments(record.imagePath);
  if (words.empty() || words[0].empty() || access(words[0].c_str(), X_OK) != 0) {
    LogStartFailed(record.displayName, ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
  }

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  // dup2 onto the same number would leave close-on-exec set.
  if (pipeFds[1] == kReadyFd) {
    const int moved = fcntl(pipeFds[1], F_DUPFD_CLOEXEC, kReadyFd + 1);
    close(pipeFds[1]);
    pipeFds[1] = moved;
  }
  table->SetStarting(fold);
  DWORD error = ERROR_SUCCESS;
  const pid_t pid = Spawn(words, Environment(record, identity, arguments), record, pipeFds[1], error);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    table->SetStoppedBy(fold, 0, 0, error, false);
    LogStartFailed(record.displayName, error);
    return error;
  }
  const uint64_t started = ProcessStartTicks(pid);
  table->SetProcess(fold, pid, started);
  const DWORD timeoutMs = PipeTimeoutMs();
  const Arrival arrival = WaitReady(pipeFds[0], timeoutMs);
  close(pipeFds[0]);
  if (arrival == Arrival::kReady) {
    // The service lives on; its exit status is collected whenever it ends.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return ERROR_SUCCESS;
  }
  if (arrival == Arrival::kTimedOut) {
    kill(pid, SIGKILL);
    LogConnectTimeout(record.displayName, timeoutMs);
  }
  waitpid(pid, nullptr, 0);
  const DWORD failure = arrival == Arrival::kTimedOut ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_PROCESS_ABORTED;
  table->SetStoppedBy(fold, pid, started, failure, false);
  LogStartFailed(record.displayName, failure);
  return failure;
}

// Starts a service that is stopped, its dependencies first; `chain` holds the
// services being started on the way here.
DWORD Start(const std::u16string& name, const std::vector<std::u16string>& arguments,
            std::vector<std::u16string>& chain) {
  if (BuiltinService(name)) return ERROR_SERVICE_ALREADY_RUNNING;
  const std::optional<ServiceRecord> record = ReadRecord(name);
  if (!record) return ERROR_SERVICE_DOES_NOT_EXIST;
  const std::u16string fold = Fold(name);
  ServiceState state = CurrentState(record->name, record->displayName);
  if (state.deleted) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (record->start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  if (state.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  // A user who may only read the state (nor take the database lock) cannot start.
  if (Table()->ReadOnly()) return ERROR_ACCESS_DENIED;
  // Only a holder of the database lock keeps a start back; another start
  // checking at the same moment must not.
  if (!FileLock(DatabaseLockPath(), FileLock::Mode::kTryShared).Held()) return ERROR_SERVICE_DATABASE_LOCKED;
  if (std::find(chain.begin(), chain.end(), fold) != chain.end()) return ERROR_CIRCULAR_DEPENDENCY;

  chain.push_back(fold);
  for (const std::u16string& dependency : record->dependencies) {
    if (BuiltinService(dependency)) continue;
    const std::optional<ServiceRecord> needed = ReadRecord(dependency);
    if (!needed || Table()->Get(Fold(dependency)).deleted) {
      LogStartFailed(record->displayName, ERROR_SERVICE_DEPENDENCY_DELETED);
      chain.pop_back();
      return ERROR_SERVICE_DEPENDENCY_DELETED;
    }
    const DWORD error = Start(needed->name, {}, chain);
    if ((error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING) ||
        !WaitUntilRunning(*needed, PipeTimeoutMs())) {
      LogStartFailed(record->displayName, ERROR_SERVICE_DEPENDENCY_FAIL);
      chain.pop_back();
      return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
  }
  chain.pop_back();

  // One starter at a time; whoever waited finds it started.
  const FileLock starting(StartLockPath(state.id), FileLock::Mode::kWait);
  state = CurrentState(record->name, record->displayName);
  if (state.deleted) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (state.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  return Launch(*record, arguments);
}

DWORD StartAsManager(const std::u16string& name, const std::vector<std::u16string>& arguments) {
  const ImpersonationScope asManager(ManagerIdentity());
  std::vector<std::u16string> chain;
  return Start(name, arguments, chain);
}

}  // namespace
}  // namespace qn::svc

using namespace qn::svc;

BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
  const auto service = ScHandles::Instance().Lookup(hService, ScKind::kService);
  if (!service) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(service->access & SERVICE_START)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (dwNumServiceArgs > 0 && lpServiceArgVectors == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::u16string> arguments;
  for (DWORD i = 0; i < dwNumServiceArgs; ++i) {
    if (lpServiceArgVectors[i] == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    arguments.emplace_back(lpServiceArgVectors[i]);
  }
  try {
    const DWORD error = StartAsManager(service->name, arguments);
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
  } catch (const qn::Error& e) {
    SetFailureMessage(e.what());
    SetLastError(qn::Win32CodeOf(e.Result()));
    return FALSE;
  }
}

namespace qn {

std::filesystem::path ServiceLogFolder(const std::filesystem::path& root) { return root / "logs" / "services"; }

std::vector<ServiceStartResult> BootServices() {
  std::vector<ServiceStartResult> results;
  const ImpersonationScope asManager(svc::ManagerIdentity());
  for (const std::u16string& name : svc::ListRecords()) {
    const std::optional<svc::ServiceRecord> record = svc::ReadRecord(name);
    if (!record || record->start != SERVICE_AUTO_START) continue;
    try {
      if (svc::CurrentState(record->name, record->displayName).state != SERVICE_STOPPED) continue;
      std::vector<std::u16string> chain;
      DWORD error = svc::Start(record->name, {}, chain);
      if (error == ERROR_SERVICE_ALREADY_RUNNING) error = ERROR_SUCCESS;  // started as a dependency
      results.push_back({record->name, error});
    } catch (const Error& e) {
      results.push_back({record->name, qn::Win32CodeOf(e.Result())});
    }
  }
  return results;
}

}  // namespace qn

namespace qn::svc {
namespace {

// Activation's way in: starts the service on COM's behalf unless it runs.
DWORD StartForActivation(const char16_t* serviceName) {
  if (serviceName == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    const DWORD error = StartAsManager(serviceName, {});
    return error == ERROR_SERVICE_ALREADY_RUNNING ? ERROR_SUCCESS : error;
  } catch (const qn::Error& e) {
    return qn::Win32CodeOf(e.Result());
  }
}

DWORD StateForActivation(const char16_t* serviceName) {
  if (serviceName == nullptr) return 0;
  try {
    if (BuiltinService(serviceName)) return SERVICE_RUNNING;
    const std::optional<ServiceRecord> record = ReadRecord(serviceName);
    if (!record) return 0;
    return CurrentState(record->name, record->displayName).state;
  } catch (const qn::Error&) {
    return 0;
  }
}

DWORD ExitCodeForActivation(const char16_t* serviceName) {
  if (serviceName == nullptr) return ERROR_SUCCESS;
  try {
    if (BuiltinService(serviceName)) return ERROR_SUCCESS;
    const std::optional<ServiceRecord> record = ReadRecord(serviceName);
    if (!record) return ERROR_SUCCESS;
    return CurrentState(record->name, record->displayName).exitCode;
  } catch (const qn::Error&) {
    return ERROR_SUCCESS;
  }
}

// COM stands below the manager and does not link it: the manager hands
// activation its calls as soon as this library is loaded.
struct ActivationRegistrar {
  ActivationRegistrar() { SetServiceManagerCalls({&StartForActivation, &StateForActivation, &ExitCodeForActivation}); }
};
const ActivationRegistrar kActivationRegistrar;

}  // namespace
}  // namespace qn::svc
