/*
 * Registers, removes, starts and stops the service from outside its process, and ends server
 * processes that run directly from the same executable. Installing and removing run the executable
 * with a switch and then finish the work through the service manager. The methods open handles of
 * their own for one call, so the object keeps just the service name and an optional progress
 * stream. Start, Stop and WaitForItsStart leave pending states to WaitWhile, which polls until the
 * state changes or the service's hints run out. Service manager errors go through Fail, which
 * throws them as CtlFailure, in some cases with the service's latest event log lines.
 */
#include "ServiceManagerClient.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <thread>

#include "CtlFailure.h"
#include "EventLog.h"
#include "HandleTable.h"
#include "LastError.h"
#include "LogonApi.h"
#include "MachineRoot.h"
#include "NtSecApi.h"
#include "ScHandle.h"
#include "ServiceManager.h"
#include "WideString.h"

// Handed to posix_spawn in RunSwitch, so the executable sees the same environment as this process,
// including TARVEL_ROOT when it is set.
extern char** environ;

namespace qn::ctl {

namespace {

// The configuration program waits this long for the executable's own
// installation or removal.
constexpr auto kRegistrationWait = std::chrono::seconds(30);
// The pause between two looks, shared by the waits for a child process, for a service state and
// for a local server's end.
constexpr auto kPoll = std::chrono::milliseconds(20);
// The longest a plain local server's stop is waited for.
constexpr auto kLocalServerStop = std::chrono::minutes(5);
// A long wait for the service shows its progress this often.
constexpr auto kProgressLines = std::chrono::seconds(5);
// ERROR_SERVICE_SPECIFIC_ERROR: the service set an exit code of its own.
constexpr DWORD kServiceSpecificError = 1066;

// Owns an LSA policy handle, so that GrantServiceLogon closes it also when it leaves by an
// exception.
class LsaPolicy {
 public:
  LsaPolicy() = default;
  ~LsaPolicy() {
    if (m_handle) LsaClose(m_handle);
  }
  LsaPolicy(const LsaPolicy&) = delete;
  LsaPolicy& operator=(const LsaPolicy&) = delete;
  // For LsaOpenPolicy to fill in. It must be used at most once per object: a second handle would
  // overwrite the first without closing it.
  PLSA_HANDLE Out() { return &m_handle; }
  LSA_HANDLE Get() const { return m_handle; }

 private:
  LSA_HANDLE m_handle = nullptr;
};

// On false the reason is still in GetLastError, which the callers read straight away.
bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed) != FALSE;
}

// Runs `executable` with one switch and waits for its exit (at most the
// registration wait); its exit status, or the failure of the step.
void RunSwitch(const std::filesystem::path& executable, const char* option, const std::string& step) {
  // A named copy, because argv points into its characters until the spawn has returned.
  const std::string program = executable.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error instead of setting errno. Just ENOENT gets a code of its own;
  // the other errors share ERROR_ACCESS_DENIED, and the detail text carries the real reason.
  if (const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ); error != 0)
    throw CtlFailure(step, HRESULT_FROM_WIN32(error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED),
                     program + ": " + std::strerror(error));
  const auto deadline = std::chrono::steady_clock::now() + kRegistrationWait;
  int status = 0;
  for (;;) {
    // WNOHANG answers 0 at once while the child still runs, which leaves room for the deadline
    // check below.
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Waits without WNOHANG this time: SIGKILL cannot be held off by the child, and collecting
      // it keeps it from staying behind as a zombie.
      waitpid(pid, &status, 0);
      throw CtlFailure(step, HRESULT_FROM_WIN32(ERROR_TIMEOUT), program + " " + option + " did not end within 30 s");
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Success is a normal exit with status 0. Another status or death by a signal is a failure, and
  // the text tells which.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WTERMSIG(status));
  throw CtlFailure(step, E_FAIL, program + " " + option + " ended with " + how);
}

