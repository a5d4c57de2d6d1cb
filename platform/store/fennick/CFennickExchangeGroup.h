// An administrative group of the organisation and its sub-groups.
#pragma once

#include <memory>

#include "FennickObjects.h"
#include "OrgDatabase.h"

class CFennickExchangeGroup : public CComObjectRootEx<CComMultiThreadModel>,
                              public IDispatchImpl<IFennickExchangeGroup> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickExchangeGroup)
  BEGIN_COM_MAP(CFennickExchangeGroup)
    COM_INTERFACE_ENTRY(IFennickExchangeGroup)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::OrgDatabase> db, const qn::store::GroupRecord& record,
                        IFennickExchangeGroup** group);

  STDMETHODIMP get_Name(BSTR* pName) override;
  // The group's sub-groups; servers kept directly in the group come first,
  // in a sub-group of the group's own name, so the walk sees every server.
  STDMETHODIMP get_SubGroups(IFennickExchangeGroupList** ppList) override;

 private:
  std::shared_ptr<qn::store::OrgDatabase> m_db;
  qn::store::GroupRecord m_record;
};
