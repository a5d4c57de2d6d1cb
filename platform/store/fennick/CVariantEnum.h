// An enumerator over a snapshot of VARIANTs (sub-folders, attachments): what
// changes after the snapshot is not seen, and a row whose fetch fails is
// passed over by the next fetch.
#pragma once

#include <vector>

#include "Atl.h"
#include "FaultInjector.h"
#include "QnMutex.h"

class CVariantEnum : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CVariantEnum)
  BEGIN_COM_MAP(CVariantEnum)
    COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  static HRESULT Create(std::vector<CComVariant> items, qn::store::WalkKind kind, IUnknown** enumerator);

  STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
  STDMETHODIMP Skip(ULONG celt) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override;

 private:
  qn::Mutex m_lock;
  // Set by Create before the enumerator is handed out, then only read: not guarded.
  std::vector<CComVariant> m_items;
  qn::store::WalkKind m_kind = qn::store::WalkKind::Folders;
  size_t m_position QN_GUARDED_BY(m_lock) = 0;
};
