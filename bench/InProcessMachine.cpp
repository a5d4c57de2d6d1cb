/*
 * Makes this process both server and client of the service's control. PrepareInProcessMachine sets
 * up the machine root first, since the product key is written into the current one, and registers
 * the class objects before CreateInProcessControl asks COM for the control. Registering and
 * revoking go through one shared module object.
 */
#include "InProcessMachine.h"

#include <cstdio>
#include <cstdlib>

#include "CTarvelControl.h"
#include "Registry.h"
#include "ScopedMachineRoot.h"
#include "ServerRegistration.h"

namespace qn::bench {

void Require(HRESULT hr) {
  if (FAILED(hr)) {
    std::fprintf(stderr, "failed: 0x%08X\n", static_cast<unsigned>(hr));
    std::abort();
  }
}

namespace {

CAtlModule& Module() {
  static CAtlModule module({.kind = CAtlServerKind::InProcess});
  return module;
}

}  // namespace

void RegisterServiceClasses() { Require(Module().RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE)); }

void RevokeServiceClasses() { Module().RevokeClassObjects(); }

void CreateProductKey() {
  HKEY product = nullptr;
  // Opens the key when it already exists, so a repeated call succeeds.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &product, nullptr) != ERROR_SUCCESS)
    std::abort();
  RegCloseKey(product);
}

void PrepareInProcessMachine(const char* rootName, std::initializer_list<const char*> libraries) {
  // Static, so a second call keeps the first root whatever name it passes.
  static qn::test::ScopedMachineRoot root(rootName);
  Require(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  for (const char* library : libraries) Require(qn::test::RegisterServerLibrary(library));
  CreateProductKey();
  RegisterServiceClasses();
}

CComPtr<ITarvelControl> CreateInProcessControl() {
  CComPtr<ITarvelControl> made;
  Require(
      CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_ITarvelControl, reinterpret_cast<void**>(&made)));
  return made;
}

}  // namespace qn::bench
