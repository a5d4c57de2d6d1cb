// A small snapshot holder of the service: a server list, a public-folder
// list and a transaction manager. Registered with the service's classes;
// nothing in the system creates it.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"

class CTarvelConfig : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CTarvelConfig, &CLSID_TarvelConfig>,
                      public IDispatchImpl<ITarvelConfig> {
 public:
  DECLARE_REGISTRY_CLASS(u"TarvelConfig Class", u"Qn.TarvelConfig.1", u"Qn.TarvelConfig", nullptr)

  BEGIN_COM_MAP(CTarvelConfig)
    COM_INTERFACE_ENTRY(ITarvelConfig)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Makes the two lists; without them the object is not made.
  HRESULT FinalConstruct();
  void FinalRelease();

  // The stored manager as IUnknown, or null.
  STDMETHOD(get_TransactionManager)(IUnknown** pVal) override;
  // Stores the object's IQnTransactionManager, or null when it has none.
  STDMETHOD(put_TransactionManager)(IUnknown* newVal) override;
  STDMETHOD(get_Servers)(ITarvelServerList** pVal) override;
  STDMETHOD(get_PublicFolders)(ITarvelFolderList** pVal) override;
  // Does nothing.
  STDMETHOD(Save)() override;

 private:
  CMTLock m_lock;
  // Set at construction and released at destruction: read without a lock.
  CComPtr<ITarvelServerList> m_servers;
  CComPtr<IQnTransactionManager> m_manager QN_GUARDED_BY(m_lock);
  CComPtr<ITarvelFolderList> m_publicFolders;
};
