// The in-process server of the transaction library: its class objects and
// its registration (AppID, classes and the type library LedgerlineLib).
#include "CAtlModule.h"
#include "Com.h"
#include "LedgerlineLib.h"

#define LEDGERLINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr GUID APPID_Ledgerline = {0x800719AC, 0xD10D, 0x45A5, {0xA2, 0x65, 0xEA, 0x03, 0x5E, 0xAF, 0x54, 0xDC}};

// The one module of this library: its object map and lock count.
CAtlModule _AtlModule({
    .kind = CAtlServerKind::InProcess,
    .appId = &APPID_Ledgerline,
    .appIdName = u"Ledgerline",
    .moduleKeyName = u"Ledgerline.DLL",
    .libId = kTypeLib_LedgerlineLib.libid,
    .libMajor = kTypeLib_LedgerlineLib.majorVersion,
    .libMinor = kTypeLib_LedgerlineLib.minorVersion,
    .libHelpString = kTypeLib_LedgerlineLib.helpString,
});

}  // namespace

LEDGERLINE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

LEDGERLINE_EXPORT HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

LEDGERLINE_EXPORT HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }

LEDGERLINE_EXPORT HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