// "DOMAIN\user" split at the backslash; no domain when there is none.
std::pair<std::u16string, std::u16string> SplitAccount(const std::u16string& account) {
  // Splits at the first backslash: "DOM\ann" gives "DOM" and "ann", while "ann@dom" has none and
  // stays whole as the user.
  const size_t slash = account.find(u'\\');
  if (slash == std::u16string::npos) return {std::u16string(), account};
  return {account.substr(0, slash), account.substr(slash + 1)};
}

// A network logon: the right to log on as a service is granted only after.
void CheckLogon(const std::u16string& account, const std::u16string& password) {
  const auto [domain, user] = SplitAccount(account);
  HANDLE token = nullptr;
  // An empty domain is passed as null rather than as an empty string, which leaves it to
  // LogonUserW where to look the account up. The token serves just as proof that the password fits
  // and is closed at once.
  if (!LogonUserW(user.c_str(), domain.empty() ? nullptr : domain.c_str(), password.c_str(), LOGON32_LOGON_NETWORK,
                  LOGON32_PROVIDER_DEFAULT, &token))
    throw CtlFailure("checking the password of " + qn::ToUtf8(account), HRESULT_FROM_WIN32(GetLastError()));
  CloseHandle(token);
}

// Resolves the account name to its SID, since LSA grants rights to SIDs, and then adds the right
// to that SID in the local policy.
void GrantServiceLogon(const std::u16string& account) {
  const std::string step = "granting " + qn::ToUtf8(account) + " the right to log on as a service";
  BYTE sid[SECURITY_MAX_SID_SIZE] = {};
  DWORD sidSize = sizeof sid;
  char16_t domain[256] = {};
  DWORD domainSize = 256;
  SID_NAME_USE use = SidTypeUser;
  if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, domain, &domainSize, &use))
    throw CtlFailure(step, HRESULT_FROM_WIN32(GetLastError()));
  LSA_OBJECT_ATTRIBUTES attributes{};
  LsaPolicy policy;
  NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, policy.Out());
  // LSA calls answer an NTSTATUS and do not set the last error. A failed open skips the grant, and
  // either failure is translated by the one check at the end.
  if (status == STATUS_SUCCESS) {
    std::u16string right = u"SeServiceLogonRight";
    // LSA counts these lengths in bytes and without a terminator: the 19 characters of the right's
    // name make 38. The string must outlive the call, because the structure just points to it.
    LSA_UNICODE_STRING rights{static_cast<USHORT>(right.size() * sizeof(char16_t)),
                              static_cast<USHORT>(right.size() * sizeof(char16_t)), right.data()};
    status = LsaAddAccountRights(policy.Get(), sid, &rights, 1);
  }
  if (status != STATUS_SUCCESS) throw CtlFailure(step, HRESULT_FROM_WIN32(LsaNtStatusToWinError(status)));
}

// The processes of `executable` whose machine root is this one.
std::vector<pid_t> ProcessesOfThisRoot(const std::filesystem::path& executable) {
  std::error_code error;
  // The exe links under /proc name the real file, so the executable's path is resolved through its
  // symbolic links before comparing. If it does not exist the result is empty, and the search ends
  // with no process found.
  const std::filesystem::path program = std::filesystem::canonical(executable, error);
  const std::filesystem::path root = std::filesystem::weakly_canonical(qn::GetMachineRoot(), error);
  std::vector<pid_t> found;
  if (program.empty()) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::error_code ignored;
    // A link that cannot be read, or an entry that is no process, gives an empty path, which never
    // equals the program, so it is passed over without an error.
    if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != program) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    // The entries of environ are separated by zero bytes, not by newlines. A process whose
    // environment lacks TARVEL_ROOT, or cannot be read, is not counted.
    for (std::string variable; std::getline(in, variable, '\0');) {
      if (variable.rfind("TARVEL_ROOT=", 0) != 0) continue;
      // "TARVEL_ROOT=" is 12 characters long, so the rest is the value. It is resolved in the same
      // way as this client's root, so that two spellings of one directory match.
      if (std::filesystem::weakly_canonical(variable.substr(12), ignored) == root)
        found.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
      // The first TARVEL_ROOT decides. Going on could add the same process twice.
      break;
    }
  }
  return found;
}

