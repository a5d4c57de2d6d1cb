// A service built on the service module, for the framework's tests: one
// singleton class with a property and what its calls see of the process.
// HKLM\SOFTWARE\QnTest\AtlTestService steers it:
//   SlowStop (DWORD ms): once its class objects are revoked, the stop step
//     takes that long, reporting progress
//   HoldStop (DWORD): while it is not 0, the stop step (after SlowStop) goes
//     on, reporting progress
//   HoldExit (DWORD): while it is not 0, once the service has reported
//     itself stopped, its process lives on
//   IdleTimeout, Pause (DWORD ms): a plain local server's idle time-out and
//     final pause instead of the framework's 5000 and 1000
// A hold lasts a minute at most, so that a test that fails before it lets go
// leaves no process behind for long.
// Started with --hold-client it is a client of that class instead.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "AtlTestServiceLib.h"
#include "AtlTestServiceLib_info.h"
#include "IDispatchImpl.h"

#include "Atl.h"
#include "CAtlServiceModule.h"
#include "ProcessApi.h"
#include "Registry.h"
#include "SynchApi.h"
#include "ThreadIdentity.h"
#include "WinUser.h"

namespace {

constexpr GUID APPID_AtlTestService = {0x6C0D2E40, 0x7A11, 0x4B5C, {0x8E, 0x21, 0x3F, 0x4A, 0x5B, 0x6C, 0x7D, 0x10}};

DWORD Parameter(const char16_t* name, DWORD fallback) {
  DWORD value = 0, size = sizeof value;
  return RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QnTest\\AtlTestService", name, RRF_RT_REG_DWORD, nullptr, &value,
                      &size) == ERROR_SUCCESS
             ? value
             : fallback;
}

// Waits while the steering value `name` is set (a minute at most), calling
// `wait` between two looks: a test lets go once it has seen what it holds the
// process for.
template <class Wait>
void HoldWhileSet(const char16_t* name, Wait wait) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (Parameter(name, 0) != 0 && std::chrono::steady_clock::now() < deadline) wait();
}

class CAtlTestServiceModule : public CAtlServiceModule {
 public:
  CAtlTestServiceModule()
      : CAtlServiceModule({.kind = CAtlServerKind::LocalServer,
                           .appId = &APPID_AtlTestService,
                           .appIdName = u"AtlTestService",
                           .moduleKeyName = u"AtlTestService.EXE",
                           .libId = kTypeLib_AtlTestServiceLib.libid,
                           .libMajor = kTypeLib_AtlTestServiceLib.majorVersion,
                           .libMinor = kTypeLib_AtlTestServiceLib.minorVersion,
                           .libHelpString = kTypeLib_AtlTestServiceLib.helpString},
                          u"AtlTestService") {}

  HRESULT PreMessageLoop(int nShowCmd) override {
    m_dwTimeOut = Parameter(u"IdleTimeout", m_dwTimeOut);
    m_dwPause = Parameter(u"Pause", m_dwPause);
    return CAtlServiceModule::PreMessageLoop(nShowCmd);
  }

  HRESULT PostMessageLoop() override {
    const HRESULT hr = CAtlServiceModule::PostMessageLoop();
    DWORD checkPoint = 1;
    const auto step = [&] {
      SetServiceStatus(SERVICE_STOP_PENDING, checkPoint++, 1000);
      Sleep(50);
    };
    for (DWORD waited = 0, slow = Parameter(u"SlowStop", 0); waited < slow; waited += 50) step();
    HoldWhileSet(u"HoldStop", step);
    return hr;
  }
};

CAtlTestServiceModule _AtlModule;

}  // namespace

class CAtlTestService : public CComObjectRootEx<CComMultiThreadModel>,
                        public CComCoClass<CAtlTestService, &CLSID_AtlTestService>,
                        public IDispatchImpl<IAtlTestService> {
 public:
  DECLARE_REGISTRY_CLASS(u"AtlTestService Class", u"Qn.AtlTestService.1", u"Qn.AtlTestService", nullptr)
  DECLARE_CLASSFACTORY_SINGLETON(CAtlTestService)
  BEGIN_COM_MAP(CAtlTestService)
    COM_INTERFACE_ENTRY(IAtlTestService)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP get_Value(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = m_value;
    return S_OK;
  }
  STDMETHODIMP put_Value(LONG newVal) override {
    m_value = newVal;
    return S_OK;
  }
  STDMETHODIMP get_Identity(BSTR* pAccount) override {
    return qn::ComGuard([&] { return CComBSTR(qn::ThreadIdentity::Current().Account()).CopyTo(pAccount); });
  }
  STDMETHODIMP get_ProcessId(LONG* pPid) override {
    if (!pPid) return E_POINTER;
    *pPid = static_cast<LONG>(getpid());
    return S_OK;
  }

 private:
  std::atomic<LONG> m_value{0};
};

OBJECT_ENTRY_AUTO(CLSID_AtlTestService, CAtlTestService)

namespace {

// A client for the tests: activates the class, prints "held" and keeps its
// reference until its input ends (or it is killed).
int Hold() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CComPtr<IAtlTestService> held;
    if (FAILED(held.CoCreateInstance(CLSID_AtlTestService, nullptr, CLSCTX_LOCAL_SERVER))) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
  }
  CoUninitialize();
  return 0;
}

}  // namespace

// The whole 32-bit result reaches the starter (an HRESULT, or 1063).
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--hold-client") == 0) return Hold();
  const int code = _AtlModule.WinMain(SW_SHOWDEFAULT);
  HoldWhileSet(u"HoldExit", [] { Sleep(50); });
  ExitProcess(static_cast<UINT>(code));
}
