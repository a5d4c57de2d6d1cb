/*
 * Keeps the deliverable's list of COM classes and works from it in two directions: it hands out
 * class objects, to DllGetClassObject callers or to COM for a local server, and it writes or
 * removes the classes' entries below HKEY_CLASSES_ROOT. Entries add themselves through
 * CAtlObjectMapAutoEntry, and a class object is made on first demand and kept in its entry until
 * Term. The lock count is a separate global, which alone decides DllCanUnloadNow.
 * RegisterClassObjects and RevokeClassObjects pair up through the cookie in dwRegister. Registry
 * work runs step by step and returns the first failure as an HRESULT.
 */
#include "CAtlModule.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "CRegKey.h"
#include "Com.h"
#include "Guid.h"
#include "WideString.h"

// Everything here is per deliverable: the framework is linked statically into
// each one with hidden symbols.
namespace {

// A function-local static is built on first use, so an entry constructed during static
// initialisation finds the vector ready whatever the order of the source files. It holds pointers,
// not copies.
std::vector<CAtlObjectMapEntry*>& ObjectMap() {
  static std::vector<CAtlObjectMapEntry*> map;
  return map;
}

// Guards the pCF members of the entries, which GetClassObject fills and Term empties.
std::mutex& ClassObjectMutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared by all CAtlModule objects of the deliverable.
std::atomic<LONG> g_lockCount{0};
// Null while nobody observes; Unlock tests for that before calling.
std::atomic<void (*)()> g_unlockObserver{nullptr};

// Example: status 5 (access denied) becomes 0x80070005, which is E_ACCESSDENIED.
HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// A linear search in which the first match wins, so a second entry with the same CLSID is not
// reached from here.
CAtlObjectMapEntry* FindEntry(REFCLSID rclsid) {
  for (CAtlObjectMapEntry* e : ObjectMap())
    if (IsEqualCLSID(*e->pclsid, rclsid)) return e;
  return nullptr;
}

// The class object of an entry, made once.
HRESULT GetClassObject(CAtlObjectMapEntry& entry, REFIID riid, void** ppv) {
  IUnknown* cf = nullptr;
  {
    // One lock spans both the creation and the AddRef: two first callers cannot make two class
    // objects, and Term cannot drop the map's reference before this caller has its own.
    std::lock_guard<std::mutex> lock(ClassObjectMutex());
    if (!entry.pCF) {
      HRESULT hr = entry.pfnGetClassObject(entry.pfnCreateInstance, IID_IUnknown, reinterpret_cast<void**>(&entry.pCF));
      if (FAILED(hr)) return hr;
    }
    cf = entry.pCF;
    cf->AddRef();
  }
  // Runs outside the mutex, on the local reference. That reference is given back whether or not
  // the interface was found, so the caller owns only what QueryInterface returned.
  HRESULT hr = cf->QueryInterface(riid, ppv);
  cf->Release();
  return hr;
}

// Deletes HKEY_CLASSES_ROOT\name with everything under it; a missing key is fine.
HRESULT DeleteClassesTree(const std::u16string& name) {
  LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, name.c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

// The version key of a type library: "1.0" (hexadecimal, as Windows writes it).
std::u16string VersionKey(WORD major, WORD minor) {
  // Two WORDs print as "ffff.ffff" at most, nine characters and the NUL. Version 10.1 becomes
  // "a.1".
  char text[16];
  std::snprintf(text, sizeof text, "%x.%x", major, minor);
  return qn::ToUtf16(text);
}

}  // namespace

CAtlObjectMapAutoEntry::CAtlObjectMapAutoEntry(const CLSID* pclsid,
                                               HRESULT (*pfnGetClassObject)(_ATL_CREATORFUNC*, REFIID, void**),
                                               _ATL_CREATORFUNC* pfnCreateInstance,
                                               const CComClassRegistration* (*pfnGetRegistration)())
    : m_entry{pclsid, pfnGetClassObject, pfnCreateInstance, pfnGetRegistration} {
  // The map keeps the address of m_entry, so this object must stay where it is for as long as the
  // map is walked.
  CAtlModule::AddObjectMapEntry(&m_entry);
}

CAtlModule::CAtlModule(const CAtlModuleSettings& settings) : m_settings(settings) {
  // The object map is made first, so that it outlives a module that is a
  // global defined before the classes: the module's destruction still walks it.
  ObjectMap();
}

void CAtlModule::AddObjectMapEntry(CAtlObjectMapEntry* entry) { ObjectMap().push_back(entry); }

LONG CAtlModule::Lock() { return ++g_lockCount; }
// The count is taken before the observer runs, so the result belongs to this decrement even if the
// observer locks again. The observer is called on every unlock, not just the one that reaches
// zero, and has to read the count itself.
LONG CAtlModule::Unlock() {
  const LONG count = --g_lockCount;
  if (auto observer = g_unlockObserver.load()) observer();
  return count;
}
void CAtlModule::SetUnlockObserver(void (*observer)()) { g_unlockObserver = observer; }
LONG CAtlModule::GetLockCount() { return g_lockCount.load(); }

HRESULT CAtlModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CAtlObjectMapEntry* entry = FindEntry(rclsid);
  if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
  return GetClassObject(*entry, riid, ppv);
}

