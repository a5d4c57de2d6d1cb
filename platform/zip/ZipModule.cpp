// The zip component's module and its in-process server entry points.
#include "Atl.h"
#include "CZipComponent.h"

namespace {

// The library id, version and help string come from the type library's own description instead of
// being repeated, so the module and the library cannot disagree.
CAtlModule _AtlModule({.kind = CAtlServerKind::InProcess,
                       .libId = kTypeLib_ZipComponentLib.libid,
                       .libMajor = kTypeLib_ZipComponentLib.majorVersion,
                       .libMinor = kTypeLib_ZipComponentLib.minorVersion,
                       .libHelpString = kTypeLib_ZipComponentLib.helpString});

}  // namespace

// Enters the class in ATL's object map, where the module's DllGetClassObject looks up
// CLSID_ZipComponent.
OBJECT_ENTRY_AUTO(CLSID_ZipComponent, CZipComponent)

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
