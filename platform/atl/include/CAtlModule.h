// The module of one deliverable: its object map, class objects, lock count
// and registration.
#pragma once

#include <string>

#include "CComClassRegistration.h"
#include "Unknwn.h"

// The creation function an object map keeps per class: pv is the outer
// unknown (null when not aggregated).
typedef HRESULT(_ATL_CREATORFUNC)(void* pv, REFIID riid, void** ppv);

// One class of the object map (OBJECT_ENTRY_AUTO).
struct CAtlObjectMapEntry {
  const CLSID* pclsid;
  HRESULT (*pfnGetClassObject)(_ATL_CREATORFUNC* pfnCreateInstance, REFIID riid, void** ppv);
  _ATL_CREATORFUNC* pfnCreateInstance;
  const CComClassRegistration* (*pfnGetRegistration)();
  IUnknown* pCF = nullptr;  // the class object, made on first use and kept
  DWORD dwRegister = 0;     // its CoRegisterClassObject cookie in a local server
};

// Adds an entry to the object map of the deliverable it is compiled into.
class CAtlObjectMapAutoEntry {
 public:
  CAtlObjectMapAutoEntry(const CLSID* pclsid, HRESULT (*pfnGetClassObject)(_ATL_CREATORFUNC*, REFIID, void**),
                         _ATL_CREATORFUNC* pfnCreateInstance, const CComClassRegistration* (*pfnGetRegistration)());
  CAtlObjectMapEntry m_entry;
};

// After the class, in its .cpp: puts the class into the deliverable's object map.
#define OBJECT_ENTRY_AUTO(clsid, class)                                                                   \
  inline ::CAtlObjectMapAutoEntry qnObjectMapEntry_##class {                                              \
    &(clsid), &class ::_ClassFactoryCreatorClass::CreateInstance, &class ::_CreatorClass::CreateInstance, \
        &class ::GetClassRegistration                                                                     \
  };

enum class CAtlServerKind {
  InProcess,    // a shared library: InprocServer32 with ThreadingModel
  LocalServer,  // an executable: LocalServer32
};

// What the module registers besides its classes.
struct CAtlModuleSettings {
  CAtlServerKind kind = CAtlServerKind::InProcess;
  const GUID* appId = nullptr;              // null: no AppID
  const char16_t* appIdName = nullptr;      // default value of HKCR\AppID\{appid}
  const char16_t* moduleKeyName = nullptr;  // "Ledgerline.DLL": HKCR\AppID\<name> with "AppID" = {appid}
  const GUID* libId = nullptr;              // null: no type library
  WORD libMajor = 1;
  WORD libMinor = 0;
  const char16_t* libHelpString = nullptr;
};

// The registration entry points an in-process server exports besides
// DllGetClassObject and DllCanUnloadNow (ObjBase.h); declared with default
// visibility so that a server built with hidden symbols still exports them.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer();
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer();

// One per deliverable, as a global of the deliverable, with the entry points
// handing over to it:
//
//   CAtlModule _AtlModule({.appId = &APPID_Ledgerline, .appIdName = u"Ledgerline",
//                          .moduleKeyName = u"Ledgerline.DLL", .libId = &LIBID_LedgerlineLib,
//                          .libMajor = 1, .libMinor = 0, .libHelpString = u"Ledgerline 1.0 Type Library"});
//   HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* p) { return _AtlModule.DllGetClassObject(c, i, p); }
//   HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
//   HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
//   HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }
//
// The object map and the lock count belong to the deliverable the framework
// is compiled into (it is linked statically, with hidden symbols).
class CAtlModule {
 public:
  explicit CAtlModule(const CAtlModuleSettings& settings);
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  // The class object of a class in the map; CLASS_E_CLASSNOTAVAILABLE otherwise.
  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
  // S_OK when no object, class-object lock or server lock is outstanding.
  HRESULT DllCanUnloadNow();
  // The AppID, every class of the map and the type library.
  HRESULT DllRegisterServer(bool bRegTypeLib = true);
  HRESULT DllUnregisterServer(bool bUnRegTypeLib = true);

  // The steps of registration, for servers that order them themselves.
  HRESULT RegisterAppId();
  HRESULT UnregisterAppId();
  HRESULT RegisterServer(bool bRegTypeLib = true);  // classes, then the type library
  HRESULT UnregisterServer(bool bUnRegTypeLib = true);
  HRESULT RegisterTypeLib();
  HRESULT UnRegisterTypeLib();

  // Local servers: CoRegisterClassObject for every class of the map (with
  // REGCLS_SUSPENDED they wait for ResumeClassObjects), and their revocation.
  HRESULT RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags);
  HRESULT ResumeClassObjects();
  HRESULT RevokeClassObjects();

  // Releases the class objects (and with them singleton instances).
  void Term();

  // The file this deliverable was loaded from (the shared library, or the
  // executable).
  static std::u16string GetModuleFileName();

  // Live objects and server locks of this deliverable.
  static LONG Lock();
  static LONG Unlock();
  static LONG GetLockCount();

  static void AddObjectMapEntry(CAtlObjectMapEntry* entry);
  // Called after every Unlock (null: nothing), so that a local server can
  // notice when it falls idle.
  static void SetUnlockObserver(void (*observer)());

 protected:
  const CAtlModuleSettings& Settings() const { return m_settings; }

 private:
  HRESULT RegisterClass(const CAtlObjectMapEntry& entry, const std::u16string& serverPath);
  HRESULT UnregisterClass(const CAtlObjectMapEntry& entry);

  CAtlModuleSettings m_settings;
};
