// Small routines the service's classes share. A failing call inside raises a
// COM error (CAtlException) that carries its HRESULT.
#pragma once

#include "Atl.h"

namespace qn::service {

// Creates an object the way the service creates every object it owns: by
// CLSID with the widest context, run, then queried for I.
template <class I>
CComPtr<I> CreateRunningObject(REFCLSID clsid) {
  CComPtr<IUnknown> unknown;
  qn::Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  qn::Check(OleRun(unknown));
  CComPtr<I> object;
  qn::Check(unknown->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&object)));
  return object;
}

// VARIANT_TRUE and VARIANT_FALSE are the only booleans a checked setter takes.
inline bool IsVariantBool(VARIANT_BOOL value) { return value == VARIANT_TRUE || value == VARIANT_FALSE; }

inline VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace qn::service
