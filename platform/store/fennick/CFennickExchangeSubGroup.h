// A sub-group of an administrative group and its servers.
#pragma once

#include <memory>

#include "FennickObjects.h"
#include "OrgDatabase.h"

class CFennickExchangeSubGroup : public CComObjectRootEx<CComMultiThreadModel>,
                                 public IDispatchImpl<IFennickExchangeSubGroup> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickExchangeSubGroup)
  BEGIN_COM_MAP(CFennickExchangeSubGroup)
    COM_INTERFACE_ENTRY(IFennickExchangeSubGroup)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // `withDescendants`: the servers of groups below this one count as its own
  // (false when the object stands for an administrative group's own servers).
  static HRESULT Create(std::shared_ptr<qn::store::OrgDatabase> db, const qn::store::GroupRecord& record,
                        bool withDescendants, IFennickExchangeSubGroup** group);

  STDMETHODIMP get_Name(BSTR* pName) override;
  STDMETHODIMP get_Servers(IFennickExchangeServerList** ppList) override;

 private:
  std::shared_ptr<qn::store::OrgDatabase> m_db;
  qn::store::GroupRecord m_record;
  bool m_withDescendants = true;
};
