// The Fennick in-process server: its module, class objects and registration.
#include "CExchangeOrganizationProcessor.h"
#include "CExchangePublicFolderProcessor.h"
#include "CExchangeServerProcessor.h"
#include "CExchangeServices.h"
#include "CFennickFile.h"
#include "CFennickMailSession.h"
#include "FennickObjects.h"

namespace {

// Namespace-scope storage matters here: the module below is given this GUID's address, not a copy.
constexpr GUID APPID_Fennick = {0xCDB8F415, 0x99C7, 0x422A, {0xA6, 0x17, 0x3F, 0xA6, 0x4E, 0x8A, 0xD9, 0xB4}};

// Library id, version and help text are taken from the generated type library data, so they need
// no second copy here that could drift from it.
CAtlModule _AtlModule({.kind = CAtlServerKind::InProcess,
                       .appId = &APPID_Fennick,
                       .appIdName = u"Fennick",
                       .moduleKeyName = u"Fennick.DLL",
                       .libId = kTypeLib_Fennick.libid,
                       .libMajor = kTypeLib_Fennick.majorVersion,
                       .libMinor = kTypeLib_Fennick.minorVersion,
                       .libHelpString = kTypeLib_Fennick.helpString});

}  // namespace

// Each entry ties a CLSID to the class that implements it in the module's object map. The exported
// functions below work from that map, so a new creatable class needs its line here.
OBJECT_ENTRY_AUTO(CLSID_FennickMailSession, CFennickMailSession)
OBJECT_ENTRY_AUTO(CLSID_FennickFile, CFennickFile)
OBJECT_ENTRY_AUTO(CLSID_ExchangeServices, CExchangeServices)
OBJECT_ENTRY_AUTO(CLSID_ExchangeOrganizationProcessor, CExchangeOrganizationProcessor)
OBJECT_ENTRY_AUTO(CLSID_ExchangeServerProcessor, CExchangeServerProcessor)
OBJECT_ENTRY_AUTO(CLSID_ExchangePublicFolderProcessor, CExchangePublicFolderProcessor)

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
// S_FALSE while objects or server locks are still counted by the module, which keeps COM from
// unloading code in use.
HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
