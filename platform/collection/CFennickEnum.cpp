/*
 * Forwards enumeration to the collection with a cursor kept here; Init must run first, since the
 * other methods go through its pointer.
 */
#include "CFennickEnum.h"

#include "CFennickCollection.h"

void CFennickEnum::Init(CFennickCollection* collection, ULONG position) {
  m_collection = collection;
  // This counted reference keeps the raw pointer above valid while the enumerator lives.
  m_collectionRef = collection->GetUnknown();
  qn::MutexScope lock(m_collection->m_mutex);
  m_position = position;
}

STDMETHODIMP CFennickEnum::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  return m_collection->NextAt(m_position, celt, rgVar, pCeltFetched);
}

STDMETHODIMP CFennickEnum::Skip(ULONG celt) { return m_collection->SkipAt(m_position, celt); }

STDMETHODIMP CFennickEnum::Reset() { return m_collection->ResetAt(m_position); }

STDMETHODIMP CFennickEnum::Clone(IEnumVARIANT** ppEnum) { return m_collection->CloneAt(m_position, ppEnum); }
