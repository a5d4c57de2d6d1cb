// What the organisation's lists of groups and of servers share: elements read
// when the list was made, counted, and handed out one at a time by the
// list's enumeration. Derived names its interface's calls (kCountCall,
// kNewEnumCall) and the walk its enumeration belongs to (kWalk).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "CVariantEnum.h"
#include "FaultInjector.h"
#include "FennickCall.h"
#include "FennickObjects.h"

template <class Derived, class Interface>
class CFennickElementList : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<Interface> {
 public:
  // Each item holds an element as VT_DISPATCH.
  static HRESULT Create(std::vector<CComVariant> items, Interface** list) {
    if (!list) return E_POINTER;
    *list = nullptr;
    CComObject<Derived>* object = nullptr;
    HRESULT hr = CComObject<Derived>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->m_items = std::move(items);
    return qn::fennick::HandOut(object, list);
  }

  STDMETHODIMP get_Count(LONG* pCount) override {
    return qn::fennick::Call(Derived::kCountCall, [&]() -> HRESULT {
      if (!pCount) return E_POINTER;
      *pCount = static_cast<LONG>(m_items.size());
      return S_OK;
    });
  }

  STDMETHODIMP get__NewEnum(IUnknown** ppEnum) override {
    return qn::fennick::Call(Derived::kNewEnumCall, [&]() -> HRESULT {
      if (!ppEnum) return E_POINTER;
      *ppEnum = nullptr;
      return CVariantEnum::Create(m_items, Derived::kWalk, ppEnum);
    });
  }

 private:
  std::vector<CComVariant> m_items;
};
