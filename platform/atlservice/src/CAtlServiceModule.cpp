/*
 * Runs an executable as a plain COM local server or as a Windows service, and registers or removes
 * it as either. WinMain ends after a registration switch; otherwise Start calls Run directly or
 * lets the service control dispatcher reach it through ServiceMain. Run leads from PreMessageLoop
 * through the message loop to PostMessageLoop, and the loop ends on a WM_QUIT posted by Handler or
 * by MonitorIdle. Static callbacks receive no object, so they find the module through
 * g_serviceModule. Status reports are guarded by m_statusMutex, the idle flags by m_idleMutex.
 */
#include "CAtlServiceModule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "CRegKey.h"
#include "EventLog.h"
#include "Guid.h"
#include "LastError.h"
#include "ObjBase.h"
#include "ProcessApi.h"
#include "Registry.h"
#include "SynchApi.h"
#include "ThreadApi.h"
#include "WideString.h"
#include "WinUser.h"

namespace {

// The one module of this executable, for the dispatcher's and handler's entries.
CAtlServiceModule* g_serviceModule = nullptr;
// Held while the unlock observer uses the module and while the module stops
// being reachable: COM's threads release objects until the process ends, also
// while the module is destroyed. It outlives every module.
std::mutex g_observerMutex;

// Longest a removal waits for the installed service to stop.
constexpr auto kStopLimit = std::chrono::seconds(30);
// The least a wait hint counts for: a service may report stop pending without one.
constexpr DWORD kLeastWaitHint = 1000;

// Closes a service manager handle at scope end.
struct ScHandle {
  // Must not be copied: the copy would close the same handle a second time. Where a service handle
  // follows its manager in a scope, it is closed first.
  SC_HANDLE handle;
  ~ScHandle() {
    if (handle) CloseServiceHandle(handle);
  }
  explicit operator bool() const { return handle != nullptr; }
};

// Folds only the letters A to Z, which is enough for the switch names: "regserver" equals
// "RegServer". The sizes are compared first because std::equal reads as many characters from b as
// a has.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

CAtlServiceModule::CAtlServiceModule(const CAtlModuleSettings& settings, std::u16string_view serviceName)
    : CAtlModule(settings), m_szServiceName(serviceName) {
  {
    std::lock_guard observer(g_observerMutex);
    g_serviceModule = this;
  }
  // S_FALSE, meaning that the thread had already joined, counts as success too and needs its own
  // CoUninitialize. After a failure WinMain refuses to run.
  m_comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

CAtlServiceModule::~CAtlServiceModule() {
  {
    // From here no release reaches this module.
    std::lock_guard observer(g_observerMutex);
    g_serviceModule = nullptr;
  }
  {
    qn::MutexScope lock(m_idleMutex);
    // Set under the mutex so that the monitor cannot miss it between testing the flag and starting
    // to wait.
    m_idleStop = true;
  }
  m_idleChanged.notify_all();
  // The monitor uses this object's members, so it must have ended before they are destroyed.
  if (m_idleMonitor.joinable()) m_idleMonitor.join();
  CAtlModule::SetUnlockObserver(nullptr);
  // Has to come before CoUninitialize, as the class objects must be released while COM is still
  // up.
  Term();
  if (m_comInitialized) CoUninitialize();
}

int CAtlServiceModule::WinMain(int nShowCmd) {
  if (!m_comInitialized) return -1;
  HRESULT hr = S_OK;
  if (ParseCommandLine(GetCommandLineW(), &hr)) hr = Start(nShowCmd);
  return static_cast<int>(hr);
}

// The views point into commandLine, so its buffer must outlive the result. For example, "C:\My
// App\a.exe" in quotes followed by /RegServer gives the single word RegServer.
std::vector<std::u16string_view> CAtlServiceModule::Switches(std::u16string_view commandLine) {
  // The program's name ends at its closing quote, or at the first blank. A
  // process started with an application name may get a command line without
  // it ("/Service" alone), which is read as switches from its start.
  size_t start = 0;
  if (!commandLine.empty() && commandLine[0] == u'"') {
    const size_t close = commandLine.find(u'"', 1);
    // Without a closing quote the whole line counts as the program's name and there are no
    // switches.
    start = close == std::u16string_view::npos ? commandLine.size() : close + 1;
  } else if (!commandLine.empty() && commandLine[0] != u'-' && commandLine[0] != u'/') {
    // With no blank the search returns npos, the largest size_t, so std::min turns it into the end
    // of the line. The same holds for the end of a word below.
    start = std::min(commandLine.find_first_of(u" \t"), commandLine.size());
  }
  std::vector<std::u16string_view> switches;
  for (size_t i = start; i < commandLine.size(); ++i) {
    if (commandLine[i] != u'-' && commandLine[i] != u'/') continue;
    const size_t end = std::min(commandLine.find_first_of(u" \t", i + 1), commandLine.size());
    switches.push_back(commandLine.substr(i + 1, end - i - 1));
  }
  return switches;
}

bool CAtlServiceModule::ParseCommandLine(std::u16string_view commandLine, HRESULT* pnRetCode) {
  *pnRetCode = S_OK;
  const std::vector<std::u16string_view> switches = CAtlServiceModule::Switches(commandLine);
  // Plain registration and removal are looked for in a pass of their own, so they win over Service
  // wherever they stand: "/Service /UnregServer" unregisters. Between these two, the first one on
  // the line decides.
  for (std::u16string_view word : switches) {
    if (EqualNoCase(word, u"UnregServer")) {
      *pnRetCode = UnregisterServer(true);
      if (SUCCEEDED(*pnRetCode)) *pnRetCode = UnregisterAppId();
      return false;
    }
    if (EqualNoCase(word, u"RegServer")) {
      *pnRetCode = RegisterAppId(false);
      if (SUCCEEDED(*pnRetCode)) *pnRetCode = RegisterServer(true);
      return false;
    }
  }
  for (std::u16string_view word : switches) {
    if (EqualNoCase(word, u"Service")) {
      *pnRetCode = RegisterAppId(true);
      if (SUCCEEDED(*pnRetCode)) *pnRetCode = RegisterServer(true);
      return false;
    }
  }
  return true;
}

// Removes any installed service first, so that registering again starts from a clean state and can
// turn a service back into a plain local server. The base class then writes the AppID, whose key
// must exist before LocalService can be set in it.
HRESULT CAtlServiceModule::RegisterAppId(bool bService) {
  if (!Uninstall()) return E_FAIL;
  HRESULT hr = CAtlModule::RegisterAppId();
  if (FAILED(hr)) return hr;
  const std::u16string appIdKey = u"AppID\\" + qn::GuidToString(*Settings().appId);
  CRegKey key;
  LSTATUS status = key.Open(HKEY_CLASSES_ROOT, appIdKey.c_str(), KEY_WRITE);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // The result is ignored because the value is often not there. If an old one stayed, Start would
  // take a plain server for a service.
  RegDeleteValueW(key, u"LocalService");
  if (!bService) return S_OK;
  status = key.SetStringValue(u"LocalService", m_szServiceName);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  return Install() ? S_OK : E_FAIL;
}

HRESULT CAtlServiceModule::UnregisterAppId() {
  if (!Uninstall()) return E_FAIL;
  const std::u16string appIdKey = u"AppID\\" + qn::GuidToString(*Settings().appId);
  CRegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, appIdKey.c_str(), KEY_WRITE) == ERROR_SUCCESS) RegDeleteValueW(key, u"LocalService");
  // Closed first so that no handle is open on the key while the base class unregisters the AppID.
  key.Close();
  return CAtlModule::UnregisterAppId();
}

