// Text properties of the engine's small objects: a new BSTR copy out, the
// text up to its first NUL in (a null BSTR is the empty text), under the
// object's lock.
#pragma once

#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "CMTLockScope.h"

namespace qn::engine {

inline HRESULT GetLockedText(CMTLock& lock, const std::u16string& field, BSTR* pVal) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    CMTLockScope scope(lock);
    BSTR copy = ::SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
    // A failed allocation is the framework's failure, not a COM error.
    if (!copy) return E_UNEXPECTED;
    *pVal = copy;
    return S_OK;
  });
}

inline std::u16string TextUpToNul(BSTR value) {
  if (!value) return {};
  return std::u16string(value);  // stops at the first NUL
}

inline HRESULT PutLockedText(CMTLock& lock, std::u16string& field, BSTR newVal) {
  return qn::ComGuard([&] {
    std::u16string text = TextUpToNul(newVal);
    CMTLockScope scope(lock);
    field.swap(text);
  });
}

}  // namespace qn::engine
