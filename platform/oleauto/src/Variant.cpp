// VARIANT lifetime: init, clear, copy and dereferencing copy.
#include <cstring>

#include "OleAuto.h"
#include "Unknwn.h"
#include "VariantTypes.h"

namespace qn::oleaut {

// 0 marks types that are not plain bytes, which IsValidVariantType reads as unknown and
// VariantCopyInd handles before its memcpy.
size_t PlainValueSize(VARTYPE base) {
  switch (base) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    default:
      return 0;
  }
}

bool IsValidVariantType(VARTYPE vt) {
  // VT_ARRAY | VT_UI1 splits into the base VT_UI1 and the flag VT_ARRAY; a flag bit other than
  // VT_ARRAY and VT_BYREF makes the type invalid.
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  if (flags & ~(VT_ARRAY | VT_BYREF)) return false;
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      return flags == 0;
    // A VARIANT holds another VARIANT only by reference or as array elements, not directly.
    case VT_VARIANT:
      return flags != 0;
    case VT_DECIMAL:
      return (flags & VT_ARRAY) == 0;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return true;
    default:
      return PlainValueSize(base) != 0;
  }
}

}  // namespace qn::oleaut

namespace {

using qn::oleaut::IsValidVariantType;
using qn::oleaut::PlainValueSize;

// Copies what src holds into out (an uninitialised VARIANT), owning its own
// BSTR, interface reference or array. By-ref values are copied as pointers.
HRESULT CopyValue(VARIANT* out, const VARIANT* src) {
  *out = *src;
  if (src->vt & VT_BYREF) return S_OK;
  // The struct copy above made both sides share one array; SafeArrayCopy replaces out's pointer
  // with a new array, or with null when it fails.
  if (src->vt & VT_ARRAY) return SafeArrayCopy(src->parray, &out->parray);
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal != nullptr) {
        out->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
        if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (src->punkVal != nullptr) src->punkVal->AddRef();
      break;
    default:
      break;
  }
  return S_OK;
}

// Clears dest and moves value into it; on failure value is released instead.
HRESULT Replace(VARIANT* dest, VARIANT* value) {
  // Clearing fails when dest holds a locked array, for example; dest then keeps its old value.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(value);
    return hr;
  }
  *dest = *value;
  return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->brecVal.pvRecord = pvarg->brecVal.pRecInfo = nullptr;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  // The type must be readable, so memory fresh from the stack has to go through VariantInit first.
  if (!IsValidVariantType(pvarg->vt)) return DISP_E_BADVARTYPE;
  // By-ref values own nothing: only the pointer is forgotten.
  if ((pvarg->vt & VT_BYREF) == 0) {
    if (pvarg->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(pvarg->parray);
      // vt and parray stay as they are, so the array is still reachable and can be cleared once
      // unlocked.
      if (FAILED(hr)) return hr;
    } else if (pvarg->vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if ((pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) && pvarg->punkVal != nullptr) {
      pvarg->punkVal->Release();
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (pvargDest == pvargSrc) return S_OK;
  // The copy is complete before the destination is cleared, because the source may lie inside an
  // array that the destination owns. A failed copy leaves the destination unchanged.
  VARIANT copy;
  HRESULT hr = CopyValue(&copy, pvargSrc);
  if (FAILED(hr)) return hr;
  return Replace(pvargDest, &copy);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if ((pvargSrc->vt & VT_BYREF) == 0) return VariantCopy(pvarDest, pvargSrc);
  if (pvargSrc->byref == nullptr) return E_INVALIDARG;

  const VARTYPE vt = pvargSrc->vt & ~VT_BYREF;
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = S_OK;
  if (vt == VT_VARIANT) {
    const VARIANT* inner = pvargSrc->pvarVal;
    // A reference to a reference to a VARIANT is not a value.
    if (inner->vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
    // This recurses one level at most: inner is either a value or a reference to something other
    // than a VARIANT.
    hr = VariantCopyInd(&value, inner);
  } else if (vt & VT_ARRAY) {
    value.vt = vt;
    hr = SafeArrayCopy(*pvargSrc->pparray, &value.parray);
  } else if (vt == VT_DECIMAL) {
    // A DECIMAL fills the VARIANT's first 16 bytes, its reserved word over vt.
    std::memcpy(&value, pvargSrc->byref, 16);
    // Set after the memcpy, which has just overwritten vt.
    value.vt = VT_DECIMAL;
  } else {
    // view only borrows the pointed-at value and is not cleared; CopyValue then gives value its
    // own string or reference.
    VARIANT view;
    view.vt = vt;
    if (vt == VT_BSTR)
      view.bstrVal = *pvargSrc->pbstrVal;
    else if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
      view.punkVal = *pvargSrc->ppunkVal;
    else
      std::memcpy(&view.llVal, pvargSrc->byref, PlainValueSize(vt));
    hr = CopyValue(&value, &view);
  }
  if (FAILED(hr)) return hr;
  // value stands on its own by now, so pvarDest may be the same VARIANT as pvargSrc.
  return Replace(pvarDest, &value);
}
