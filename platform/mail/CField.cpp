/*
 * Holds a current and a committed value behind one mutex: put_Value replaces the first, Commit
 * copies it over the second, and two getters copy them out.
 */
#include "CField.h"

void CField::Commit() {
  qn::MutexScope lock(m_mutex);
  m_committed = m_value;
}

STDMETHODIMP CField::get_Value(VARIANT* pvar) {
  if (!pvar) return E_POINTER;
  // VariantCopy clears its destination first, so the caller's uninitialised memory must become a
  // valid empty VARIANT.
  VariantInit(pvar);
  qn::MutexScope lock(m_mutex);
  return VariantCopy(pvar, &m_value);
}

STDMETHODIMP CField::put_Value(VARIANT Val) {
  // A by-reference value is kept as the value it refers to.
  CComVariant copy;
  // Copied before the lock is taken; a failed copy leaves the old value in place.
  HRESULT hr = VariantCopyInd(&copy, &Val);
  if (FAILED(hr)) return hr;
  qn::MutexScope lock(m_mutex);
  m_value = std::move(copy);
  return S_OK;
}

STDMETHODIMP CField::get_Name(BSTR* pbstr) {
  if (!pbstr) return E_POINTER;
  *pbstr = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
  return *pbstr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CField::get_UnderlyingValue(VARIANT* pvar) {
  if (!pvar) return E_POINTER;
  VariantInit(pvar);
  qn::MutexScope lock(m_mutex);
  return VariantCopy(pvar, &m_committed);
}
