// The guard every COM method runs its body in.
#pragma once

#include <type_traits>

#include "CAtlException.h"
#include "Win32Types.h"

namespace qn {

// Runs body and answers what it returns (S_OK for a body without a result).
// A COM error answers its code; anything else that escapes (std::bad_alloc
// included) answers E_UNEXPECTED, as does a COM error raised with a success
// code, so that a failure is never reported as success.
//
//   STDMETHODIMP CFoo::get_Name(BSTR* pVal) {
//     return qn::ComGuard([&] { ...; return S_OK; });
//   }
template <class Body>
HRESULT ComGuard(Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      return S_OK;
    } else {
      return static_cast<HRESULT>(body());
    }
  } catch (const CAtlException& e) {
    return FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qn
