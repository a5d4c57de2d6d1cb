/*
 * Gives COM callers a mail session over a MailSessionState, which does the work of profiles, logon
 * and opening stores. The state is either supplied by CreateOver or made on first use by State,
 * and m_lock guards only the pointer and the MAPI flag, not the work done through them. Initialize
 * starts MAPI at most once for each object, and FinalRelease balances that after logging off.
 */
#include "CFennickMailSession.h"

#include "CFennickMailStore.h"
#include "FennickCall.h"
#include "MapiX.h"
#include "StoreError.h"
#include "ThreadIdentity.h"

using qn::fennick::Call;

namespace {
// A null BSTR becomes an empty string, so callers may leave an argument out.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }
// MAPI keeps profiles with the process's user: a thread that impersonates a
// client (the service serving the configuration program) still reaches the
// profiles of the account the process runs as.
std::u16string CallingAccount() { return qn::ThreadIdentity::Process().Account(); }
}  // namespace

void CFennickMailSession::FinalRelease() {
  std::shared_ptr<qn::store::MailSessionState> state;
  bool mapiInitialized;
  {
    qn::MutexScope lock(m_lock);
    // Read directly and not through State, which would create a state just to log it off.
    state = m_state;
    mapiInitialized = m_mapiInitialized;
  }
  // Logoff comes before MAPI is shut down and runs outside the lock, which covers only the copies
  // above.
  if (state) state->Logoff();
  if (mapiInitialized) MAPIUninitialize();
}

HRESULT CFennickMailSession::CreateOver(std::shared_ptr<qn::store::MailSessionState> state,
                                        IFennickMailSession** session) {
  if (!session) return E_POINTER;
  *session = nullptr;
  CComObject<CFennickMailSession>* object = nullptr;
  HRESULT hr = CComObject<CFennickMailSession>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  {
    // No other thread can know the object yet; the lock is taken because the member is declared as
    // guarded by it.
    qn::MutexScope lock(object->m_lock);
    object->m_state = std::move(state);
  }
  return qn::fennick::HandOut(object, session);
}

std::shared_ptr<qn::store::MailSessionState> CFennickMailSession::OpenOrganisation(
    CComPtr<IFennickMailSession>& session) {
  auto state = std::make_shared<qn::store::MailSessionState>(qn::store::OrgDatabase::DefaultPath());
  state->OpenOrganisation();
  const HRESULT hr = CreateOver(state, &session);
  // The caller gets the state as the return value, which leaves no room for an HRESULT, so the
  // failure is thrown.
  if (FAILED(hr)) throw qn::store::StoreError(hr, u"The mail session could not be made.");
  return state;
}

// The test and the creation share one lock, so threads that arrive together get the same state.
// The returned pointer keeps it alive once the lock is released.
std::shared_ptr<qn::store::MailSessionState> CFennickMailSession::State() {
  qn::MutexScope lock(m_lock);
  // The machine root is read now, so a session belongs to the organisation of
  // the machine it was first used on.
  if (!m_state) m_state = std::make_shared<qn::store::MailSessionState>(qn::store::OrgDatabase::DefaultPath());
  return m_state;
}

STDMETHODIMP CFennickMailSession::Initialize(LONG flags) {
  return Call("IFennickMailSession2::Initialize", [&]() -> HRESULT {
    if (flags != 0) return MAPI_E_UNKNOWN_FLAGS;
    {
      qn::MutexScope lock(m_lock);
      // The lock is held across MAPIInitialize so that two callers cannot both start it. The flag
      // is set only on success, so a failed call can be repeated and a later successful one does
      // nothing more.
      if (!m_mapiInitialized) {
        MAPIINIT_0 init{MAPI_INIT_VERSION, MAPI_MULTITHREAD_NOTIFICATIONS};
        HRESULT hr = MAPIInitialize(&init);
        if (FAILED(hr)) return hr;
        m_mapiInitialized = true;
      }
    }
    // Called for its side effect of making the state now. It takes m_lock itself, so the scope
    // above has to end first.
    State();
    return S_OK;
  });
}

STDMETHODIMP CFennickMailSession::CreateProfile(BSTR name, BSTR server, BSTR mailbox) {
  return Call("IFennickMailSession2::CreateProfile", [&]() -> HRESULT {
    if (Text(name).empty()) return MAPI_E_INVALID_PARAMETER;
    State()->CreateProfile(CallingAccount(), Text(name), Text(server), Text(mailbox));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailSession::DeleteProfile(BSTR name) {
  return Call("IFennickMailSession2::DeleteProfile", [&]() -> HRESULT {
    State()->DeleteProfile(CallingAccount(), Text(name));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailSession::Logon(BSTR profileName) {
  return Call("IFennickMailSession2::Logon", [&]() -> HRESULT {
    State()->Logon(CallingAccount(), Text(profileName));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailSession::OpenMailbox(BSTR server, BSTR storeDN, BSTR mailbox, BSTR emailAddress) {
  return Call("IFennickMailSession2::OpenMailbox", [&]() -> HRESULT {
    State()->OpenMailbox(Text(server), Text(storeDN), Text(mailbox), Text(emailAddress));
    return S_OK;
  });
}

STDMETHODIMP CFennickMailSession::Logoff() {
  return Call("IFennickMailSession::Logoff", [&]() -> HRESULT {
    // The state is kept after logoff, so later calls on this session use the same one.
    State()->Logoff();
    return S_OK;
  });
}

STDMETHODIMP CFennickMailSession::get_MailStore(IFennickMailStore** ppStore) {
  return Call("IFennickMailSession::get_MailStore", [&]() -> HRESULT {
    if (!ppStore) return E_POINTER;
    *ppStore = nullptr;
    // The store is given this session as the one it belongs to.
    return CFennickMailStore::Create(State()->MailStore(), this, ppStore);
  });
}

STDMETHODIMP CFennickMailSession::get_PublicFolderStore(IFennickMailStore** ppStore) {
  return Call("IFennickMailSession::get_PublicFolderStore", [&]() -> HRESULT {
    if (!ppStore) return E_POINTER;
    *ppStore = nullptr;
    return CFennickMailStore::Create(State()->PublicStore(), this, ppStore);
  });
}
