/*
 * Represents a group as a holder of servers, either its own alone or those of its whole subtree,
 * as chosen at creation. The server list is gathered from the database on each get_Servers call:
 * group ids first, then a wrapped server for every record found under them.
 */
#include "CFennickExchangeSubGroup.h"

#include "CFennickExchangeServer.h"
#include "CFennickExchangeServerList.h"
#include "FennickCall.h"

using qn::fennick::Call;

HRESULT CFennickExchangeSubGroup::Create(std::shared_ptr<qn::store::OrgDatabase> db,
                                         const qn::store::GroupRecord& record, bool withDescendants,
                                         IFennickExchangeSubGroup** group) {
  if (!group) return E_POINTER;
  *group = nullptr;
  CComObject<CFennickExchangeSubGroup>* object = nullptr;
  HRESULT hr = CComObject<CFennickExchangeSubGroup>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_db = std::move(db);
  object->m_record = record;
  object->m_withDescendants = withDescendants;
  return qn::fennick::HandOut(object, group);
}

STDMETHODIMP CFennickExchangeSubGroup::get_Name(BSTR* pName) {
  return Call("IFennickExchangeSubGroup::get_Name", [&]() -> HRESULT {
    if (!pName) return E_POINTER;
    return CComBSTR(m_record.name.c_str()).CopyTo(pName);
  });
}

STDMETHODIMP CFennickExchangeSubGroup::get_Servers(IFennickExchangeServerList** ppList) {
  return Call("IFennickExchangeSubGroup::get_Servers", [&]() -> HRESULT {
    if (!ppList) return E_POINTER;
    *ppList = nullptr;
    // Groups nested deeper than a sub-group still reach the walk through it.
    std::vector<int64_t> groups{m_record.id};
    // The vector is both result and work queue: children are appended while the index moves on,
    // level by level. An index is needed because push_back can invalidate iterators. If 5 has
    // children 7 and 8, and 7 has child 9, the ids become 5, 7, 8, 9; without descendants only 5
    // remains.
    for (size_t i = 0; m_withDescendants && i < groups.size(); ++i)
      for (const qn::store::GroupRecord& child : m_db->Groups(groups[i])) groups.push_back(child.id);
    std::vector<CComVariant> items;
    for (int64_t groupId : groups)
      for (const qn::store::ServerRecord& record : m_db->Servers(groupId)) {
        CComPtr<IFennickExchangeServer> server;
        HRESULT hr = CFennickExchangeServer::Create(record, &server);
        if (FAILED(hr)) return hr;
        items.emplace_back(static_cast<IDispatch*>(server.p));
      }
    return CFennickExchangeServerList::Create(std::move(items), ppList);
  });
}
