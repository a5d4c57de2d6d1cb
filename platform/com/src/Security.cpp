// Process security and the calling client's identity. A call from another
// process carries its client's identity; outside such a call there is no
// client, which Windows reports as RPC_E_CALL_COMPLETE.
#include <atomic>
#include <string>

#include "Apartment.h"
#include "CallContext.h"
#include "ObjBase.h"

namespace {

// Security is set once per process, before objects are handed out; the
// settings are kept for the process's life.
struct ProcessSecurity {
  // CoInitializeSecurity flips this with an exchange, so one caller alone gets to store settings.
  // The levels beside it are what QueryBlanket reports, and they keep their defaults in a process
  // that never sets them.
  std::atomic<bool> initialized{false};
  std::atomic<DWORD> authnLevel{RPC_C_AUTHN_LEVEL_DEFAULT};
  std::atomic<DWORD> impLevel{RPC_C_IMP_LEVEL_DEFAULT};
  std::atomic<DWORD> capabilities{EOAC_NONE};
};
ProcessSecurity g_security;

constexpr DWORD kAuthnWinNt = 10;  // RPC_C_AUTHN_WINNT
constexpr DWORD kAuthzNone = 0;    // RPC_C_AUTHZ_NONE

// The context CoGetCallContext hands out. It remembers which call it belongs
// to and only compares that pointer, never following it after the call.
class ServerSecurity final : public IServerSecurity {
 public:
  // `call` must be non-null and still running, since its client is read here. The account name is
  // copied into this object, so later use of it does not need the call.
  explicit ServerSecurity(const qn::CallContext* call) : m_call(call), m_client(call->Client().Account()) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IServerSecurity) {
      *ppvObject = static_cast<IServerSecurity*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP QueryBlanket(DWORD* pAuthnSvc, DWORD* pAuthzSvc, OLECHAR** pServerPrincName, DWORD* pAuthnLevel,
                            DWORD* pImpLevel, void** pPrivs, DWORD* pCapabilities) override {
    if (!Current()) return RPC_E_CALL_COMPLETE;
    if (pAuthnSvc) *pAuthnSvc = kAuthnWinNt;
    if (pAuthzSvc) *pAuthzSvc = kAuthzNone;
    if (pServerPrincName) *pServerPrincName = nullptr;
    if (pAuthnLevel) *pAuthnLevel = g_security.authnLevel;
    if (pImpLevel) *pImpLevel = g_security.impLevel;
    // The pointer leads into this object's own string: the caller must not free it, and it lasts
    // only while a reference to the context is held.
    if (pPrivs) *pPrivs = m_client.data();
    if (pCapabilities) *pCapabilities = g_security.capabilities;
    return S_OK;
  }
  // CoImpersonateClient acts on whichever call the thread is in now. Without the check, a context
  // kept from an earlier call would impersonate the client of a different one.
  STDMETHODIMP ImpersonateClient() override { return Current() ? CoImpersonateClient() : RPC_E_CALL_COMPLETE; }
  STDMETHODIMP RevertToSelf() override { return Current() ? CoRevertToSelf() : RPC_E_CALL_COMPLETE; }
  STDMETHODIMP_(BOOL) IsImpersonating() override { return Current() && qn::ThreadIdentity::IsImpersonating(); }

 private:
  ~ServerSecurity() = default;
  // False once the thread is outside any call, because Current() is then null and m_call never is.
  bool Current() const { return qn::CallContext::Current() == m_call; }

  std::atomic<ULONG> m_references{1};
  const qn::CallContext* const m_call;
  std::u16string m_client;
};

}  // namespace

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR /*pSecDesc*/, LONG cAuthSvc, SOLE_AUTHENTICATION_SERVICE* asAuthSvc,
                             void* /*pReserved1*/, DWORD dwAuthnLevel, DWORD dwImpLevel, void* /*pAuthList*/,
                             DWORD dwCapabilities, void* /*pReserved3*/) {
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  // Both levels are unsigned, so an upper bound is enough. A cAuthSvc of -1 passes with a null
  // list, while 2 with a null list is refused. Checking comes before the exchange below, so a call
  // with bad arguments does not use up the one chance to set security.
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
  // The thread takes on the client's identity first, then the call is marked; CoRevertToSelf
  // undoes both, so the mark and the thread's identity stay in step.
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

HRESULT CoGetCallContext(REFIID riid, void** ppInterface) {
  if (ppInterface == nullptr) return E_INVALIDARG;
  *ppInterface = nullptr;
  if (!qn::IsComInitialized()) return CO_E_NOTINITIALIZED;
  const qn::CallContext* call = qn::CallContext::Current();
  if (call == nullptr) return RPC_E_CALL_COMPLETE;
  auto* context = new ServerSecurity(call);
  const HRESULT hr = context->QueryInterface(riid, ppInterface);
  // Drops the reference the object was created with. On success the count goes 1, 2, 1 and the
  // caller holds the last one; for an unknown interface it goes 1, 0 and the context is destroyed
  // here.
  context->Release();
  return hr;
}