// S_FALSE is a success code too, so a caller has to compare with S_OK instead of using SUCCEEDED.
HRESULT CAtlModule::DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CAtlModule::DllRegisterServer(bool bRegTypeLib) {
  HRESULT hr = RegisterAppId();
  if (FAILED(hr)) return hr;
  return RegisterServer(bRegTypeLib);
}

// The reverse order of DllRegisterServer: the classes, whose keys name the AppID, go before the
// AppID itself.
HRESULT CAtlModule::DllUnregisterServer(bool bUnRegTypeLib) {
  HRESULT hr = UnregisterServer(bUnRegTypeLib);
  if (FAILED(hr)) return hr;
  return UnregisterAppId();
}

std::u16string CAtlModule::GetModuleFileName() {
  // A shared library is named by the file it was loaded from. The executable
  // has no such name: the loader would report its argv[0], which is whatever
  // its starter put first on the command line (an installer's "/Service"
  // alone, say), so the system is asked for it.
  Dl_info info{};
  link_map* map = nullptr;
  // The function passes its own address, so the loader names the object that contains this code.
  // Only an absolute name is accepted; an empty or relative one goes on to the executable's link
  // below.
  if (dladdr1(reinterpret_cast<void*>(&CAtlModule::GetModuleFileName), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] == '/')
    return qn::ToUtf16(map->l_name);
  // With an error_code the read does not throw on a broken link; the failure becomes an empty
  // string, which the callers answer with E_UNEXPECTED.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::u16string() : qn::ToUtf16(exe.string());
}

// Writes two keys that belong together: AppID\{guid} with the display name, and
// AppID\moduleKeyName with a value that leads back to the guid. Without an appId there is nothing
// to write, and that is a success.
HRESULT CAtlModule::RegisterAppId() {
  if (!m_settings.appId) return S_OK;
  const std::u16string appId = qn::GuidToString(*m_settings.appId);
  CRegKey appIdRoot;
  HRESULT hr = FromStatus(appIdRoot.Create(HKEY_CLASSES_ROOT, u"AppID"));
  if (FAILED(hr)) return hr;
  // The empty string stands in for a missing name because SetKeyValue, given null, would create
  // the key and write no value.
  hr = FromStatus(appIdRoot.SetKeyValue(appId.c_str(), m_settings.appIdName ? m_settings.appIdName : u""));
  // Leaves with the failure, or with success when there is no module key to write.
  if (FAILED(hr) || !m_settings.moduleKeyName) return hr;
  return FromStatus(appIdRoot.SetKeyValue(m_settings.moduleKeyName, appId.c_str(), u"AppID"));
}

HRESULT CAtlModule::UnregisterAppId() {
  if (!m_settings.appId) return S_OK;
  HRESULT hr = DeleteClassesTree(u"AppID\\" + qn::GuidToString(*m_settings.appId));
  if (FAILED(hr) || !m_settings.moduleKeyName) return hr;
  return DeleteClassesTree(std::u16string(u"AppID\\") + m_settings.moduleKeyName);
}

// The path is looked up once for the classes, and an unknown path stops the work before anything
// is written.
HRESULT CAtlModule::RegisterServer(bool bRegTypeLib) {
  const std::u16string path = GetModuleFileName();
  if (path.empty()) return E_UNEXPECTED;
  for (const CAtlObjectMapEntry* e : ObjectMap()) {
    HRESULT hr = RegisterClass(*e, path);
    if (FAILED(hr)) return hr;
  }
  return bRegTypeLib ? RegisterTypeLib() : S_OK;
}

HRESULT CAtlModule::UnregisterServer(bool bUnRegTypeLib) {
  for (const CAtlObjectMapEntry* e : ObjectMap()) {
    HRESULT hr = UnregisterClass(*e);
    if (FAILED(hr)) return hr;
  }
  return bUnRegTypeLib ? UnRegisterTypeLib() : S_OK;
}

