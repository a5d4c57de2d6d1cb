/*
 * Hands out copies of a fixed list of VARIANTs made before the enumerator existed. Next, Skip and
 * Reset move m_position under m_lock, while the items themselves stay unchanged, so a Reset walks
 * the same list again. Clone builds a second enumerator through Create, with its own list and
 * position.
 */
#include "CVariantEnum.h"

#include "FennickCall.h"

using qn::store::FaultInjector;

HRESULT CVariantEnum::Create(std::vector<CComVariant> items, qn::store::WalkKind kind, IUnknown** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  CComObject<CVariantEnum>* object = nullptr;
  HRESULT hr = CComObject<CVariantEnum>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_items = std::move(items);
  object->m_kind = kind;
  return qn::fennick::HandOut(object, enumerator);
}

STDMETHODIMP CVariantEnum::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  return qn::fennick::Call("IEnumVARIANT::Next", [&]() -> HRESULT {
    if (pCeltFetched) *pCeltFetched = 0;
    if (!rgVar || (celt > 1 && !pCeltFetched)) return E_POINTER;
    qn::MutexScope lock(m_lock);
    ULONG fetched = 0;
    while (fetched < celt && m_position < m_items.size()) {
      // The position moves on before the row is tried, so that a failing row is not met again by
      // the next call.
      size_t row = m_position++;
      HRESULT fault = FaultInjector::Instance().OnRow(m_kind, static_cast<unsigned>(row));
      if (FAILED(fault)) {
        if (pCeltFetched) *pCeltFetched = fetched;
        return fault;
      }
      VariantInit(&rgVar[fetched]);
      // VariantCopy duplicates strings and arrays and adds a reference to objects, so the caller
      // can clear its copy without touching the list.
      HRESULT hr = VariantCopy(&rgVar[fetched], &m_items[row]);
      if (FAILED(hr)) return hr;
      ++fetched;
    }
    if (pCeltFetched) *pCeltFetched = fetched;
    // With 5 items and the position at 3, Next(4) delivers 2 and answers S_FALSE.
    return fetched == celt ? S_OK : S_FALSE;
  });
}

STDMETHODIMP CVariantEnum::Skip(ULONG celt) {
  qn::MutexScope lock(m_lock);
  size_t left = m_items.size() - m_position;
  m_position += std::min<size_t>(celt, left);
  return celt <= left ? S_OK : S_FALSE;
}

STDMETHODIMP CVariantEnum::Reset() {
  qn::MutexScope lock(m_lock);
  m_position = 0;
  return S_OK;
}

STDMETHODIMP CVariantEnum::Clone(IEnumVARIANT** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  qn::MutexScope lock(m_lock);
  CComPtr<IUnknown> copy;
  HRESULT hr = Create(m_items, m_kind, &copy);
  if (FAILED(hr)) return hr;
  hr = copy->QueryInterface(IEnumVARIANT::kIID, reinterpret_cast<void**>(ppEnum));
  if (SUCCEEDED(hr)) (*ppEnum)->Skip(static_cast<ULONG>(m_position));
  return hr;
}
