// Activation and the class objects this process serves: CoGetClassObject,
// CoCreateInstance, CoRegisterClassObject and its companions.
#include <filesystem>

#include "Apartment.h"
#include "ClassTable.h"
#include "ClassesRoot.h"
#include "GlobalInterfaceTable.h"
#include "InprocServerLoader.h"
#include "LocalServer.h"
#include "MachineRoot.h"
#include "ObjBase.h"
#include "ServerListener.h"
#include "WideString.h"

namespace {

constexpr DWORD kServerContexts =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The library path of an InprocServer32 value: a POSIX path as registration
// writes it on this system, or a Windows path on the machine root.
std::string LibraryPath(const std::u16string& value) {
  if (!value.empty() && value.front() == u'/') return qn::ToUtf8(value);
  return qn::MapWindowsPath(value).string();
}

// InprocServer32 of the registry. REGDB_E_CLASSNOTREG when the class has none.
HRESULT GetInprocServerClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  std::u16string value;
  const LONG status = qn::ReadClassesRootString(qn::ClsidSubKey(rclsid, u"InprocServer32"), nullptr, value);
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return qn::RegistryReadFailure(status);
  const std::string path = LibraryPath(value);
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  const HRESULT hr = qn::InprocServerLoader::Instance().GetClassObjectEntry(path, &getClassObject);
  if (FAILED(hr)) return hr;
  return getClassObject(rclsid, riid, ppv);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* /*pServerInfo*/, REFIID riid, LPVOID* ppv) {
  // Only this machine is served, so a server name is not consulted.
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if ((dwClsContext & kServerContexts) == 0) return E_INVALIDARG;
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;

  if (const auto registered = qn::ClassTable::Instance().Find(rclsid, dwClsContext))
    return registered->QueryInterface(riid, ppv);

  if (dwClsContext & CLSCTX_INPROC_SERVER) {
    const HRESULT hr = GetInprocServerClassObject(rclsid, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (dwClsContext & CLSCTX_LOCAL_SERVER) {
    const HRESULT hr = qn::GetLocalServerClassObject(rclsid, dwClsContext, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  // The global interface table is the runtime's own, one per process.
  if (rclsid == CLSID_StdGlobalInterfaceTable) {
    if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    return qn::GlobalInterfaceTable::Instance().QueryInterface(riid, ppv);
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister) {
  if (lpdwRegister != nullptr) *lpdwRegister = 0;
  if (pUnk == nullptr || lpdwRegister == nullptr) return E_INVALIDARG;
  if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) == 0) return E_INVALIDARG;
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  const HRESULT hr = qn::ClassTable::Instance().Register(rclsid, pUnk, dwClsContext, flags, lpdwRegister);
  // Other processes reach the class once its objects are resumed.
  if (SUCCEEDED(hr) && (dwClsContext & CLSCTX_LOCAL_SERVER)) qn::ServerListener::Instance().AddClass(rclsid);
  return hr;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  return qn::ClassTable::Instance().Revoke(dwRegister);
}

HRESULT CoResumeClassObjects() {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  qn::ClassTable::Instance().SetSuspended(false);
  return qn::ServerListener::Instance().Resume();
}

HRESULT CoSuspendClassObjects() {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  qn::ClassTable::Instance().SetSuspended(true);
  return S_OK;
}

ULONG CoAddRefServerProcess() { return qn::ClassTable::Instance().AddRefServerProcess(); }

ULONG CoReleaseServerProcess() { return qn::ClassTable::Instance().ReleaseServerProcess(); }
