// Process security and the calling client's identity. Calls between processes
// carry the client's identity; outside such a call there is no client, which
// Windows reports as RPC_E_CALL_COMPLETE.
#include <atomic>

#include "Apartment.h"
#include "ObjBase.h"

namespace {

// Security is set once per process, before objects are handed out.
std::atomic<bool> g_securityInitialized{false};

}  // namespace

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR /*pSecDesc*/, LONG cAuthSvc, SOLE_AUTHENTICATION_SERVICE* asAuthSvc,
                             void* /*pReserved1*/, DWORD dwAuthnLevel, DWORD dwImpLevel, void* /*pAuthList*/,
                             DWORD /*dwCapabilities*/, void* /*pReserved3*/) {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  if (dwAuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || dwImpLevel > RPC_C_IMP_LEVEL_DELEGATE ||
      (cAuthSvc > 0 && asAuthSvc == nullptr))
    return E_INVALIDARG;
  if (g_securityInitialized.exchange(true)) return RPC_E_TOO_LATE;
  return S_OK;
}

HRESULT CoImpersonateClient() {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  return RPC_E_CALL_COMPLETE;
}

HRESULT CoRevertToSelf() {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  return RPC_E_CALL_COMPLETE;
}
