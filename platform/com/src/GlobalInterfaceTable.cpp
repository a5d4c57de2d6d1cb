/*
 * Holds interface pointers for the whole process under cookies, so that code knowing only the
 * cookie can get the pointer back. Registering stores a reference to the requested interface,
 * looking up returns a further one, and revoking drops the stored one. Each of the three needs COM
 * initialized, and objects are called with the mutex released.
 */
#include "GlobalInterfaceTable.h"

#include "Apartment.h"
#include "ComRef.h"
#include "Immortal.h"

namespace qn {

GlobalInterfaceTable& GlobalInterfaceTable::Instance() {
  // Never destroyed: sinks still registered at exit may live in libraries
  // whose statics are already gone, so their references are left alone.
  return ImmortalInstance<GlobalInterfaceTable>();
}

GlobalInterfaceTable::GlobalInterfaceTable() { m_entries.reserve(1024); }

STDMETHODIMP GlobalInterfaceTable::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
    *ppvObject = static_cast<IGlobalInterfaceTable*>(this);
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

// The table lives as long as the process; references only keep up appearances.
STDMETHODIMP_(ULONG) GlobalInterfaceTable::AddRef() { return 2; }
STDMETHODIMP_(ULONG) GlobalInterfaceTable::Release() { return 1; }

STDMETHODIMP GlobalInterfaceTable::RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) {
  if (pdwCookie != nullptr) *pdwCookie = 0;
  if (pUnk == nullptr || pdwCookie == nullptr) return E_INVALIDARG;
  if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
  void* queried = nullptr;
  // Done before locking, since it runs the object's own code, which may use this table.
  const HRESULT hr = pUnk->QueryInterface(riid, &queried);
  if (FAILED(hr)) return hr;
  if (queried == nullptr) return E_NOINTERFACE;
  Entry entry{AdoptComRef(static_cast<IUnknown*>(queried)), riid};
  qn::MutexScope lock(m_mutex);
  // Skips 0 and cookies still in use once the counter has wrapped. After 0xFFFFFFFF the next value
  // is 0, so the search moves on to 1, or to 2 if 1 is still registered.
  DWORD cookie = m_nextCookie;
  while (cookie == 0 || m_entries.contains(cookie)) ++cookie;
  m_nextCookie = cookie + 1;
  m_entries.emplace(cookie, std::move(entry));
  *pdwCookie = cookie;
  return S_OK;
}

STDMETHODIMP GlobalInterfaceTable::RevokeInterfaceFromGlobal(DWORD dwCookie) {
  if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
  std::shared_ptr<IUnknown> revoked;  // released after the lock
  {
    qn::MutexScope lock(m_mutex);
    const auto it = m_entries.find(dwCookie);
    if (it == m_entries.end()) return E_INVALIDARG;
    revoked = std::move(it->second.pointer);
    m_entries.erase(it);
  }
  return S_OK;
}

STDMETHODIMP GlobalInterfaceTable::GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
  // A copy with its own reference, so the object survives a revoke by another thread while it is
  // used below without the lock.
  Entry entry{};
  {
    qn::MutexScope lock(m_mutex);
    const auto it = m_entries.find(dwCookie);
    if (it == m_entries.end()) return E_INVALIDARG;
    entry = it->second;
  }
  // The stored pointer is already this interface, so one more reference is enough; other
  // interfaces are asked of the object, whose result is passed on.
  if (riid == entry.iid) {
    entry.pointer->AddRef();
    *ppv = entry.pointer.get();
    return S_OK;
  }
  return entry.pointer->QueryInterface(riid, ppv);
}

}  // namespace qn