const char16_t* CAtlServiceModule::BuildServiceDependencies(SC_HANDLE) { return nullptr; }

// Asks only for the right to connect and to read the configuration, so the check needs less than
// the full access Install and Uninstall ask for.
bool CAtlServiceModule::IsInstalled() const {
  ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager) return false;
  ScHandle service{OpenServiceW(manager.handle, m_szServiceName.c_str(), SERVICE_QUERY_CONFIG)};
  return static_cast<bool>(service);
}

bool CAtlServiceModule::Install() {
  if (IsInstalled()) return true;
  const std::u16string path = GetModuleFileName();
  // Refuses an unknown path and one of MAX_PATH characters or more before the service manager is
  // opened.
  if (path.empty() || path.size() >= MAX_PATH) return false;
  // The quotes keep a path with blanks in one piece; otherwise "C:\My App\a.exe" could be read as
  // the program "C:\My" with arguments.
  const std::u16string binaryPath = u"\"" + path + u"\"";
  ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  if (!manager) {
    MessageBoxW(nullptr, u"Could not open Service Manager", m_szServiceName.c_str(), MB_OK);
    return false;
  }
  ScHandle service{CreateServiceW(manager.handle, m_szServiceName.c_str(), m_szServiceName.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  binaryPath.c_str(), nullptr, nullptr, BuildServiceDependencies(manager.handle),
                                  nullptr, nullptr)};
  if (!service) {
    MessageBoxW(nullptr, u"Could not start service", m_szServiceName.c_str(), MB_OK);
    return false;
  }
  return true;
}

