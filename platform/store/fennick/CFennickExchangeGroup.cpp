/*
 * Exposes one group record by name and builds its sub-group list from the organisation database on
 * each call. The database pointer is shared with the sub-groups, which use it later to find their
 * servers.
 */
#include "CFennickExchangeGroup.h"

#include "CFennickExchangeGroupList.h"
#include "CFennickExchangeSubGroup.h"
#include "FennickCall.h"

using qn::fennick::Call;

HRESULT CFennickExchangeGroup::Create(std::shared_ptr<qn::store::OrgDatabase> db, const qn::store::GroupRecord& record,
                                      IFennickExchangeGroup** group) {
  if (!group) return E_POINTER;
  *group = nullptr;
  CComObject<CFennickExchangeGroup>* object = nullptr;
  HRESULT hr = CComObject<CFennickExchangeGroup>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_db = std::move(db);
  object->m_record = record;
  return qn::fennick::HandOut(object, group);
}

STDMETHODIMP CFennickExchangeGroup::get_Name(BSTR* pName) {
  return Call("IFennickExchangeGroup::get_Name", [&]() -> HRESULT {
    if (!pName) return E_POINTER;
    return CComBSTR(m_record.name.c_str()).CopyTo(pName);
  });
}

STDMETHODIMP CFennickExchangeGroup::get_SubGroups(IFennickExchangeGroupList** ppList) {
  return Call("IFennickExchangeGroup::get_SubGroups", [&]() -> HRESULT {
    if (!ppList) return E_POINTER;
    *ppList = nullptr;
    std::vector<CComVariant> items;
    auto add = [&](const qn::store::GroupRecord& record, bool withDescendants) {
      CComPtr<IFennickExchangeSubGroup> sub;
      HRESULT hr = CFennickExchangeSubGroup::Create(m_db, record, withDescendants, &sub);
      if (SUCCEEDED(hr)) items.emplace_back(static_cast<IDispatch*>(sub.p));
      return hr;
    };
    // The group stands in for itself only when it holds servers directly. Passing false keeps it
    // to those servers; with true, servers of the child groups would appear twice. Group 5 with
    // one server and children 7 and 8 gives three items: 5, 7, 8.
    if (!m_db->Servers(m_record.id).empty()) {
      HRESULT hr = add(m_record, false);
      if (FAILED(hr)) return hr;
    }
    // Only direct children are listed; true makes each one answer for the groups below it.
    for (const qn::store::GroupRecord& child : m_db->Groups(m_record.id)) {
      HRESULT hr = add(child, true);
      if (FAILED(hr)) return hr;
    }
    return CFennickExchangeGroupList::Create(std::move(items), ppList);
  });
}
