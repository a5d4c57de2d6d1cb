// The Exchange organisation: its administrative groups.
#pragma once

#include <memory>

#include "FennickObjects.h"
#include "OrgDatabase.h"

// Root object of the organisation walk, which holds only the shared database and reads the groups
// from it when asked.
class CFennickExchangeOrganization : public CComObjectRootEx<CComMultiThreadModel>,
                                     public IDispatchImpl<IFennickExchangeOrganization> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickExchangeOrganization)
  BEGIN_COM_MAP(CFennickExchangeOrganization)
    COM_INTERFACE_ENTRY(IFennickExchangeOrganization)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::OrgDatabase> db, IFennickExchangeOrganization** organization);

  // Each call queries the database anew and returns a separate list.
  STDMETHODIMP get_Groups(IFennickExchangeGroupList** ppList) override;

 private:
  // Handed on to every group created, which keeps the database alive after this object is
  // released.
  std::shared_ptr<qn::store::OrgDatabase> m_db;
};
