/*
 * Gives a configuration its own Fields collection, created while the object is being constructed,
 * and hands out further references to that same collection.
 */
#include "CConfiguration.h"

#include "CFields.h"

HRESULT CConfiguration::FinalConstruct() {
  CComObject<CFields>* fields = nullptr;
  HRESULT hr = CComObject<CFields>::CreateInstance(&fields);
  if (FAILED(hr)) return hr;
  return fields->QueryInterface(IID_Fields, reinterpret_cast<void**>(&m_fields));
}

STDMETHODIMP CConfiguration::get_Fields(Fields** varFields) {
  if (!varFields) return E_POINTER;
  return m_fields.CopyTo(varFields);
}
