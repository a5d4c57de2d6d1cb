/*
 * Walks an interface map in order and returns the first interface that answers, with a reference
 * added for the caller.
 */
#include "ComMap.h"

HRESULT AtlInternalQueryInterface(void* pThis, const CComInterfaceMapEntry* entries, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // Taken from the first entry whatever the map holds later, so an object gives one IUnknown
  // pointer, its COM identity.
  if (IsEqualIID(riid, IID_IUnknown)) {
    if (!entries[0].cast) return E_NOINTERFACE;
    IUnknown* unk = entries[0].cast(pThis);
    unk->AddRef();
    *ppvObject = unk;
    return S_OK;
  }
  for (const CComInterfaceMapEntry* e = entries; e->cast || e->query; ++e) {
    if (e->piid && !IsEqualIID(*e->piid, riid)) continue;
    if (e->cast) {
      IUnknown* unk = e->cast(pThis);
      unk->AddRef();
      *ppvObject = unk;
      return S_OK;
    }
    HRESULT hr = e->query(pThis, riid, ppvObject);
    if (hr == S_OK) return S_OK;
    if (e->piid && FAILED(hr)) return hr;
  }
  return E_NOINTERFACE;
}
