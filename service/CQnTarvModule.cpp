#include "CQnTarvModule.h"

#include <signal.h>

#include <cstring>
#include <string_view>

#include "Guid.h"
#include "MapiX.h"
#include "QnTarvResource.h"
#include "Registry.h"
#include "StringTable.h"
#include "WideString.h"

namespace {

constexpr GUID APPID_QnTarv = {0x574AF52F, 0x55D5, 0x4659, {0xA2, 0x56, 0xAE, 0xB8, 0xD5, 0x22, 0xCE, 0x4D}};

// MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT | MAPI_NT_SERVICE.
constexpr ULONG kMapiInitFlags = 0x00010009;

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

// The signals that end a run as a local server: blocked in every thread so
// that the main thread alone takes them.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

// The switch of the command line: a word after "-" or "/", without regard to
// case; "UnregServer" or "RegServer", whichever comes first, else "Service".
std::string_view FindSwitch(int argc, char** argv) {
  const auto isSwitch = [&](std::string_view name) {
    return [argc, argv, name](int i) {
      const std::string_view word = argv[i];
      return word.size() == name.size() + 1 && (word[0] == '-' || word[0] == '/') &&
             strncasecmp(word.data() + 1, name.data(), name.size()) == 0;
    };
  };
  for (int i = 1; i < argc; ++i)
    for (std::string_view name : {"UnregServer", "RegServer"})
      if (isSwitch(name)(i)) return name;
  for (int i = 1; i < argc; ++i)
    if (isSwitch("Service")(i)) return "Service";
  return {};
}

HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Removes the AppID's "LocalService": the executable then runs as a plain
// local server.
HRESULT DeleteLocalService() {
  const std::u16string key = u"AppID\\" + qn::GuidToString(APPID_QnTarv);
  HKEY appId = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_SET_VALUE, &appId);
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  if (status == ERROR_SUCCESS) {
    status = RegDeleteValueW(appId, u"LocalService");
    RegCloseKey(appId);
  }
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

}  // namespace

CQnTarvModule::CQnTarvModule() : CAtlModule(TarvModuleSettings()) {
  m_comInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  m_serviceName = qn::LoadModuleString(IDS_SERVICENAME);
}

CQnTarvModule::~CQnTarvModule() {
  m_control.Release();
  Term();
  if (SUCCEEDED(m_comInit)) CoUninitialize();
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

HRESULT CQnTarvModule::PreMessageLoop() {
  HRESULT hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
  if (SUCCEEDED(hr)) {
    hr = ResumeClassObjects();
    if (FAILED(hr)) RevokeClassObjects();
  }
  if (FAILED(hr)) return hr;
  return qn::ComGuard([&] { StartControl(); });
}

void CQnTarvModule::StartControl() {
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
  if (m_control) {
    // Only a continuous processing run is resumed at the next start.
    step(qn::ComGuard([&] {
      VARIANT_BOOL active = VARIANT_FALSE;
      VARIANT_BOOL continuous = VARIANT_FALSE;
      qn::Check(m_control->get_Active(&active));
      if (active == VARIANT_TRUE) qn::Check(m_control->get_ContinuousMode(&continuous));
      qn::Check(m_control->put_Activated(active == VARIANT_TRUE && continuous == VARIANT_TRUE ? VARIANT_TRUE
                                                                                              : VARIANT_FALSE));
    }));
    step(m_control->put_Active(VARIANT_FALSE));
    step(m_control->SaveConfiguration());
  }
  step(RevokeClassObjects());
  return result;
}

HRESULT CQnTarvModule::RegisterLocalServer() {
  HRESULT hr = RegisterAppId();
  if (SUCCEEDED(hr)) hr = DeleteLocalService();
  if (SUCCEEDED(hr)) hr = RegisterServer(true);
  return hr;
}

HRESULT CQnTarvModule::UnregisterLocalServer() {
  HRESULT hr = UnregisterServer(true);
  if (SUCCEEDED(hr)) hr = DeleteLocalService();
  if (SUCCEEDED(hr)) hr = UnregisterAppId();
  return hr;
}

HRESULT CQnTarvModule::RunLocalServer() {
  HRESULT hr = PreMessageLoop();
  if (FAILED(hr)) return hr;
  const sigset_t signals = StopSignals();
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  return PostMessageLoop();
}

int CQnTarvModule::WinMain(int argc, char** argv) {
  if (!Initialized()) return -1;
  // Before the class objects bring the call threads: they inherit the mask.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const std::string_view found = FindSwitch(argc, argv);
  if (found == "UnregServer") return UnregisterLocalServer();
  if (found == "RegServer") return RegisterLocalServer();
  // Registering as a service needs the service control manager.
  if (found == "Service") return E_NOTIMPL;
  return RunLocalServer();
}
