// The in-process server of the mailbox processing engine: its class objects
// and its registration (AppID, classes and the type library QnTarvelLib).
#include "CAtlModule.h"
#include "Com.h"
#include "QnTarvelLib.h"

#define QNTARVEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr GUID APPID_QnTarvel = {0x9F725948, 0xB0F9, 0x4B38, {0xA7, 0x7C, 0x7E, 0x9F, 0x70, 0xD0, 0x02, 0xCE}};

// The one module of this library: its object map and lock count.
CAtlModule _AtlModule({
    .kind = CAtlServerKind::InProcess,
    .appId = &APPID_QnTarvel,
    .appIdName = u"QnTarvel",
    .moduleKeyName = u"QnTarvel.DLL",
    .libId = &LIBID_QnTarvelLib,
    .libMajor = 1,
    .libMinor = 0,
    .libHelpString = u"QnTarvel 1.0 Type Library",
});

}  // namespace

QNTARVEL_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

QNTARVEL_EXPORT HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

QNTARVEL_EXPORT HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }

QNTARVEL_EXPORT HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