// Gone, or ended and waiting only for its parent to collect it.
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  // The line reads like "123 (name) Z 1 ...". The name may itself contain parentheses and spaces,
  // so the state is looked for after the last closing one; " Z" there marks a zombie.
  const size_t name = stat.rfind(')');
  return name == std::string::npos || stat.compare(name + 1, 2, " Z") == 0;
}

// An event belongs to the service when its source is the service name, or when one of its strings
// is exactly the service or display name. The second case catches events that another source, such
// as the service manager, logs about the service. An empty display name is left out, as it would
// match every empty string.
bool Mentions(const EventLogRecord& record, const std::u16string& name, const std::u16string& displayName) {
  if (qn::EqualsIgnoreCase(record.source, name)) return true;
  return std::any_of(record.strings.begin(), record.strings.end(), [&](const std::u16string& s) {
    return qn::EqualsIgnoreCase(s, name) || (!displayName.empty() && qn::EqualsIgnoreCase(s, displayName));
  });
}

}  // namespace

// The stream is not owned and must outlive the client; with null the waits and the reinstallation
// print nothing.
ServiceManagerClient::ServiceManagerClient(std::u16string serviceName, std::ostream* progress)
    : m_serviceName(std::move(serviceName)), m_progress(progress) {}

const char* ServiceManagerClient::StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

// Does not return: callers rely on the throw and go on without a check of their own. The error
// code comes in as an argument because reading the manager's message and the events makes further
// calls that may change the last error.
void ServiceManagerClient::Fail(const std::string& step, DWORD error, bool withEvents) const {
  std::string detail;
  if (error == ERROR_SERVICE_DOES_NOT_EXIST)
    detail = "the service " + qn::ToUtf8(m_serviceName) + " is not installed: run `tarvel-ctl install`";
  if (const std::string manager = ScLastErrorMessage(); !manager.empty()) detail += manager;
  throw CtlFailure(step, HRESULT_FROM_WIN32(error), detail, withEvents ? LastEvents(5) : std::vector<std::string>{});
}

ScHandle ServiceManagerClient::OpenToQuery() const {
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) Fail("opening the service manager", GetLastError());
  ScHandle service(OpenServiceW(manager.Get(), m_serviceName.c_str(), SERVICE_QUERY_STATUS));
  // A service that is not installed gives an empty handle, which Query and WaitForItsStart treat
  // as an answer. Other errors are thrown.
  if (!service && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) Fail("opening the service", GetLastError());
  return service;
}

std::optional<SERVICE_STATUS_PROCESS> ServiceManagerClient::Query() const {
  const ScHandle service = OpenToQuery();
  // No value means not installed, so callers can tell that from a service that is installed but
  // stopped.
  if (!service) return std::nullopt;
  SERVICE_STATUS_PROCESS status{};
  if (!QueryStatus(service.Get(), status)) Fail("querying the service", GetLastError());
  return status;
}

// The result points into `buffer`, as do its strings, so it holds just as long as the caller keeps
// that buffer unchanged. Failures answer null instead of throwing, because LastEvents calls this
// while Fail puts a failure together, and a new exception would replace the one being reported.
const QUERY_SERVICE_CONFIGW* ServiceManagerClient::QueryConfig(std::vector<BYTE>& buffer) const {
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const ScHandle service(manager ? OpenServiceW(manager.Get(), m_serviceName.c_str(), SERVICE_QUERY_CONFIG) : nullptr);
  DWORD needed = 0;
  // The first call has no room on purpose: it is expected to fail and to answer the size needed.
  // Should it succeed, there is nothing to read.
  if (!service || QueryServiceConfigW(service.Get(), nullptr, 0, &needed) || needed == 0) return nullptr;
  buffer.assign(needed, 0);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  return QueryServiceConfigW(service.Get(), config, needed, &needed) ? config : nullptr;
}

std::u16string ServiceManagerClient::Account() const {
  std::vector<BYTE> buffer;
  const QUERY_SERVICE_CONFIGW* config = QueryConfig(buffer);
  // Copied while `buffer` still lives. Empty means that the configuration could not be read or
  // names no account.
  return config && config->lpServiceStartName ? std::u16string(config->lpServiceStartName) : std::u16string();
}

