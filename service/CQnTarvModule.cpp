#include "CQnTarvModule.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "MachineRoot.h"
#include "MapiX.h"
#include "QnTarvResource.h"
#include "RemotingHooks.h"
#include "ServiceRoutines.h"
#include "StopProgress.h"
#include "StringTable.h"
#include "TempLeftovers.h"
#include "ThreadApi.h"
#include "WinUser.h"

namespace {

constexpr GUID APPID_QnTarv = {0x574AF52F, 0x55D5, 0x4659, {0xA2, 0x56, 0xAE, 0xB8, 0xD5, 0x22, 0xCE, 0x4D}};

// MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT | MAPI_NT_SERVICE.
constexpr ULONG kMapiInitFlags = 0x00010009;

// The bound on the service's calls to its clients' sinks: a client that no
// longer answers (stopped, not dead) then holds a notification, and with it a
// switch-off or the service's stop, no longer than this.
constexpr std::chrono::seconds kClientCallTimeout{30};

// How many client call time-outs a stop waits for a pass's end to be
// delivered to the clients' sinks (one call each).
constexpr int kCompleteDeliveryBound = 10;

// A test's machine shortens the bound with the setting
// "client-call-timeout-ms", so that a stopped client is waited for briefly.
std::chrono::milliseconds ClientCallTimeout() {
  if (const std::optional<std::string> setting = qn::ReadMachineSetting("client-call-timeout-ms")) {
    char* end = nullptr;
    const unsigned long milliseconds = std::strtoul(setting->c_str(), &end, 10);
    if (end != setting->c_str() && *end == '\0' && milliseconds > 0) return std::chrono::milliseconds(milliseconds);
  }
  return kClientCallTimeout;
}

// What a stop's wait hint and bound allow beyond the calls to clients' sinks.
constexpr std::chrono::seconds kStopStepMargin{10};

// The dependency list's buffer: 2048 bytes.
constexpr size_t kDependencyChars = 2048 / sizeof(char16_t);

CAtlModuleSettings TarvModuleSettings() {
  return {
      .kind = CAtlServerKind::LocalServer,
      .appId = &APPID_QnTarv,
      .appIdName = u"QnTarv",
      .moduleKeyName = u"QnTarv.EXE",
      .libId = kTypeLib_QnTarvLib.libid,
      .libMajor = kTypeLib_QnTarvLib.majorVersion,
      .libMinor = kTypeLib_QnTarvLib.minorVersion,
      .libHelpString = kTypeLib_QnTarvLib.helpString,
  };
}

// The signals that stop the executable: blocked in every thread so that the
// watcher alone takes them.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

struct DatabaseUnlocker {
  void operator()(SC_LOCK lock) const { UnlockServiceDatabase(lock); }
};
using DatabaseLock = std::unique_ptr<void, DatabaseUnlocker>;

}  // namespace

CQnTarvModule::CQnTarvModule() : CAtlServiceModule(TarvModuleSettings(), qn::LoadModuleString(IDS_SERVICENAME)) {}

CQnTarvModule::~CQnTarvModule() {
  // The control first: the class objects and the apartment go after it, in
  // the framework's destructor.
  m_control.Release();
}

const char16_t* CQnTarvModule::BuildServiceDependencies(SC_HANDLE hSCM) {
  static char16_t dependencies[kDependencyChars];
  std::fill(std::begin(dependencies), std::end(dependencies), u'\0');
  std::u16string list = std::u16string(u"RPCSS") + u'\0' + u"SamSS" + u'\0';
  if (ServiceHandle exchange{OpenServiceW(hSCM, u"MSExchangeIS", READ_CONTROL)})
    list += std::u16string(u"MSExchangeIS") + u'\0';
  std::copy(list.begin(), list.end(), dependencies);
  return dependencies;
}

bool CQnTarvModule::Install() {
  if (IsInstalled()) return true;
  // Any length serves: the path is not copied into a fixed buffer here.
  const std::u16string path = GetModuleFileName();
  if (path.empty()) return false;
  const std::u16string binaryPath = u"\"" + path + u"\"";
  const char16_t* caption = ServiceName().c_str();
  const ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  if (!manager) {
    MessageBoxW(nullptr, u"Could not open Service Manager", caption, MB_OK);
    return false;
  }
  // Not checked: the creation does not need it.
  const DatabaseLock lock{LockServiceDatabase(manager.get())};
  const char16_t* dependencies = BuildServiceDependencies(manager.get());
  const std::u16string displayName = qn::LoadModuleString(IDS_DISPLAYNAME);
  const ServiceHandle service{CreateServiceW(manager.get(), caption, displayName.c_str(), SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                             binaryPath.c_str(), nullptr, nullptr, dependencies, nullptr, nullptr)};
  if (!service) {
    MessageBoxW(nullptr, u"Could not start service", caption, MB_OK);
    return false;
  }
  std::u16string descriptionText = qn::LoadModuleString(IDS_DESCRIPTION);
  SERVICE_DESCRIPTIONW description{descriptionText.data()};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
  return true;
}

