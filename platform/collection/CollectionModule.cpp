// The collection library's module and its in-process server entry points.
#include "Atl.h"
#include "CFennickCollection.h"

namespace {

CAtlModule _AtlModule({.kind = CAtlServerKind::InProcess,
                       .libId = kTypeLib_FennickCollectionLib.libid,
                       .libMajor = kTypeLib_FennickCollectionLib.majorVersion,
                       .libMinor = kTypeLib_FennickCollectionLib.minorVersion,
                       .libHelpString = kTypeLib_FennickCollectionLib.helpString});

}  // namespace

// Enters the class in the module's object map, from which DllGetClassObject obtains the class
// factory and DllRegisterServer the classes to register.
OBJECT_ENTRY_AUTO(CLSID_FennickCollection, CFennickCollection)

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
// S_OK tells COM the library may be unloaded, which must wait until no object or lock from it
// remains.
HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
