// Classes of a server process are found through LocalServer32 or the service
// that their AppID names. Reaching another process is the remoting layer's
// work: until it connects here, a registered local server that is not this
// process cannot be started, which Windows reports as CO_E_SERVER_EXEC_FAILURE.
#include "LocalServer.h"

#include "ClassesRoot.h"
#include "ObjBase.h"

namespace qn {

namespace {

// ERROR_SUCCESS when the registry names a server process for the class.
LONG FindLocalServer(REFCLSID rclsid) {
  const LONG status = ClassesRootKeyExists(ClsidSubKey(rclsid, u"LocalServer32"));
  if (status != ERROR_FILE_NOT_FOUND) return status;
  std::u16string appId;
  if (const LONG appIdStatus = ReadClassesRootString(ClsidSubKey(rclsid), u"AppID", appId);
      appIdStatus != ERROR_SUCCESS)
    return appIdStatus;
  // The AppID is one key name; a separator would reach into another key.
  if (appId.find(u'\\') != std::u16string::npos) return ERROR_FILE_NOT_FOUND;
  std::u16string service;
  return ReadClassesRootString(u"AppID\\" + appId, u"LocalService", service);
}

}  // namespace

HRESULT GetLocalServerClassObject(REFCLSID rclsid, DWORD /*clsContext*/, REFIID /*riid*/, void** ppv) {
  *ppv = nullptr;
  const LONG status = FindLocalServer(rclsid);
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return RegistryReadFailure(status);
  return CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace qn