bool CAtlServiceModule::Uninstall() {
  if (!IsInstalled()) return true;
  const char16_t* caption = m_szServiceName.c_str();
  ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  if (!manager) {
    MessageBoxW(nullptr, u"Could not open Service Manager", caption, MB_OK);
    return false;
  }
  ScHandle service{OpenServiceW(manager.handle, caption, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
  if (!service) {
    MessageBoxW(nullptr, u"Could not open service", caption, MB_OK);
    return false;
  }
  SERVICE_STATUS status{};
  // A refused stop is no failure when the service is not running or is already stopping. In the
  // latter case ControlService fills in the status, which tells stop pending from other states
  // that refuse controls.
  if (!ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = GetLastError();
    const bool stopping = error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && status.dwCurrentState == SERVICE_STOP_PENDING;
    if (error != ERROR_SERVICE_NOT_ACTIVE && !stopping) {
      MessageBoxW(nullptr, u"Could not stop service", caption, MB_OK);
      return false;
    }
  }
  // Deleting a service that still runs only marks it: it would vanish once
  // stopped, after a registration that follows had found it still there.
  if (!WaitForStop(service.handle)) {
    MessageBoxW(nullptr, u"Could not stop service", caption, MB_OK);
    return false;
  }
  // A service already marked for deletion goes away without this call, so that error counts as
  // success.
  if (!DeleteService(service.handle) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    MessageBoxW(nullptr, u"Could not delete service", caption, MB_OK);
    return false;
  }
  return true;
}

// Polls until the service reports stopped. Each new check point buys it one more wait hint, so a
// service that makes progress may take long, while one whose check point stands still fails once
// the hint has passed. kStopLimit caps the whole wait.
bool CAtlServiceModule::WaitForStop(SC_HANDLE service) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point limit = Clock::now() + kStopLimit;
  Clock::time_point progressDeadline{};
  // A value services do not normally report, so the first status read counts as progress and sets
  // the first deadline.
  DWORD checkPoint = ~0u;
  for (;;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    const Clock::time_point now = Clock::now();
    const DWORD hint = std::max(status.dwWaitHint, kLeastWaitHint);
    if (status.dwCheckPoint != checkPoint) {
      checkPoint = status.dwCheckPoint;
      progressDeadline = now + std::chrono::milliseconds(hint);
    }
    if (now >= std::min(progressDeadline, limit)) return false;
    // Sleeps a tenth of the hint within bounds: the least hint of 1000 ms gives 100 ms, and a hint
    // of 5000 ms gives 250 ms instead of 500.
    Sleep(std::clamp<DWORD>(hint / 10, 10, 250));
  }
}

HRESULT CAtlServiceModule::InitializeSecurity() { return S_OK; }

DWORD CAtlServiceModule::StopWaitHint() const { return 0; }

bool CAtlServiceModule::ReadLocalService() const {
  const std::u16string appIdKey = u"AppID\\" + qn::GuidToString(*Settings().appId);
  // With no buffer the call only tells whether a string value exists; its content does not matter.
  // RegisterAppId writes or deletes this value, and so decides how the next start runs.
  return RegGetValueW(HKEY_CLASSES_ROOT, appIdKey.c_str(), u"LocalService", RRF_RT_REG_SZ, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

HRESULT CAtlServiceModule::Start(int nShowCmd) {
  m_bService = ReadLocalService();
  if (!m_bService) {
    const HRESULT hr = Run(nShowCmd);
    qn::MutexScope lock(m_statusMutex);
    m_status.dwWin32ExitCode = static_cast<DWORD>(hr);
    return hr;
  }
  // The table wants a writable name, hence the copy, which lives until the dispatcher has
  // returned.
  std::u16string name = m_szServiceName;
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), &CAtlServiceModule::ServiceMainEntry}, {nullptr, nullptr}};
  // Blocks until the service has stopped, while ServiceMain runs on a thread of its own. It fails
  // at once when the program was started by hand, for instance from a console.
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "%s: not started by the service control manager (error %u)\n",
                 qn::ToUtf8(m_szServiceName).c_str(), error);
    qn::MutexScope lock(m_statusMutex);
    m_status.dwWin32ExitCode = error;
  }
  qn::MutexScope lock(m_statusMutex);
  // After a service run this is the code that ServiceMain stored from Run; after a failed dispatch
  // it is the error set above.
  return static_cast<HRESULT>(m_status.dwWin32ExitCode);
}