bool ServiceManagerClient::Install(const std::filesystem::path& executable, const std::u16string& account,
                                   const std::u16string& password) const {
  // Comes before anything is changed, so that a wrong password leaves a running service running
  // and its registration as it was.
  if (!account.empty()) CheckLogon(account, password);
  // The registration would stop a running service on its own, unseen: it is
  // stopped here, where the client says so, and started again once done.
  const std::optional<SERVICE_STATUS_PROCESS> state = Query();
  // Pending states count as running too: a service caught while starting or stopping is started
  // again at the end.
  const bool wasRunning = state && state->dwCurrentState != SERVICE_STOPPED;
  if (wasRunning) {
    if (m_progress) *m_progress << "The service runs: it is stopped to be installed again." << std::endl;
    Stop();
  }
  // Must come before the account is set, as the step below opens the registered service.
  RunSwitch(executable, "/Service", "installing the service (" + executable.filename().string() + " /Service)");
  if (!account.empty()) {
    // The right is granted before the account is entered, so that the start at the end can already
    // log on with it.
    GrantServiceLogon(account);
    const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) Fail("opening the service manager", GetLastError());
    const ScHandle service(OpenServiceW(manager.Get(), m_serviceName.c_str(), SERVICE_CHANGE_CONFIG));
    if (!service) Fail("opening the service", GetLastError());
    // SERVICE_NO_CHANGE and the null arguments leave the rest of the registration as the
    // executable made it; account and password alone are replaced.
    if (!ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, account.c_str(), password.c_str(), nullptr))
      Fail("setting the service's account to " + qn::ToUtf8(account), GetLastError());
  }
  if (wasRunning) Start();
  return wasRunning;
}

void ServiceManagerClient::Uninstall(const std::filesystem::path& executable) const {
  // Asked first, so that a service that is not installed is reported as such before the executable
  // is run.
  if (!Query()) Fail("opening the service", ERROR_SERVICE_DOES_NOT_EXIST);
  Stop();
  RunSwitch(executable, "/UnregServer", "removing the service (" + executable.filename().string() + " /UnregServer)");
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) Fail("opening the service manager", GetLastError());
  const ScHandle service(OpenServiceW(manager.Get(), m_serviceName.c_str(), DELETE));
  if (!service) {
    // The executable's own removal has already taken the registration away, so nothing is left to
    // delete.
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return;
    Fail("opening the service", GetLastError());
  }
  // A service marked for deletion counts as removed: the service manager drops it once the last
  // open handle to it is closed.
  if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
    Fail("removing the service", GetLastError());
}

// Polls while the service is in the `pending` state and returns the first status that shows
// another one, at once if it is not pending at all. The caller must check which state that is,
// since leaving START_PENDING may mean RUNNING as well as STOPPED. Each period allowed is the
// larger of the service's hint and `atLeast`: with 30 s, a hint of 2000 ms allows 30 s and one of
// 60000 ms allows 60 s.
SERVICE_STATUS_PROCESS ServiceManagerClient::WaitWhile(SC_HANDLE service, DWORD pending, const char* step,
                                                       std::chrono::milliseconds atLeast) const {
  SERVICE_STATUS_PROCESS status{};
  if (!QueryStatus(service, status)) Fail(step, GetLastError());
  // Reads `status` by reference, so each call uses the hint of the latest query.
  const auto hint = [&] { return std::max(std::chrono::milliseconds(status.dwWaitHint), atLeast); };
  // Each wait hint counts from the last check point that moved on.
  DWORD checkPoint = status.dwCheckPoint;
  const auto begun = std::chrono::steady_clock::now();
  auto deadline = begun + hint();
  auto shown = std::chrono::steady_clock::time_point();
  while (status.dwCurrentState == pending) {
    const auto now = std::chrono::steady_clock::now();
    // What the service says of its progress, every few seconds of a long wait.
    // Check point 0 is the pending state as the request set it: the service's
    // own reports of progress count from 1, so the first line waits for one,
    // or for a wait that is long without one.
    const bool reported = status.dwCheckPoint != 0 || now - begun >= kProgressLines;
    if (m_progress && reported && now - shown >= kProgressLines) {
      *m_progress << "Waiting: " << StateName(status.dwCurrentState) << ", check point " << status.dwCheckPoint
                  << ", wait hint " << status.dwWaitHint << " ms" << std::endl;
      shown = now;
    }
    std::this_thread::sleep_for(kPoll);
    if (!QueryStatus(service, status)) Fail(step, GetLastError());
    // Just a changed check point renews the deadline; a new hint with the old check point does
    // not. A service that keeps reporting progress may therefore take longer in total than a
    // single hint.
    if (status.dwCheckPoint != checkPoint) {
      checkPoint = status.dwCheckPoint;
      deadline = std::chrono::steady_clock::now() + hint();
    } else if (status.dwCurrentState == pending && std::chrono::steady_clock::now() > deadline) {
      // Reached just while the state is still pending, so a service that settles right at the
      // deadline is not failed.
      Fail(step, ERROR_SERVICE_REQUEST_TIMEOUT, true);
    }
  }
  return status;
}

