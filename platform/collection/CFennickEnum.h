// An enumerator handed out by the generic collection object.
#pragma once

#include "Atl.h"
#include "CFennickCollection.h"

// Walks its collection with a cursor of its own; keeps the collection alive.
class CFennickEnum : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
 public:
  BEGIN_COM_MAP(CFennickEnum)
    COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  void Init(CFennickCollection* collection, ULONG position);

  STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
  STDMETHODIMP Skip(ULONG celt) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override;

 private:
  // Set once by Init, before the enumerator is handed out.
  CFennickCollection* m_collection = nullptr;
  CComPtr<IUnknown> m_collectionRef;
  ULONG m_position QN_GUARDED_BY(m_collection->m_mutex) = 0;
};
