// The accessors every engine object with settable values shares: one read or
// one write under the object's lock, and booleans exchanged as VARIANT_BOOL.
#pragma once

#include "CAtlException.h"
#include "CComPtr.h"
#include "CMTLock.h"
#include "CMTLockScope.h"
#include "OleTypes.h"

namespace qn::engine {

// Only VARIANT_TRUE (-1) and VARIANT_FALSE (0) are booleans.
constexpr bool IsVariantBool(VARIANT_BOOL value) { return value == VARIANT_TRUE || value == VARIANT_FALSE; }
constexpr VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// A getter given no place for its result answers E_POINTER.
template <class T>
HRESULT GetLocked(CMTLock& lock, const T& field, T* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope scope(lock);
  *pVal = field;
  return S_OK;
}

template <class T>
HRESULT PutLocked(CMTLock& lock, T& field, T newVal) {
  CMTLockScope scope(lock);
  field = newVal;
  return S_OK;
}

inline HRESULT GetLockedBool(CMTLock& lock, const bool& field, VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope scope(lock);
  *pVal = ToVariantBool(field);
  return S_OK;
}

// Anything but -1 and 0 is refused and leaves the field as it was.
inline HRESULT PutLockedBool(CMTLock& lock, bool& field, VARIANT_BOOL newVal) {
  if (!IsVariantBool(newVal)) return E_INVALIDARG;
  CMTLockScope scope(lock);
  field = newVal == VARIANT_TRUE;
  return S_OK;
}

// Hands out the held pointer with a reference of the caller's (null when none).
template <class I>
HRESULT GetLockedInterface(CMTLock& lock, const CComPtr<I>& field, I** pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope scope(lock);
  *pVal = field;
  if (*pVal) (*pVal)->AddRef();
  return S_OK;
}

// The held pointer for the object's own use; none raises E_POINTER.
template <class I>
CComPtr<I> RequireLockedInterface(CMTLock& lock, const CComPtr<I>& field) {
  CComPtr<I> held;
  {
    CMTLockScope scope(lock);
    held = field;
  }
  if (!held) AtlThrow(E_POINTER);
  return held;
}

// Putting the held pointer again changes no count; otherwise the new one gets
// a reference and the old one is released.
template <class I>
HRESULT PutLockedInterface(CMTLock& lock, CComPtr<I>& field, I* newVal) {
  CComPtr<I> old;
  {
    CMTLockScope scope(lock);
    if (field == newVal) return S_OK;
    old.Attach(field.Detach());
    field = newVal;
  }
  return S_OK;  // the old pointer goes outside the lock
}

}  // namespace qn::engine
