/*
 * Keeps the server elements it is given and serves their count and any number of enumerators,
 * without going back to the database.
 */
#include "CFennickExchangeServerList.h"

#include "CVariantEnum.h"
#include "FennickCall.h"

using qn::fennick::Call;

HRESULT CFennickExchangeServerList::Create(std::vector<CComVariant> items, IFennickExchangeServerList** list) {
  // The output is checked and nulled before anything can fail, so each error after this point
  // leaves the caller with null.
  if (!list) return E_POINTER;
  *list = nullptr;
  CComObject<CFennickExchangeServerList>* object = nullptr;
  HRESULT hr = CComObject<CFennickExchangeServerList>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_items = std::move(items);
  return qn::fennick::HandOut(object, list);
}

STDMETHODIMP CFennickExchangeServerList::get_Count(LONG* pCount) {
  return Call("IFennickExchangeServerList::get_Count", [&]() -> HRESULT {
    if (!pCount) return E_POINTER;
    *pCount = static_cast<LONG>(m_items.size());
    return S_OK;
  });
}

STDMETHODIMP CFennickExchangeServerList::get__NewEnum(IUnknown** ppEnum) {
  return Call("IFennickExchangeServerList::get__NewEnum", [&]() -> HRESULT {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // Copying rather than moving the items leaves the list whole for later calls.
    return CVariantEnum::Create(m_items, qn::store::WalkKind::Servers, ppEnum);
  });
}
