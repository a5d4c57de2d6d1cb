/*
 * Fills and hands over VARIANTs that own their content. Constructors set the type tag and the
 * matching union member, copies go through VariantCopy, and moves take the bits and mark the
 * source VT_EMPTY, so that one owner is left to clear them. Construction and assignment from a
 * VARIANT report failure by throwing, while Copy, Attach, Detach and ChangeType return an HRESULT.
 */
#include "CComVariant.h"

#include <new>

#include "CAtlException.h"

namespace {

void ThrowIfFailed(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) AtlThrow(hr);
}

}  // namespace

CComVariant::CComVariant(const VARIANT& src) {
  ::VariantInit(this);
  // VariantCopy clears its destination first, so the tag has to be initialised before this call.
  ThrowIfFailed(::VariantCopy(this, &src));
}

CComVariant::CComVariant(CComVariant&& src) noexcept {
  static_cast<VARIANT&>(*this) = src;
  src.vt = VT_EMPTY;
}

CComVariant::CComVariant(LPCOLESTR psz) {
  ::VariantInit(this);
  // Null text becomes an empty string, still tagged VT_BSTR. The local owns the string until
  // Detach passes it to the variant.
  CComBSTR text(psz ? psz : u"");
  vt = VT_BSTR;
  bstrVal = text.Detach();
}

CComVariant::CComVariant(const CComBSTR& bstr) {
  ::VariantInit(this);
  CComBSTR text(bstr.View());
  vt = VT_BSTR;
  bstrVal = text.Detach();
}

CComVariant::CComVariant(bool value) noexcept {
  ::VariantInit(this);
  vt = VT_BOOL;
  // VARIANT_TRUE is -1, with all bits set, not 1.
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

CComVariant::CComVariant(BYTE value) noexcept {
  ::VariantInit(this);
  vt = VT_UI1;
  bVal = value;
}

CComVariant::CComVariant(SHORT value) noexcept {
  ::VariantInit(this);
  vt = VT_I2;
  iVal = value;
}

CComVariant::CComVariant(USHORT value) noexcept {
  ::VariantInit(this);
  vt = VT_UI2;
  uiVal = value;
}

CComVariant::CComVariant(LONG value, VARTYPE vtSrc) noexcept {
  ::VariantInit(this);
  // Only tags that share the 32-bit signed layout are taken over; another one, VT_BSTR say, falls
  // back to VT_I4.
  vt = (vtSrc == VT_INT || vtSrc == VT_ERROR) ? vtSrc : static_cast<VARTYPE>(VT_I4);
  lVal = value;
}

CComVariant::CComVariant(ULONG value, VARTYPE vtSrc) noexcept {
  ::VariantInit(this);
  vt = vtSrc == VT_UINT ? vtSrc : static_cast<VARTYPE>(VT_UI4);
  ulVal = value;
}

CComVariant::CComVariant(LONGLONG value) noexcept {
  ::VariantInit(this);
  vt = VT_I8;
  llVal = value;
}

CComVariant::CComVariant(ULONGLONG value) noexcept {
  ::VariantInit(this);
  vt = VT_UI8;
  ullVal = value;
}

CComVariant::CComVariant(float value) noexcept {
  ::VariantInit(this);
  vt = VT_R4;
  fltVal = value;
}

CComVariant::CComVariant(double value, VARTYPE vtSrc) noexcept {
  ::VariantInit(this);
  vt = vtSrc == VT_DATE ? vtSrc : static_cast<VARTYPE>(VT_R8);
  dblVal = value;
}

CComVariant::CComVariant(IDispatch* p) noexcept {
  ::VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = p;
  // The variant holds its own reference beside the caller's; a null pointer is stored with the
  // same tag.
  if (p) p->AddRef();
}

CComVariant::CComVariant(IUnknown* p) noexcept {
  ::VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = p;
  if (p) p->AddRef();
}

CComVariant& CComVariant::operator=(const CComVariant& src) { return *this = static_cast<const VARIANT&>(src); }

CComVariant& CComVariant::operator=(const VARIANT& src) {
  if (&src != this) ThrowIfFailed(Copy(&src));
  return *this;
}

CComVariant& CComVariant::operator=(CComVariant&& src) noexcept {
  if (&src != this) {
    ::VariantClear(this);
    static_cast<VARIANT&>(*this) = src;
    src.vt = VT_EMPTY;
  }
  return *this;
}

HRESULT CComVariant::Copy(const VARIANT* src) noexcept {
  if (!src) return E_POINTER;
  if (src == this) return S_OK;
  // VariantCopy clears the destination first; copy aside so a failure keeps the old value.
  VARIANT copy;
  ::VariantInit(&copy);
  HRESULT hr = ::VariantCopy(&copy, src);
  if (FAILED(hr)) return hr;
  ::VariantClear(this);
  // The bits change owner here: copy is a plain VARIANT with no destructor, so nothing is freed
  // twice.
  static_cast<VARIANT&>(*this) = copy;
  return S_OK;
}

HRESULT CComVariant::Attach(VARIANT* src) noexcept {
  if (!src) return E_INVALIDARG;
  if (src == this) return S_OK;
  // Clearing comes first; if it fails, src still owns its content.
  HRESULT hr = ::VariantClear(this);
  if (FAILED(hr)) return hr;
  static_cast<VARIANT&>(*this) = *src;
  src->vt = VT_EMPTY;
  return S_OK;
}

HRESULT CComVariant::Detach(VARIANT* dest) noexcept {
  if (!dest) return E_POINTER;
  if (dest == this) return S_OK;
  // VariantClear reads the old tag, so dest must be an initialised VARIANT.
  HRESULT hr = ::VariantClear(dest);
  if (FAILED(hr)) return hr;
  *dest = static_cast<VARIANT&>(*this);
  vt = VT_EMPTY;
  return S_OK;
}

HRESULT CComVariant::ChangeType(VARTYPE vtNew, const VARIANT* src) noexcept {
  // Without a source the variant is converted in place.
  return ::VariantChangeType(this, src ? src : this, 0, vtNew);
}