void CAtlServiceModule::ServiceMainEntry(DWORD dwArgc, LPWSTR* lpszArgv) {
  g_serviceModule->ServiceMain(dwArgc, lpszArgv);
}

void CAtlServiceModule::HandlerEntry(DWORD dwOpcode) { g_serviceModule->Handler(dwOpcode); }

void CAtlServiceModule::ServiceMain(DWORD, LPWSTR*) {
  {
    qn::MutexScope lock(m_statusMutex);
    m_status.dwCurrentState = SERVICE_START_PENDING;
  }
  m_hServiceStatus = RegisterServiceCtrlHandlerW(m_szServiceName.c_str(), &CAtlServiceModule::HandlerEntry);
  if (!m_hServiceStatus) {
    LogEvent(u"Handler not installed");
    return;
  }
  SetServiceStatus(SERVICE_START_PENDING);
  {
    qn::MutexScope lock(m_statusMutex);
    m_status.dwWin32ExitCode = S_OK;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
  }
  // The constructor joined only the main thread to COM; the service runs on this other thread.
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The service manager decides when a service ends, so PreMessageLoop must not start the idle
  // monitor and PostMessageLoop must not pause.
  m_bDelayShutdown = false;
  const HRESULT hr = Run(SW_HIDE);
  {
    qn::MutexScope lock(m_statusMutex);
    // Stored before the stopped state is reported, because SetServiceStatus sends the whole of
    // m_status, exit code included.
    m_status.dwWin32ExitCode = static_cast<DWORD>(hr);
  }
  if (SUCCEEDED(joined)) CoUninitialize();
  SetServiceStatus(SERVICE_STOPPED);
  LogEvent(u"Service stopped");
}

HRESULT CAtlServiceModule::Run(int nShowCmd) {
  HRESULT hr = PreMessageLoop(nShowCmd);
  // Only S_OK enters the loop. An override that answers S_FALSE skips it but still gets
  // PostMessageLoop, while a failure skips both.
  if (hr == S_OK) {
    if (m_bService) {
      LogEvent(u"Service started");
      SetServiceStatus(SERVICE_RUNNING);
    }
    RunMessageLoop();
  }
  if (SUCCEEDED(hr)) hr = PostMessageLoop();
  return hr;
}

HRESULT CAtlServiceModule::PreMessageLoop(int) {
  // Handler and MonitorIdle post WM_QUIT to this thread, so it must be recorded before either can
  // act.
  m_dwThreadID = GetCurrentThreadId();
  // The loop's queue exists before the handler or the idle monitor post to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  if (m_bService) {
    const HRESULT hr = InitializeSecurity();
    if (FAILED(hr)) return hr;
  }
  // Registered suspended, so no client can create an object until everything below is set up and
  // ResumeClassObjects opens the door.
  HRESULT hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
  if (FAILED(hr)) return hr;
  // Assigning to a std::thread that is still joinable ends the process, hence the check for a
  // monitor already started.
  if (m_bDelayShutdown && !m_idleMonitor.joinable()) {
    CAtlModule::SetUnlockObserver(&CAtlServiceModule::LockCountChanged);
    m_idleMonitor = std::thread(&CAtlServiceModule::MonitorIdle, this);
  }
  hr = ResumeClassObjects();
  // Run does not call PostMessageLoop after a failure, so the class objects are revoked here.
  if (FAILED(hr)) RevokeClassObjects();
  return hr;
}

