// One option of an options object in the service, read or set as the option
// pages do it: a flag is true only for VARIANT_TRUE and goes as VARIANT_TRUE
// or VARIANT_FALSE; a failing call raises its COM error.
#pragma once

#include "CAtlException.h"
#include "CComPtr.h"
#include "OleTypes.h"

template <class Object>
bool GetFlag(const CComPtr<Object>& object, HRESULT (STDMETHODCALLTYPE Object::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL value = VARIANT_FALSE;
  qn::Check((object.p->*get)(&value));
  return value == VARIANT_TRUE;
}

template <class Object>
LONG GetCount(const CComPtr<Object>& object, HRESULT (STDMETHODCALLTYPE Object::*get)(LONG*)) {
  LONG value = 0;
  qn::Check((object.p->*get)(&value));
  return value;
}

template <class Object>
void SetFlag(const CComPtr<Object>& object, HRESULT (STDMETHODCALLTYPE Object::*put)(VARIANT_BOOL), bool value) {
  qn::Check((object.p->*put)(value ? VARIANT_TRUE : VARIANT_FALSE));
}

template <class Object>
void SetCount(const CComPtr<Object>& object, HRESULT (STDMETHODCALLTYPE Object::*put)(LONG), LONG value) {
  qn::Check((object.p->*put)(value));
}
