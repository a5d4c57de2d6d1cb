// The COM error: an exception that carries an HRESULT.
#pragma once

#include "Win32Types.h"

// Raised inside a COM method when a call fails; the method guard (ComGuard.h)
// answers its code. Anything else that escapes a method is not a COM error
// and is answered with E_UNEXPECTED.
class CAtlException {
 public:
  explicit CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
  operator HRESULT() const noexcept { return m_hr; }

  HRESULT m_hr;
};

// Raises hr as a COM error.
[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

namespace qn {

// Raises a failed hr as a COM error and passes a successful one through, so
// that a call reads `qn::Check(p->Method());`.
inline HRESULT Check(HRESULT hr) {
  if (FAILED(hr)) AtlThrow(hr);
  return hr;
}

}  // namespace qn
