/*
 * Holds two lists made once at construction and a replaceable transaction manager, handing out
 * counted references to them. Only the manager changes during the object's life, so it alone needs
 * the lock.
 */
#include "CTarvelConfig.h"

#include "CMTLockScope.h"
#include "ServiceRoutines.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelConfig, CTarvelConfig)

using qn::service::CreateRunningObject;

HRESULT CTarvelConfig::FinalConstruct() {
  return qn::ComGuard([&] {
    m_servers = CreateRunningObject<ITarvelServerList>(CLSID_TarvelServerList);
    m_publicFolders = CreateRunningObject<ITarvelFolderList>(CLSID_TarvelFolderList);
  });
}

void CTarvelConfig::FinalRelease() {
  m_servers.Release();
  m_publicFolders.Release();
  // Declared outside the locked block, so the manager's last release, which may run its
  // destructor, happens after the lock is dropped.
  CComPtr<IQnTransactionManager> manager;
  {
    CMTLockScope scope(m_lock);
    manager.Attach(m_manager.Detach());
  }
}

STDMETHODIMP CTarvelConfig::get_TransactionManager(IUnknown** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  // Held across the query so that a concurrent put cannot release the manager before the caller
  // has its own reference.
  CMTLockScope scope(m_lock);
  return m_manager ? m_manager->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal)) : S_OK;
}

STDMETHODIMP CTarvelConfig::put_TransactionManager(IUnknown* newVal) {
  CComPtr<IQnTransactionManager> manager;
  // An object without the interface, or none, stores null.
  if (newVal) newVal->QueryInterface(IID_IQnTransactionManager, reinterpret_cast<void**>(&manager));
  CComPtr<IQnTransactionManager> previous;  // released after the lock
  CMTLockScope scope(m_lock);
  // Attach and Detach move ownership without AddRef or Release, so neither object's code runs
  // under the lock.
  previous.Attach(m_manager.Detach());
  m_manager.Attach(manager.Detach());
  return S_OK;
}

STDMETHODIMP CTarvelConfig::get_Servers(ITarvelServerList** pVal) {
  if (!pVal) return E_POINTER;
  return m_servers.CopyTo(pVal);
}

STDMETHODIMP CTarvelConfig::get_PublicFolders(ITarvelFolderList** pVal) {
  if (!pVal) return E_POINTER;
  return m_publicFolders.CopyTo(pVal);
}

STDMETHODIMP CTarvelConfig::Save() { return S_OK; }
