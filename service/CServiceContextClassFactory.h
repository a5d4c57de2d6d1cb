// Makes, on request, the objects a client needs to run inside the service's
// process and account: the mail-object library's organisation, server and
// public-folder processors, a transaction logger and the Exchange services
// object. Each property read makes a new object; the client gets a proxy.
#pragma once

#include "Atl.h"
#include "IDispatchImpl.h"
#include "QnTarvLib.h"

class CServiceContextClassFactory : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CServiceContextClassFactory, &CLSID_ServiceContextClassFactory>,
                                    public IDispatchImpl<IServiceContextClassFactory> {
 public:
  DECLARE_REGISTRY_CLASS(u"ServiceContextClassFactory Class", u"Qn.ServiceContextClassFactory.1",
                         u"Qn.ServiceContextClassFactory", nullptr)

  BEGIN_COM_MAP(CServiceContextClassFactory)
    COM_INTERFACE_ENTRY(IServiceContextClassFactory)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(get_ExchangeOrganizationProcessor)(IExchangeOrganizationProcessor** pVal) override;
  STDMETHOD(get_ExchangePublicFolderProcessor)(IExchangePublicFolderProcessor** pVal) override;
  STDMETHOD(get_ExchangeServerProcessor)(IExchangeServerProcessor** pVal) override;
  STDMETHOD(get_TransactionLogger)(ITransactionLogger** pVal) override;
  STDMETHOD(get_ExchangeServices)(IUnknown** pVal) override;
};
