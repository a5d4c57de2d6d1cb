// A library that reaches the test server only through COM, as one
// deliverable reaches another.
#include "Atl.h"
#include "AtlTestInterfaces.h"

#define CLIENT_EXPORT extern "C" __attribute__((visibility("default")))

// Creates by CLSID (widest context), runs the object and asks it for its value.
CLIENT_EXPORT HRESULT AtlTestClientValueByClsid(REFCLSID clsid, LONG newValue, LONG* pValue) {
  CComPtr<IAtlTestValue> value;
  HRESULT hr = value.CoCreateInstance(clsid);
  if (SUCCEEDED(hr)) hr = OleRun(value);
  if (SUCCEEDED(hr)) hr = value->SetValue(newValue);
  if (SUCCEEDED(hr)) hr = value->GetValue(pValue);
  return hr;
}

// Creates by ProgID and hands the object's IDispatch out.
CLIENT_EXPORT HRESULT AtlTestClientDispatchByProgId(LPCOLESTR progId, IDispatch** ppDispatch) {
  CComPtr<IDispatch> dispatch;
  HRESULT hr = dispatch.CoCreateInstance(progId);
  if (SUCCEEDED(hr)) *ppDispatch = dispatch.Detach();
  return hr;
}
