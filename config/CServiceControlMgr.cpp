/*
 * Talks to the service control manager about the service kServiceName names: opens it, stops it,
 * tells whether it is registered, and registers it by running its executable. A CServiceControlMgr
 * owns the manager handle and at most one database lock, and the free functions build a
 * short-lived one or work on a handle given to them. Failing Windows calls are raised as HRESULTs,
 * except while stopping the service, where they end the work quietly once the manager is open.
 */
#include "CServiceControlMgr.h"

#include <algorithm>
#include <array>

#include "CAtlException.h"
#include "CQnTarvConfigApp.h"
#include "CRegKey.h"
#include "HandleTable.h"
#include "LastError.h"
#include "ProcessApi.h"
#include "RegistryValues.h"

namespace {

// Call it directly after the failing function: another Windows call in between may replace the
// thread's last error.
[[noreturn]] void ThrowLastError() { AtlThrow(HRESULT_FROM_WIN32(GetLastError())); }

// Closes a process's handles when it goes.
class CProcessHandles {
 public:
  explicit CProcessHandles(const PROCESS_INFORMATION& info) : m_info(info) {}
  ~CProcessHandles() {
    CloseHandle(m_info.hThread);
    CloseHandle(m_info.hProcess);
  }
  // A copy would close both handles a second time.
  CProcessHandles(const CProcessHandles&) = delete;
  CProcessHandles& operator=(const CProcessHandles&) = delete;

 private:
  PROCESS_INFORMATION m_info;
};

constexpr DWORD kManagerAccess = SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_LOCK;
constexpr DWORD kStopWaitMs = 10000;
constexpr DWORD kInstallWaitMs = 30000;

}  // namespace

CServiceControlMgr::CServiceControlMgr() {
  m_handle = OpenSCManagerW(nullptr, nullptr, kManagerAccess);
  if (m_handle == nullptr) ThrowLastError();
}

CServiceControlMgr::~CServiceControlMgr() {
  // The lock was obtained through m_handle, so it is given back before that handle closes.
  Unlock();
  CloseServiceHandle(m_handle);
}

void CServiceControlMgr::Lock() {
  // Locks are not counted: after two calls of Lock, one Unlock releases the database.
  if (m_lock != nullptr) return;
  m_lock = LockServiceDatabase(m_handle);
  if (m_lock == nullptr) ThrowLastError();
}

void CServiceControlMgr::Unlock() {
  if (m_lock != nullptr) UnlockServiceDatabase(m_lock);
  m_lock = nullptr;
}

CServiceControl CServiceControlMgr::OpenService(DWORD access) const {
  CServiceControl service(OpenServiceW(m_handle, kServiceName, access));
  if (!service) ThrowLastError();
  return service;
}

void CServiceControlMgr::StopService() const {
  const CServiceControl service(OpenServiceW(m_handle, kServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) return;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) return;
  // The result is not looked at: a service already stopping may refuse the control, and the wait
  // below still sees it stop.
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  WaitForServiceStop(service);
}

bool WaitForServiceStop(SC_HANDLE service) {
  IClock& clock = TheApp().Clock();
  const ULONGLONG start = clock.TickCount();
  // The unsigned difference stays right when the tick count wraps. The limit is tested only before
  // a query, so the last sleep can carry the wait about a second past it.
  while (clock.TickCount() - start < kStopWaitMs) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    // A service that reports no useful hint is still not polled in a spin.
    clock.Sleep(std::clamp<DWORD>(status.dwWaitHint, 100, 1000));
  }
  return false;
}

void StopConfigService() {
  const CServiceControlMgr manager;
  manager.StopService();
}

bool IsServiceInstalled() {
  CServiceControlMgr manager;
  manager.Lock();
  const CServiceControl service(OpenServiceW(manager, kServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
  if (service) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) return false;
  AtlThrow(HRESULT_FROM_WIN32(error));
}

void InstallService() {
  CRegKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ);
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  // The value's NUL is part of its data; a string without one is not used.
  std::array<char16_t, MAX_PATH + 1> path{};
  DWORD type = 0;
  // One unit less than the zeroed array holds, so data that fills the whole size is still followed
  // by a NUL.
  DWORD size = MAX_PATH * sizeof(char16_t);
  status = RegQueryValueExW(key, u"Service", nullptr, &type, reinterpret_cast<LPBYTE>(path.data()), &size);
  if (status == ERROR_SUCCESS && type != REG_SZ) status = ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  // CreateProcessW may write to the command line, so it gets a buffer of its own instead of a
  // literal.
  std::u16string commandLine = u"/Service";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path.data(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    ThrowLastError();
  // Closes both handles on each way out, the throws included; closing them does not end the
  // process.
  const CProcessHandles handles(info);
  if (TheApp().Clock().Wait(info.hProcess, kInstallWaitMs) == WAIT_TIMEOUT) AtlThrow(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(info.hProcess, &exitCode)) ThrowLastError();
  // The service executable's exit code is its registration's HRESULT.
  if (exitCode != 0) AtlThrow(static_cast<HRESULT>(exitCode));
}
