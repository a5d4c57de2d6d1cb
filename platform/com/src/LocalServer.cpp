// Classes of a server process are found through LocalServer32 or the AppID
// that names the server. Reaching another process is the remoting layer's
// work: until it connects here, a registered local server that is not this
// process cannot be started, which Windows reports as CO_E_SERVER_EXEC_FAILURE.
#include "LocalServer.h"

#include "ClassesRoot.h"
#include "ObjBase.h"

namespace qn {

HRESULT GetLocalServerClassObject(REFCLSID rclsid, DWORD /*clsContext*/, REFIID /*riid*/, void** ppv) {
  *ppv = nullptr;
  LONG status = ClassesRootKeyExists(ClsidSubKey(rclsid, u"LocalServer32"));
  if (status == ERROR_FILE_NOT_FOUND) {
    std::u16string appId;
    status = ReadClassesRootString(ClsidSubKey(rclsid), u"AppID", appId);
  }
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return RegistryReadFailure(status);
  return CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace qn