// A class whose pfnGetRegistration returns null stays out of the registry and counts as done.
// Below, a step runs only while hr is a success, so the returned code is that of the first step
// that failed.
HRESULT CAtlModule::RegisterClass(const CAtlObjectMapEntry& entry, const std::u16string& serverPath) {
  const CComClassRegistration* reg = entry.pfnGetRegistration();
  if (!reg) return S_OK;
  const std::u16string clsid = qn::GuidToString(*entry.pclsid);
  const char16_t* description = reg->description ? reg->description : u"";

  // ProgID and version-independent ProgID: description, CLSID (and CurVer).
  if (reg->progId) {
    CRegKey key;
    HRESULT hr = FromStatus(key.Create(HKEY_CLASSES_ROOT, reg->progId));
    if (SUCCEEDED(hr)) hr = FromStatus(key.SetStringValue(nullptr, description));
    if (SUCCEEDED(hr)) hr = FromStatus(key.SetKeyValue(u"CLSID", clsid.c_str()));
    if (FAILED(hr)) return hr;
  }
  if (reg->versionIndependentProgId) {
    CRegKey key;
    HRESULT hr = FromStatus(key.Create(HKEY_CLASSES_ROOT, reg->versionIndependentProgId));
    if (SUCCEEDED(hr)) hr = FromStatus(key.SetStringValue(nullptr, description));
    if (SUCCEEDED(hr)) hr = FromStatus(key.SetKeyValue(u"CLSID", clsid.c_str()));
    // CurVer points at the versioned ProgID, so it is written only when there is one.
    if (SUCCEEDED(hr) && reg->progId) hr = FromStatus(key.SetKeyValue(u"CurVer", reg->progId));
    if (FAILED(hr)) return hr;
  }

  // The CLSID key is written afresh, so nothing of an older registration stays.
  CRegKey classes;
  HRESULT hr = FromStatus(classes.Create(HKEY_CLASSES_ROOT, u"CLSID"));
  // RecurseDeleteKey reports a missing key as success, which lets a first registration pass.
  if (SUCCEEDED(hr)) hr = FromStatus(classes.RecurseDeleteKey(clsid.c_str()));
  if (FAILED(hr)) return hr;
  CRegKey key;
  hr = FromStatus(key.Create(classes, clsid.c_str()));
  if (SUCCEEDED(hr)) hr = FromStatus(key.SetStringValue(nullptr, description));
  if (SUCCEEDED(hr) && reg->progId) hr = FromStatus(key.SetKeyValue(u"ProgID", reg->progId));
  if (SUCCEEDED(hr) && reg->versionIndependentProgId)
    hr = FromStatus(key.SetKeyValue(u"VersionIndependentProgID", reg->versionIndependentProgId));
  // Null text creates the bare key: its presence is the whole message.
  if (SUCCEEDED(hr) && reg->programmable) hr = FromStatus(key.SetKeyValue(u"Programmable", nullptr));
  if (SUCCEEDED(hr)) {
    // An in-process server needs two values under one subkey, the path and the threading model, so
    // the subkey is held open. A local server needs only the path, and SetKeyValue does that in
    // one call.
    if (m_settings.kind == CAtlServerKind::InProcess) {
      CRegKey server;
      hr = FromStatus(server.Create(key, u"InprocServer32"));
      if (SUCCEEDED(hr)) hr = FromStatus(server.SetStringValue(nullptr, serverPath));
      if (SUCCEEDED(hr) && reg->threadingModel)
        hr = FromStatus(server.SetStringValue(u"ThreadingModel", reg->threadingModel));
    } else {
      hr = FromStatus(key.SetKeyValue(u"LocalServer32", serverPath.c_str()));
    }
  }
  // AppID is a value of the CLSID key itself, while TypeLib below is a subkey with a default
  // value.
  if (SUCCEEDED(hr) && m_settings.appId)
    hr = FromStatus(key.SetStringValue(u"AppID", qn::GuidToString(*m_settings.appId)));
  if (SUCCEEDED(hr) && m_settings.libId)
    hr = FromStatus(key.SetKeyValue(u"TypeLib", qn::GuidToString(*m_settings.libId).c_str()));
  return hr;
}

// Removes the trees RegisterClass made. Missing keys are fine, so running it twice succeeds; a
// failed ProgID deletion leaves the CLSID key in place.
HRESULT CAtlModule::UnregisterClass(const CAtlObjectMapEntry& entry) {
  const CComClassRegistration* reg = entry.pfnGetRegistration();
  if (!reg) return S_OK;
  HRESULT hr = S_OK;
  if (reg->progId) hr = DeleteClassesTree(reg->progId);
  if (SUCCEEDED(hr) && reg->versionIndependentProgId) hr = DeleteClassesTree(reg->versionIndependentProgId);
  if (SUCCEEDED(hr)) hr = DeleteClassesTree(u"CLSID\\" + qn::GuidToString(*entry.pclsid));
  return hr;
}