void ServiceManagerClient::Start() const {
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) Fail("opening the service manager", GetLastError());
  const ScHandle service(OpenServiceW(manager.Get(), m_serviceName.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) Fail("opening the service", GetLastError());
  // A stop under way (it may have begun after the look) is waited for as
  // long as its hints say; the service is then started anew.
  for (int attempt = 0;; ++attempt) {
    // Returns at once when no stop is under way, which is the usual case.
    WaitWhile(service.Get(), SERVICE_STOP_PENDING, "waiting for the service's stop before starting it");
    // A service that someone else has started in the meantime is no failure; its start is waited
    // for like one made here.
    if (!StartServiceW(service.Get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
      Fail("starting the service", GetLastError(), true);
    // A start that resumes a recorded run builds its work list first: wait as
    // long as for a start this client's activation began.
    const SERVICE_STATUS_PROCESS status =
        WaitWhile(service.Get(), SERVICE_START_PENDING, "starting the service",
                  std::chrono::duration_cast<std::chrono::milliseconds>(kRegistrationWait));
    // Throws when the service has ended, so just the states other than STOPPED reach the checks
    // below.
    FailAStartThatStopped(status);
    if (status.dwCurrentState == SERVICE_RUNNING) return;
    // The third round is the last. A service that again and again leaves START_PENDING for
    // something other than RUNNING or STOPPED, such as a new stop, would otherwise keep this loop
    // going.
    if (attempt == 2) Fail("starting the service", ERROR_SERVICE_CANNOT_ACCEPT_CTRL, true);
  }
}

// Picks the code that tells the most: with exit code 1066 the service's own code is reported, so
// 1066 with a specific code of 5 gives 5, while an exit code of 1053 is reported as it is.
void ServiceManagerClient::FailAStartThatStopped(const SERVICE_STATUS_PROCESS& status) const {
  if (status.dwCurrentState != SERVICE_STOPPED) return;
  Fail("starting the service",
       status.dwWin32ExitCode == kServiceSpecificError ? status.dwServiceSpecificExitCode : status.dwWin32ExitCode,
       true);
}

// Waits for a start that something else began and starts nothing itself. A service that is not
// installed or not starting gets no wait.
void ServiceManagerClient::WaitForItsStart() const {
  const ScHandle service = OpenToQuery();
  if (!service) return;
  // The start builds the work list of a run it resumes: as long as the
  // configuration program waits for the executable.
  const SERVICE_STATUS_PROCESS status =
      WaitWhile(service.Get(), SERVICE_START_PENDING, "starting the service",
                std::chrono::duration_cast<std::chrono::milliseconds>(kRegistrationWait));
  // A service stopped by its stop control (exit code 0) has no failure to tell.
  if (status.dwWin32ExitCode != ERROR_SUCCESS) FailAStartThatStopped(status);
}

// Returns with the service stopped or throws; Install and Uninstall rely on that before they run
// the executable.
void ServiceManagerClient::Stop() const {
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) Fail("opening the service manager", GetLastError());
  const ScHandle service(OpenServiceW(manager.Get(), m_serviceName.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) Fail("opening the service", GetLastError());
  SERVICE_STATUS status{};
  if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = GetLastError();
    // Already stopped, which is what the caller wants.
    if (error == ERROR_SERVICE_NOT_ACTIVE) return;
    // A start under way is waited for, then stopped.
    if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) Fail("stopping the service", error);
    WaitWhile(service.Get(), SERVICE_START_PENDING, "stopping the service");
    // The start that was waited for may have ended by itself, so "not active" is again no failure
    // here.
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
      Fail("stopping the service", GetLastError());
  }
  const SERVICE_STATUS_PROCESS settled = WaitWhile(service.Get(), SERVICE_STOP_PENDING, "stopping the service");
  // Leaving STOP_PENDING is not enough: a service that went back to another state has not stopped.
  if (settled.dwCurrentState != SERVICE_STOPPED) Fail("stopping the service", ERROR_SERVICE_REQUEST_TIMEOUT, true);
}

