// A list of groups or sub-groups of the organisation, read when the list was made;
// its enumeration hands out one element at a time.
#pragma once

#include <vector>

#include "FennickObjects.h"
#include "FaultInjector.h"

class CFennickExchangeGroupList : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IDispatchImpl<IFennickExchangeGroupList> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickExchangeGroupList)
  BEGIN_COM_MAP(CFennickExchangeGroupList)
    COM_INTERFACE_ENTRY(IFennickExchangeGroupList)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Each item holds an element as VT_DISPATCH.
  static HRESULT Create(std::vector<CComVariant> items, IFennickExchangeGroupList** list);

  STDMETHODIMP get_Count(LONG* pCount) override;
  STDMETHODIMP get__NewEnum(IUnknown** ppEnum) override;

 private:
  std::vector<CComVariant> m_items;
};
