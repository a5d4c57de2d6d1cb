// The CDO in-process server: its module, class objects and registration.
#include "Atl.h"
#include "CConfiguration.h"
#include "CMessage.h"

namespace {

// The settings identify the server as in-process and take the type library's id, version and help
// text from the CDO type library constants, so they stay in step with it.
CAtlModule _AtlModule({.kind = CAtlServerKind::InProcess,
                       .libId = kTypeLib_CDO.libid,
                       .libMajor = kTypeLib_CDO.majorVersion,
                       .libMinor = kTypeLib_CDO.minorVersion,
                       .libHelpString = kTypeLib_CDO.helpString});

}  // namespace

// These entries add the two classes to the module's object map, which the exported functions below
// work from; a class without an entry could not be created through them.
OBJECT_ENTRY_AUTO(CLSID_Message, CMessage)
OBJECT_ENTRY_AUTO(CLSID_Configuration, CConfiguration)

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
