// An Exchange server of the organisation, as the organisation walk and the
// organisation processor hand it out.
#pragma once

#include "FennickObjects.h"
#include "OrgRecords.h"

class CFennickExchangeServer : public CComObjectRootEx<CComMultiThreadModel>,
                               public IDispatchImpl<IFennickExchangeServer> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickExchangeServer)
  BEGIN_COM_MAP(CFennickExchangeServer)
    COM_INTERFACE_ENTRY(IFennickExchangeServer)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(const qn::store::ServerRecord& record, IFennickExchangeServer** server);

  STDMETHODIMP get_Name(BSTR* pName) override;
  STDMETHODIMP get_LegacyDN(BSTR* pDN) override;

 private:
  qn::store::ServerRecord m_record;
};
