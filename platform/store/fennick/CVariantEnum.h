// An enumerator over a snapshot of VARIANTs (sub-folders, attachments): what
// changes after the snapshot is not seen, and a row whose fetch fails is
// passed over by the next fetch.
#pragma once

#include <mutex>
#include <vector>

#include "Atl.h"
#include "FaultInjector.h"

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
  std::mutex m_lock;
  std::vector<CComVariant> m_items;
  qn::store::WalkKind m_kind = qn::store::WalkKind::Folders;
  size_t m_position = 0;
};
