// The generic collection object: VARIANTs kept in the order added, each with
// its own reference, handed out through IEnumVARIANT.
#pragma once

#include <vector>

#include "FennickCollection.h"
#include "FennickCollection_info.h"
#include "IDispatchImpl.h"

#include "Atl.h"
#include "QnMutex.h"

// Free-threaded. The object is also an enumerator over its own items (with a
// cursor of its own); _NewEnum hands out further enumerators, each with its
// own cursor, that see the items as they are when they read them.
class CFennickCollection : public CComObjectRootEx<CComMultiThreadModel>,
                           public CComCoClass<CFennickCollection, &CLSID_FennickCollection>,
                           public IDispatchImpl<IFennickCollection>,
                           public IEnumVARIANT {
 public:
  DECLARE_REGISTRY_CLASS(u"FennickCollection Class", u"Fennick.Collection.1", u"Fennick.Collection", u"Both")
  BEGIN_COM_MAP(CFennickCollection)
    COM_INTERFACE_ENTRY(IFennickCollection)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  // IFennickCollection
  STDMETHODIMP Add(VARIANT item) override;
  STDMETHODIMP _NewEnum(IUnknown** ppEnum) override;

  // IEnumVARIANT over the object's own cursor
  STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
  STDMETHODIMP Skip(ULONG celt) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override;

  // The enumeration steps for a cursor (this object's or an enumerator's),
  // taken under the collection's lock, which guards every cursor.
  HRESULT NextAt(ULONG& position, ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched);
  HRESULT SkipAt(ULONG& position, ULONG celt);
  HRESULT ResetAt(ULONG& position);
  HRESULT CloneAt(const ULONG& position, IEnumVARIANT** ppEnum);
  HRESULT NewEnumerator(ULONG position, IEnumVARIANT** ppEnum);

 private:
  // An enumerator's cursor is guarded by this object's lock too.
  friend class CFennickEnum;

  qn::Mutex m_mutex;  // also guards every cursor over the items
  std::vector<CComVariant> m_items QN_GUARDED_BY(m_mutex);
  ULONG m_position QN_GUARDED_BY(m_mutex) = 0;
};