bool ServiceManagerClient::StopLocalServer(const std::filesystem::path& executable) const {
  const std::vector<pid_t> servers = ProcessesOfThisRoot(executable);
  // All are signalled before the first is waited for, so that they shut down side by side and
  // share the one deadline below.
  for (const pid_t pid : servers) kill(pid, SIGTERM);
  // Its stop switches processing off and saves, as the service's does: as
  // long as the service's stop may take.
  const auto deadline = std::chrono::steady_clock::now() + kLocalServerStop;
  for (const pid_t pid : servers) {
    // These processes need not be children of this one, so waitpid cannot be used and their
    // entries in /proc are polled instead.
    while (!Ended(pid)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw CtlFailure("stopping the local server (process " + std::to_string(pid) + ")",
                         HRESULT_FROM_WIN32(ERROR_SERVICE_REQUEST_TIMEOUT));
      std::this_thread::sleep_for(kPoll);
    }
  }
  // Tells the caller whether there was a local server to stop at all.
  return !servers.empty();
}

// Gathers the service's events from both logs and returns the latest `count` as lines, oldest
// first. An unreadable log becomes a line of its own instead of an exception, so that Fail can
// still report the original failure.
std::vector<std::string> ServiceManagerClient::LastEvents(size_t count) const {
  std::u16string displayName;
  {
    std::vector<BYTE> buffer;
    const QUERY_SERVICE_CONFIGW* config = QueryConfig(buffer);
    // Copied out, because `config` points into the buffer that ends with this block.
    if (config && config->lpDisplayName) displayName = config->lpDisplayName;
  }
  std::vector<std::pair<std::string, std::string>> found;  // time, line
  for (std::u16string_view log : {qn::kSystemLog, qn::kApplicationLog}) {
    std::vector<EventLogRecord> records;
    try {
      records = ReadEventLog(log);
    } catch (const qn::Error& e) {
      // The empty time sorts this note before the dated events, so it is the first to go when
      // there are more than `count` lines.
      found.emplace_back("", std::string("(the ") + qn::ToUtf8(log) + " log cannot be read: " + e.what() + ")");
      continue;
    }
    for (const EventLogRecord& record : records) {
      if (!Mentions(record, m_serviceName, displayName)) continue;
      found.emplace_back(record.timeUtc, record.timeUtc + "  " + qn::ToUtf8(EventTypeName(record.type)) + "  " +
                                             qn::ToUtf8(record.source) + "  " + std::to_string(record.eventId) + "  " +
                                             qn::ToUtf8(RenderEventMessage(record)));
    }
  }
  // Times are compared as text. Being stable, the sort keeps events of the same time in the order
  // they were read, those of kSystemLog first.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  // With 12 lines found and a count of 5 it starts at index 7. With 3 found it starts at 0, since
  // the unsigned subtraction would wrap round.
  for (size_t i = found.size() > count ? found.size() - count : 0; i < found.size(); ++i)
    lines.push_back(found[i].second);
  return lines;
}

}  // namespace qn::ctl