HRESULT CAtlModule::RegisterTypeLib() {
  if (!m_settings.libId) return S_OK;
  const std::u16string path = GetModuleFileName();
  if (path.empty()) return E_UNEXPECTED;
  // The directory part of the path: /opt/app/libx.so gives /opt/app.
  const std::u16string helpDir = qn::ToUtf16(std::filesystem::path(qn::ToUtf8(path)).parent_path().string());
  const std::u16string keyName =
      u"TypeLib\\" + qn::GuidToString(*m_settings.libId) + u"\\" + VersionKey(m_settings.libMajor, m_settings.libMinor);
  CRegKey key;
  HRESULT hr = FromStatus(key.Create(HKEY_CLASSES_ROOT, keyName.c_str()));
  if (SUCCEEDED(hr))
    hr = FromStatus(key.SetStringValue(nullptr, m_settings.libHelpString ? m_settings.libHelpString : u""));
  // The name spans two levels; the registry creates the missing "0" key on the way to "win32".
  if (SUCCEEDED(hr)) hr = FromStatus(key.SetKeyValue(u"0\\win32", path.c_str()));
  if (SUCCEEDED(hr)) hr = FromStatus(key.SetKeyValue(u"FLAGS", u"0"));
  if (SUCCEEDED(hr)) hr = FromStatus(key.SetKeyValue(u"HELPDIR", helpDir.c_str()));
  return hr;
}

HRESULT CAtlModule::UnRegisterTypeLib() {
  if (!m_settings.libId) return S_OK;
  const std::u16string libKey = u"TypeLib\\" + qn::GuidToString(*m_settings.libId);
  CRegKey lib;
  LSTATUS status = lib.Open(HKEY_CLASSES_ROOT, libKey.c_str());
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  HRESULT hr = FromStatus(status);
  if (SUCCEEDED(hr))
    hr = FromStatus(lib.RecurseDeleteKey(VersionKey(m_settings.libMajor, m_settings.libMinor).c_str()));
  if (FAILED(hr)) return hr;
  // The library key goes too once no other version is registered under it.
  DWORD subKeys = 0;
  hr = FromStatus(RegQueryInfoKeyW(lib, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
  // Closed before the key behind this handle is deleted below.
  lib.Close();
  // With versions 1.0 and 1.1 registered, removing 1.0 leaves one subkey and the library key
  // stays; with 1.0 alone the count is 0 and the key goes.
  if (FAILED(hr) || subKeys != 0) return hr;
  return DeleteClassesTree(libKey);
}

// A nonzero dwRegister marks an entry as registered, so a repeated call skips it. After a failure
// the earlier entries stay registered until RevokeClassObjects.
HRESULT CAtlModule::RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags) {
  for (CAtlObjectMapEntry* e : ObjectMap()) {
    if (e->dwRegister) continue;
    IUnknown* cf = nullptr;
    HRESULT hr = GetClassObject(*e, IID_IUnknown, reinterpret_cast<void**>(&cf));
    if (SUCCEEDED(hr)) {
      hr = CoRegisterClassObject(*e->pclsid, cf, dwClsContext, dwFlags, &e->dwRegister);
      // Gives back only the local reference; the entry keeps its own in pCF.
      cf->Release();
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CAtlModule::ResumeClassObjects() { return CoResumeClassObjects(); }

// Carries on past a failure so that one bad entry does not keep the others registered, and returns
// the first failure.
HRESULT CAtlModule::RevokeClassObjects() {
  HRESULT result = S_OK;
  for (CAtlObjectMapEntry* e : ObjectMap()) {
    if (!e->dwRegister) continue;
    HRESULT hr = CoRevokeClassObject(e->dwRegister);
    // Cleared even when the revocation failed, so the old cookie is not used again.
    e->dwRegister = 0;
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

// Takes the class objects out under the mutex but releases them after it: a final Release runs
// foreign code, which would deadlock if it came back to GetClassObject. A later request finds pCF
// null and makes a new class object.
void CAtlModule::Term() {
  std::vector<IUnknown*> classObjects;
  {
    std::lock_guard<std::mutex> lock(ClassObjectMutex());
    for (CAtlObjectMapEntry* e : ObjectMap()) {
      if (e->pCF) classObjects.push_back(std::exchange(e->pCF, nullptr));
    }
  }
  for (IUnknown* cf : classObjects) cf->Release();
}
