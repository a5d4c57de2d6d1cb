// Construction and destruction steps shared by the object wrappers.
#pragma once

#include "CAtlException.h"
#include "Win32Types.h"

namespace qn::atl {

// Runs FinalConstruct with the count held at 1; a COM error answers its code,
// anything else E_UNEXPECTED.
template <class Obj>
HRESULT RunFinalConstruct(Obj* p) noexcept {
  p->InternalFinalConstructAddRef();
  HRESULT hr;
  try {
    hr = p->FinalConstruct();
  } catch (const CAtlException& e) {
    hr = FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  p->InternalFinalConstructRelease();
  return hr;
}

// Runs FinalRelease from a destructor: nothing may escape it.
template <class Obj>
void RunFinalRelease(Obj* p) noexcept {
  try {
    p->FinalRelease();
  } catch (...) {
  }
}

}  // namespace qn::atl
