/*
 * Keeps added VARIANTs in a vector behind one mutex and serves them through COM enumeration. The
 * object's own IEnumVARIANT methods and the separate enumerators both pass a cursor by reference
 * into the same NextAt, SkipAt, ResetAt and CloneAt, so they behave alike. A cursor is an index
 * into the vector, so one that has reached the end still finds items added afterwards.
 */
#include "CFennickCollection.h"

#include <new>

#include "CFennickEnum.h"

STDMETHODIMP CFennickCollection::Add(VARIANT item) {
  // A by-reference value is copied as the value it refers to: the caller's
  // variable need not outlive the collection.
  CComVariant copy;
  HRESULT hr = VariantCopyInd(&copy, &item);
  if (FAILED(hr)) return hr;
  try {
    qn::MutexScope lock(m_mutex);
    m_items.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CFennickCollection::_NewEnum(IUnknown** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  CComPtr<IEnumVARIANT> enumerator;
  HRESULT hr = NewEnumerator(0, &enumerator);
  if (FAILED(hr)) return hr;
  return enumerator.QueryInterface(ppEnum);
}

STDMETHODIMP CFennickCollection::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  return NextAt(m_position, celt, rgVar, pCeltFetched);
}

STDMETHODIMP CFennickCollection::Skip(ULONG celt) { return SkipAt(m_position, celt); }

STDMETHODIMP CFennickCollection::Reset() { return ResetAt(m_position); }

STDMETHODIMP CFennickCollection::Clone(IEnumVARIANT** ppEnum) { return CloneAt(m_position, ppEnum); }

HRESULT CFennickCollection::NextAt(ULONG& position, ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  qn::MutexScope lock(m_mutex);
  if (pCeltFetched) *pCeltFetched = 0;
  if (celt == 0) return S_OK;
  // Without a count of what was fetched, only one element may be asked for.
  if (!rgVar || (!pCeltFetched && celt != 1)) return E_POINTER;
  ULONG fetched = 0;
  // With four items and the cursor at 2, a request for 3 copies two, moves the cursor to 4 and
  // answers S_FALSE.
  while (fetched < celt && position + fetched < m_items.size()) {
    VARIANT* out = &rgVar[fetched];
    VariantInit(out);
    HRESULT hr = VariantCopy(out, &m_items[position + fetched]);
    // The cursor has not moved yet and the count is still 0, so after a failed copy the caller
    // owns nothing and can ask again from the same place.
    if (FAILED(hr)) {
      for (ULONG i = 0; i < fetched; ++i) VariantClear(&rgVar[i]);
      return hr;
    }
    ++fetched;
  }
  position += fetched;
  if (pCeltFetched) *pCeltFetched = fetched;
  return fetched == celt ? S_OK : S_FALSE;
}

HRESULT CFennickCollection::SkipAt(ULONG& position, ULONG celt) {
  qn::MutexScope lock(m_mutex);
  const ULONG left = position < m_items.size() ? static_cast<ULONG>(m_items.size()) - position : 0;
  if (celt > left) {
    position += left;
    return S_FALSE;
  }
  position += celt;
  return S_OK;
}

HRESULT CFennickCollection::ResetAt(ULONG& position) {
  qn::MutexScope lock(m_mutex);
  position = 0;
  return S_OK;
}

HRESULT CFennickCollection::CloneAt(const ULONG& position, IEnumVARIANT** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  ULONG at;
  {
    // Released before NewEnumerator runs, because CFennickEnum::Init locks the same mutex.
    qn::MutexScope lock(m_mutex);
    at = position;
  }
  return NewEnumerator(at, ppEnum);
}

HRESULT CFennickCollection::NewEnumerator(ULONG position, IEnumVARIANT** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  CComObject<CFennickEnum>* enumerator = nullptr;
  HRESULT hr = CComObject<CFennickEnum>::CreateInstance(&enumerator);
  if (FAILED(hr)) return hr;
  // Init comes before QueryInterface so that no caller can hold an enumerator without its
  // collection.
  enumerator->Init(this, position);
  return enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnum));
}
