// The tags of the library's named properties in one store.
#pragma once

#include <memory>

#include "FennickObjects.h"
#include "StoreContext.h"

// Holds nothing but the store context, so it has no state of its own to lock even though it is
// declared for multithreaded use.
class CFennickNamedProperties : public CComObjectRootEx<CComMultiThreadModel>,
                                public IDispatchImpl<IFennickNamedProperties> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickNamedProperties)
  BEGIN_COM_MAP(CFennickNamedProperties)
    COM_INTERFACE_ENTRY(IFennickNamedProperties)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::StoreContext> context, IFennickNamedProperties** names);

  STDMETHODIMP get_ProcessedMarkerTag(ULONG* pTag) override;
  STDMETHODIMP get_HTMLRemovedMarkerTag(ULONG* pTag) override;
  STDMETHODIMP get_RecurringTag(ULONG* pTag) override;
  STDMETHODIMP get_TaskCompleteTag(ULONG* pTag) override;

 private:
  // `operation` is the getter's full name, passed on to Call.
  HRESULT Tag(const char* operation, qn::store::NamedMarker marker, ULONG* pTag);

  // Shared ownership: the context stays valid for this object even after the mail store that
  // created it is released.
  std::shared_ptr<qn::store::StoreContext> m_context;
};
