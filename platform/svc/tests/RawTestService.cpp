// A service written straight on the manager's calls, for the manager's tests.
// Its record's Parameters key steers it:
//   HoldStart / HoldStop (DWORD 1): stays start- or stop-pending, its check
//     point rising, until the test sets Release to 1
//   ExitCode (DWORD): the exit code it reports when it stops
//   Pausable (DWORD 1): accepts pause and continue too
// and it writes what it saw there: Identity, Groups, Arguments, Controls;
// its main's entry and end go to the Application log.
// Run by hand it fails as a service program does outside the manager; with
// "query", "start" or "delete" and a service's name it is a client of the
// manager instead and prints the service's state, "started" or "deleted",
// else "error <code>".
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "EventLog.h"
#include "LastError.h"
#include "ProcessApi.h"
#include "Registry.h"
#include "ThreadIdentity.h"
#include "WideString.h"
#include "WinSvc.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stop = false;
std::u16string g_name;
SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_current{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};

std::u16string ParametersKey() { return u"SYSTEM\\CurrentControlSet\\Services\\" + g_name + u"\\Parameters"; }

DWORD Parameter(const char16_t* name) {
  DWORD value = 0, size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, ParametersKey().c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

void Note(const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, ParametersKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * 2));
  RegCloseKey(key);
}

void Report(DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0) {
  std::lock_guard lock(g_mutex);
  g_current.dwCurrentState = state;
  g_current.dwCheckPoint = checkPoint;
  g_current.dwWaitHint = waitHint;
  g_current.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | (Parameter(u"Pausable") ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0) : 0;
  if (state == SERVICE_STOPPED) g_current.dwWin32ExitCode = Parameter(u"ExitCode");
  SetServiceStatus(g_status, &g_current);
}

// Pending with a rising check point until the test releases it.
void Hold(const char16_t* option, DWORD state, DWORD waitHint) {
  if (!Parameter(option)) return;
  for (DWORD checkPoint = 1; !Parameter(u"Release"); ++checkPoint) {
    Report(state, checkPoint, waitHint);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  Note(u"Controls", qn::ToUtf16(std::to_string(control)));
  switch (control) {
    case SERVICE_CONTROL_STOP: {
      Report(SERVICE_STOP_PENDING, 0, 2000);
      std::lock_guard lock(g_mutex);
      g_stop = true;
      g_changed.notify_all();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_PAUSE:
      Report(SERVICE_PAUSED);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      Report(SERVICE_RUNNING);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// An Application-log entry of this service's own ("main entered", "main left").
void Log(const char16_t* text) {
  HANDLE source = RegisterEventSourceW(nullptr, g_name.c_str());
  ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, &text, nullptr);
  DeregisterEventSource(source);
}

void ServiceMain(DWORD argc, LPWSTR* argv) {
  g_name = argv[0];
  Log(u"main entered");
  g_status = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
  const qn::ThreadIdentity self = qn::ThreadIdentity::Process();
  Note(u"Identity", self.Account());
  Note(u"Groups", self.GroupsText());
  std::u16string arguments;
  for (DWORD i = 0; i < argc; ++i) arguments += (i ? u" " : u"") + std::u16string(argv[i]);
  Note(u"Arguments", arguments);
  Report(SERVICE_START_PENDING, 0, 1000);
  Hold(u"HoldStart", SERVICE_START_PENDING, 1000);
  Report(SERVICE_RUNNING);
  {
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [] { return g_stop; });
  }
  // The handler's hint again: whatever a stop's answer catches is the same.
  Hold(u"HoldStop", SERVICE_STOP_PENDING, 2000);
  Log(u"main left");
  Report(SERVICE_STOPPED);
}

}  // namespace

// The client: what another process (or another Unix user) gets from the manager.
int Client(const std::string& verb, const std::u16string& service) {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  const SC_HANDLE handle = manager ? OpenServiceW(manager, service.c_str(), SERVICE_ALL_ACCESS) : nullptr;
  SERVICE_STATUS status{};
  if (handle != nullptr && verb == "query" && QueryServiceStatus(handle, &status))
    std::printf("%u\n", status.dwCurrentState);
  else if (handle != nullptr && verb == "start" && StartServiceW(handle, 0, nullptr))
    std::printf("started\n");
  else if (handle != nullptr && verb == "delete" && DeleteService(handle))
    std::printf("deleted\n");
  else
    std::printf("error %u\n", GetLastError());
  if (handle != nullptr) CloseServiceHandle(handle);
  if (manager != nullptr) CloseServiceHandle(manager);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3) return Client(argv[1], qn::ToUtf16(argv[2]));
  char16_t name[] = u"";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "qn_svc_test_service: StartServiceCtrlDispatcher failed with %u\n", error);
    ExitProcess(error);
  }
  ExitProcess(0);
}