HRESULT CQnTarvModule::InitializeSecurity() {
  const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_SECURE_REFS, nullptr);
  if (FAILED(hr)) return hr;
  // Not examined: the service runs on without MAPI, and its sessions then
  // report what fails. It is never uninitialised.
  MAPIINIT_0 init{0, kMapiInitFlags};
  MAPIInitialize(&init);
  return S_OK;
}

HRESULT CQnTarvModule::PreMessageLoop(int nShowCmd) {
  // A service that was killed during a pass leaves its temporary files behind
  // (copies of whole attachments, archives of their content): removed before
  // the classes are offered, and so before a pass of this start makes new ones.
  if (const std::u16string swept = qn::DescribeTempLeftovers(qn::RemoveTempLeftovers()); !swept.empty())
    LogEvent(swept.c_str());
  const HRESULT hr = CAtlServiceModule::PreMessageLoop(nShowCmd);
  {
    // The loop's queue exists now: a stop signal that came earlier ends the
    // loop as soon as it runs.
    qn::MutexScope lock(m_stopMutex);
    m_loopThread = GetCurrentThreadId();
    if (m_stopRequested) PostThreadMessageW(m_loopThread, WM_QUIT, 0, 0);
  }
  if (FAILED(hr)) return hr;
  const HRESULT started = qn::ComGuard([&] { StartControl(); });
  // A service that failed to start serves no one: its class objects go before
  // the stop is reported, so that an activation meanwhile starts a new one.
  if (FAILED(started)) RevokeClassObjects();
  return started;
}

void CQnTarvModule::StartControl() {
  qn::SetCallTimeout(ClientCallTimeout());
  m_control.Release();
  CComPtr<IUnknown> unknown;
  // Reaches this process's own singleton class object: the first request
  // constructs the control.
  qn::Check(
      CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  qn::Check(OleRun(unknown));
  qn::Check(unknown->QueryInterface(IID_ITarvelControl, reinterpret_cast<void**>(&m_control)));
  unknown.Release();

  VARIANT_BOOL activated = VARIANT_FALSE;
  qn::Check(m_control->get_Activated(&activated));
  if (activated != VARIANT_TRUE) return;
  CComPtr<IFennickMailSession2> session;
  qn::Check(m_control->get_MailSession(&session));
  qn::Check(m_control->put_ContinuousMode(VARIANT_TRUE));
  qn::Check(m_control->put_AnalysisMode(VARIANT_FALSE));
  qn::Check(m_control->put_Active(VARIANT_TRUE));
}

HRESULT CQnTarvModule::PostMessageLoop() {
  HRESULT result = S_OK;
  const auto step = [&result](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  };
  // A service on its way out takes no new client: an activation meanwhile
  // answers that it is stopping, and the client reaches the next one rather
  // than this process while it ends.
  step(CoSuspendClassObjects());
  // Beside the switch-off's bound: the recording and the save before and after.
  const StopProgress progress(*this, std::chrono::milliseconds(StopWaitHint()),
                              kCompleteDeliveryBound * ClientCallTimeout() + kStopStepMargin);
  if (m_control) {
    // Only a continuous processing run is resumed at the next start.
    VARIANT_BOOL activated = VARIANT_FALSE;
    step(qn::ComGuard([&] {
      VARIANT_BOOL active = VARIANT_FALSE;
      VARIANT_BOOL continuous = VARIANT_FALSE;
      qn::Check(m_control->get_Active(&active));
      if (active == VARIANT_TRUE) qn::Check(m_control->get_ContinuousMode(&continuous));
      activated = active == VARIANT_TRUE && continuous == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
      qn::Check(m_control->put_Activated(activated));
    }));
    // A stop that comes while a pass's end is being delivered waits for it,
    // rather than leaving processing on and the refusal as the exit code.
    step(qn::service::SwitchOffAfterCompleteDelivery(m_control.p, kCompleteDeliveryBound * ClientCallTimeout()));
    // The switch-off recorded itself as the end of the run: the stop's record
    // stands for the next start.
    if (activated == VARIANT_TRUE) step(m_control->put_Activated(activated));
    step(m_control->SaveConfiguration());
  }
  step(CAtlServiceModule::PostMessageLoop());
  return result;
}

DWORD CQnTarvModule::StopWaitHint() const {
  return static_cast<DWORD>(std::chrono::milliseconds(ClientCallTimeout() + kStopStepMargin).count());
}

int CQnTarvModule::ExeMain() {
  // Before any thread starts: they all inherit the mask.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread watcher(&CQnTarvModule::WatchStopSignals, this);
  const int result = WinMain(SW_HIDE);
  // The control and the engine objects it holds end here, their threads with
  // them, while the process is whole: left to the module's destructor they
  // ran on past the exit handlers of the libraries they use (OpenSSL's, which
  // the logging thread's status mail had started).
  m_control.Release();
  Term();
  {
    qn::MutexScope lock(m_stopMutex);
    m_leaving = true;
  }
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  return result;
}

void CQnTarvModule::WatchStopSignals() {
  const sigset_t signals = StopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    qn::MutexScope lock(m_stopMutex);
    if (m_leaving) return;
    m_stopRequested = true;
    if (m_loopThread != 0) PostThreadMessageW(m_loopThread, WM_QUIT, 0, 0);
  }
}
