/*
 * Starts the walk from the organisation down to its servers: the top-level groups are read from
 * the database on each call, wrapped, and returned as a list.
 */
#include "CFennickExchangeOrganization.h"

#include "CFennickExchangeGroup.h"
#include "CFennickExchangeGroupList.h"
#include "FennickCall.h"

using qn::fennick::Call;

HRESULT CFennickExchangeOrganization::Create(std::shared_ptr<qn::store::OrgDatabase> db,
                                             IFennickExchangeOrganization** organization) {
  if (!organization) return E_POINTER;
  *organization = nullptr;
  CComObject<CFennickExchangeOrganization>* object = nullptr;
  HRESULT hr = CComObject<CFennickExchangeOrganization>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_db = std::move(db);
  return qn::fennick::HandOut(object, organization);
}

STDMETHODIMP CFennickExchangeOrganization::get_Groups(IFennickExchangeGroupList** ppList) {
  return Call("IFennickExchangeOrganization::get_Groups", [&]() -> HRESULT {
    if (!ppList) return E_POINTER;
    *ppList = nullptr;
    std::vector<CComVariant> items;
    // Parent id 0 selects the top level; CFennickExchangeGroup makes the same query with its own
    // record id to find its children.
    for (const qn::store::GroupRecord& record : m_db->Groups(0)) {
      CComPtr<IFennickExchangeGroup> group;
      HRESULT hr = CFennickExchangeGroup::Create(m_db, record, &group);
      // Groups wrapped so far are released with the vector, and *ppList stays null.
      if (FAILED(hr)) return hr;
      items.emplace_back(static_cast<IDispatch*>(group.p));
    }
    return CFennickExchangeGroupList::Create(std::move(items), ppList);
  });
}
