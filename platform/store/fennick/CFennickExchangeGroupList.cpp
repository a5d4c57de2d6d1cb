/*
 * Holds a vector of ready-made group elements and serves its count and enumerators; nothing here
 * changes the vector after Create has filled it.
 */
#include "CFennickExchangeGroupList.h"

#include "CVariantEnum.h"
#include "FennickCall.h"

using qn::fennick::Call;

HRESULT CFennickExchangeGroupList::Create(std::vector<CComVariant> items, IFennickExchangeGroupList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  CComObject<CFennickExchangeGroupList>* object = nullptr;
  HRESULT hr = CComObject<CFennickExchangeGroupList>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_items = std::move(items);
  return qn::fennick::HandOut(object, list);
}

STDMETHODIMP CFennickExchangeGroupList::get_Count(LONG* pCount) {
  return Call("IFennickExchangeGroupList::get_Count", [&]() -> HRESULT {
    if (!pCount) return E_POINTER;
    *pCount = static_cast<LONG>(m_items.size());
    return S_OK;
  });
}

STDMETHODIMP CFennickExchangeGroupList::get__NewEnum(IUnknown** ppEnum) {
  return Call("IFennickExchangeGroupList::get__NewEnum", [&]() -> HRESULT {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // The items are passed without a move, so the list keeps them and can be enumerated again.
    // WalkKind::Groups marks the enumerator as part of the group walk.
    return CVariantEnum::Create(m_items, qn::store::WalkKind::Groups, ppEnum);
  });
}
