// Process security and the calling client's identity. A call from another
// process carries its client's identity; outside such a call there is no
// client, which Windows reports as RPC_E_CALL_COMPLETE.
#include <atomic>

#include "Apartment.h"
#include "CallContext.h"
#include "ObjBase.h"

namespace {

// Security is set once per process, before objects are handed out; the
// settings are kept for the process's life.
struct ProcessSecurity {
  std::atomic<bool> initialized{false};
  std::atomic<DWORD> authnLevel{RPC_C_AUTHN_LEVEL_DEFAULT};
  std::atomic<DWORD> impLevel{RPC_C_IMP_LEVEL_DEFAULT};
  std::atomic<DWORD> capabilities{EOAC_NONE};
};
ProcessSecurity g_security;

}  // namespace

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR /*pSecDesc*/, LONG cAuthSvc, SOLE_AUTHENTICATION_SERVICE* asAuthSvc,
                             void* /*pReserved1*/, DWORD dwAuthnLevel, DWORD dwImpLevel, void* /*pAuthList*/,
                             DWORD dwCapabilities, void* /*pReserved3*/) {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  if (dwAuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || dwImpLevel > RPC_C_IMP_LEVEL_DELEGATE ||
      (cAuthSvc > 0 && asAuthSvc == nullptr))
    return E_INVALIDARG;
  if (g_security.initialized.exchange(true)) return RPC_E_TOO_LATE;
  g_security.authnLevel = dwAuthnLevel;
  g_security.impLevel = dwImpLevel;
  g_security.capabilities = dwCapabilities;
  return S_OK;
}

HRESULT CoImpersonateClient() {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  qn::CallContext* call = qn::CallContext::Current();
  if (call == nullptr) return RPC_E_CALL_COMPLETE;
  qn::ThreadIdentity::Impersonate(call->Client());
  call->SetImpersonating(true);
  return S_OK;
}

HRESULT CoRevertToSelf() {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  qn::CallContext* call = qn::CallContext::Current();
  if (call == nullptr) return RPC_E_CALL_COMPLETE;
  qn::ThreadIdentity::Revert();
  call->SetImpersonating(false);
  return S_OK;
}
