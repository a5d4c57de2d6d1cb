// The guard every method of the mail-object library runs its body in: a fault
// a test injected for the call comes first; a store failure answers its MAPI
// code, a COM error its HRESULT, anything else E_UNEXPECTED.
#pragma once

#include <string_view>

#include "Atl.h"
#include "FaultInjector.h"
#include "StoreError.h"

namespace qn::fennick {

template <class Body>
HRESULT Call(std::string_view operation, Body&& body) noexcept {
  HRESULT fault = qn::store::FaultInjector::Instance().OnCall(operation);
  if (FAILED(fault)) return fault;
  return qn::ComGuard([&]() -> HRESULT {
    try {
      return body();
    } catch (const qn::store::StoreError& e) {
      return FAILED(e.Result()) ? e.Result() : E_UNEXPECTED;
    }
  });
}

// Hands out an interface of a new object: the usual end of a getter.
template <class I, class T>
HRESULT HandOut(CComObject<T>* object, I** out) {
  return object->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(out));
}

}  // namespace qn::fennick
