// A list of servers of the organisation, read when the list was made;
// its enumeration hands out one element at a time.
#pragma once

#include <vector>

#include "FennickObjects.h"
#include "FaultInjector.h"

class CFennickExchangeServerList : public CComObjectRootEx<CComMultiThreadModel>,
                                   public IDispatchImpl<IFennickExchangeServerList> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickExchangeServerList)
  BEGIN_COM_MAP(CFennickExchangeServerList)
    COM_INTERFACE_ENTRY(IFennickExchangeServerList)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Each item holds an element as VT_DISPATCH.
  static HRESULT Create(std::vector<CComVariant> items, IFennickExchangeServerList** list);

  STDMETHODIMP get_Count(LONG* pCount) override;
  STDMETHODIMP get__NewEnum(IUnknown** ppEnum) override;

 private:
  std::vector<CComVariant> m_items;
};