HRESULT CAtlServiceModule::PostMessageLoop() {
  const HRESULT hr = RevokeClassObjects();
  // The pause follows the revocation, so no new client can arrive during it.
  if (m_bDelayShutdown) Sleep(m_dwPause);
  return hr;
}

void CAtlServiceModule::RunMessageLoop() {
  MSG msg;
  // GetMessageW answers 0 for WM_QUIT and -1 for an error; testing for more than 0 leaves the loop
  // in both cases.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void CAtlServiceModule::Handler(DWORD dwOpcode) {
  switch (dwOpcode) {
    case SERVICE_CONTROL_STOP: {
      // Reported before the control is answered: the main thread may take a
      // while to leave its loop for the stop step on a busy machine, and a
      // client that waits by the hint must not give up meanwhile.
      const DWORD hint = StopWaitHint();
      // A hint of 20000 is reported with check point 1; the default of 0 leaves both at 0.
      SetServiceStatus(SERVICE_STOP_PENDING, hint != 0 ? 1 : 0, hint);
      // Posted to the recorded thread, because the handler runs on the dispatcher's thread and
      // PostQuitMessage would reach only that one.
      PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
      break;
    }
    // These controls are known but change nothing: the state last reported stands.
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
      break;
    default:
      LogEvent(u"Bad service request");
  }
}

void CAtlServiceModule::SetServiceStatus(DWORD dwState, DWORD dwCheckPoint, DWORD dwWaitHint) {
  // Held across the system call as well, so that reports from the handler and the service thread
  // go out whole and one after the other.
  qn::MutexScope lock(m_statusMutex);
  m_status.dwCurrentState = dwState;
  m_status.dwCheckPoint = dwCheckPoint;
  m_status.dwWaitHint = dwWaitHint;
  ::SetServiceStatus(m_hServiceStatus, &m_status);
}

void CAtlServiceModule::LogEvent(const char16_t* text) const {
  HANDLE source = RegisterEventSourceW(nullptr, m_szServiceName.c_str());
  // Logging is best effort: without an event source the entry is dropped and the service carries
  // on.
  if (!source) return;
  LPCWSTR strings[] = {text};
  ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void CAtlServiceModule::LockCountChanged() {
  // Held to the end, so the destructor cannot clear the pointer and destroy the module while it is
  // in use here. The order is this mutex first, then m_idleMutex.
  std::lock_guard observer(g_observerMutex);
  CAtlServiceModule* module = g_serviceModule;
  if (!module) return;
  {
    qn::MutexScope lock(module->m_idleMutex);
    module->m_activity = true;
  }
  module->m_idleChanged.notify_all();
}

// Waits for a full time-out without activity, then ends the loop if no lock is held. With 5000 ms,
// a change after 3 s starts the wait afresh, so the earliest end is at 8 s. A lock still held at
// the deadline also starts a new round.
void CAtlServiceModule::MonitorIdle() {
  qn::MutexScope lock(m_idleMutex);
  for (;;) {
    m_activity = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_dwTimeOut);
    bool stop = m_idleStop || m_activity;
    while (!stop) {
      // Gives up the mutex while waiting. A wake-up without either flag set goes back to waiting
      // for the same deadline.
      const bool timedOut = lock.WaitUntil(m_idleChanged, deadline) == std::cv_status::timeout;
      // Read again before the time-out is acted on, so that activity at the last moment still
      // counts.
      stop = m_idleStop || m_activity;
      if (timedOut) break;
    }
    if (m_idleStop) return;
    if (stop || GetLockCount() != 0) continue;
    // Idle for the whole time-out: no new client from here on, unless one
    // came in meanwhile.
    CoSuspendClassObjects();
    // A client may have taken a lock between the first count and the suspension. The server then
    // opens again and starts a new round.
    if (GetLockCount() != 0) {
      CoResumeClassObjects();
      continue;
    }
    PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
    return;
  }
}
