// VARIANT coercion with Windows' results and errors: numbers round half to
// even, out-of-range values answer DISP_E_OVERFLOW, values of no meaning in
// the target type DISP_E_TYPEMISMATCH. Text is always the en-US form.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "NumberText.h"
#include "OleAuto.h"
#include "Unknwn.h"
#include "VariantTypes.h"

using qn::oleaut::DecimalNumber;

namespace {

// The DATE range of the years 100..9999, exclusive bounds.
constexpr double kDateLow = -657435.0;
// 31 December 9999 is day 2958465, so its last moment still lies below this bound. At the low end
// day -657434 is 1 January 100, and a negative date's fraction counts away from zero, so
// -657434.75 is 18:00 on that day and passes.
constexpr double kDateHigh = 2958466.0;

// A numeric source value: an exact integer or a real.
struct Number {
  bool isReal = false;
  // True is stored as -1; ToInteger needs this to tell it from an ordinary -1 when the target is
  // unsigned.
  bool fromBool = false;
  // 128 bits hold the full range of both VT_I8 and VT_UI8, so range checks need no sign cases.
  __int128 integer = 0;
  double real = 0.0;
};

// The length comes from the BSTR itself, not from a terminator, so embedded zeros stay visible to
// the caller. A null BSTR reads as empty text.
std::u16string_view BstrText(BSTR b) { return std::u16string_view(b == nullptr ? u"" : b, SysStringLen(b)); }

HRESULT SetBstr(VARIANT* out, std::u16string_view text) {
  out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
  // vt is set only once the string exists. The converters keep to this because VariantChangeTypeEx
  // drops a failed result without clearing it.
  out->vt = VT_BSTR;
  return S_OK;
}

bool EqualsIgnoreCase(std::u16string_view text, std::u16string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    char16_t w = word[i];
    if (w >= u'a' && w <= u'z') w = static_cast<char16_t>(w - u'a' + u'A');
    if (c != w) return false;
  }
  return true;
}

// Reads a non-text, non-object source as a number.
HRESULT ToNumber(const VARIANT* in, Number* n) {
  switch (in->vt) {
    case VT_EMPTY:
      n->integer = 0;
      return S_OK;
    case VT_BOOL:
      n->integer = in->boolVal;
      n->fromBool = true;
      return S_OK;
    case VT_I1:
      n->integer = in->cVal;
      return S_OK;
    case VT_UI1:
      n->integer = in->bVal;
      return S_OK;
    case VT_I2:
      n->integer = in->iVal;
      return S_OK;
    case VT_UI2:
      n->integer = in->uiVal;
      return S_OK;
    case VT_I4:
      n->integer = in->lVal;
      return S_OK;
    case VT_UI4:
      n->integer = in->ulVal;
      return S_OK;
    case VT_INT:
      n->integer = in->intVal;
      return S_OK;
    case VT_UINT:
      n->integer = in->uintVal;
      return S_OK;
    case VT_I8:
      n->integer = in->llVal;
      return S_OK;
    case VT_UI8:
      n->integer = in->ullVal;
      return S_OK;
    case VT_R4:
      n->isReal = true;
      n->real = in->fltVal;
      return S_OK;
    case VT_R8:
      n->isReal = true;
      n->real = in->dblVal;
      return S_OK;
    case VT_DATE:
      n->isReal = true;
      n->real = in->date;
      return S_OK;
    case VT_CY:
    case VT_DECIMAL:
      return DISP_E_BADVARTYPE;  // not carried by this system
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Text to a number for the target: exact integers for integer targets.
HRESULT TextToNumber(BSTR text, bool integerTarget, Number* n) {
  DecimalNumber parsed;
  if (!qn::oleaut::ParseNumber(BstrText(text), &parsed)) return DISP_E_TYPEMISMATCH;
  // Going through a double would lose digits above 2^53: 9007199254740993 would come out as
  // 9007199254740992. Rounding is part of DecimalToInteger, so "2.5" gives 2.
  if (integerTarget) {
    if (!qn::oleaut::DecimalToInteger(parsed, &n->integer)) return DISP_E_OVERFLOW;
    return S_OK;
  }
  n->isReal = true;
  return qn::oleaut::DecimalToDouble(parsed, &n->real);
}

struct IntegerRange {
  __int128 low;
  __int128 high;
  unsigned bits;
  bool isSigned;
};

bool IntegerTarget(VARTYPE vt, IntegerRange* range) {
  switch (vt) {
    case VT_I1:
      *range = {-128, 127, 8, true};
      return true;
    case VT_UI1:
      *range = {0, 255, 8, false};
      return true;
    case VT_I2:
      *range = {-32768, 32767, 16, true};
      return true;
    case VT_UI2:
      *range = {0, 65535, 16, false};
      return true;
    case VT_I4:
    case VT_INT:
      *range = {INT32_MIN, INT32_MAX, 32, true};
      return true;
    case VT_UI4:
    case VT_UINT:
      *range = {0, UINT32_MAX, 32, false};
      return true;
    case VT_I8:
      *range = {INT64_MIN, INT64_MAX, 64, true};
      return true;
    case VT_UI8:
      *range = {0, UINT64_MAX, 64, false};
      return true;
    default:
      return false;
  }
}

HRESULT ToInteger(const Number& n, VARTYPE vt, const IntegerRange& range, VARIANT* out) {
  __int128 value = n.integer;
  if (n.isReal) {
    // Rounding comes before the range check: 255.4 becomes 255 and fits VT_UI1, 255.5 becomes 256
    // and overflows.
    const double rounded = qn::oleaut::RoundHalfEven(n.real);
    // Keeps NaN, infinities and huge values away from the cast, which is undefined for what
    // __int128 cannot hold. Exactly 2^64 gets through and is refused by the range check below.
    if (!std::isfinite(rounded) || std::fabs(rounded) > 18446744073709551616.0) return DISP_E_OVERFLOW;
    value = static_cast<__int128>(rounded);
  }
  // -1 masked to 8 bits is 255 and to 16 bits 65535; unmasked it would fail the range check. An
  // ordinary -1 is not masked and overflows.
  if (n.fromBool && !range.isSigned) {
    // True becomes all bits set, as Windows casts booleans to unsigned types.
    value &= (static_cast<__int128>(1) << range.bits) - 1;
  }
  if (value < range.low || value > range.high) return DISP_E_OVERFLOW;
  switch (vt) {
    case VT_I1:
      out->cVal = static_cast<CHAR>(value);
      break;
    case VT_UI1:
      out->bVal = static_cast<BYTE>(value);
      break;
    case VT_I2:
      out->iVal = static_cast<SHORT>(value);
      break;
    case VT_UI2:
      out->uiVal = static_cast<USHORT>(value);
      break;
    case VT_I4:
    case VT_INT:
      out->lVal = static_cast<LONG>(value);
      break;
    case VT_UI4:
    case VT_UINT:
      out->ulVal = static_cast<ULONG>(value);
      break;
    case VT_I8:
      out->llVal = static_cast<LONGLONG>(value);
      break;
    default:
      out->ullVal = static_cast<ULONGLONG>(value);
      break;
  }
  out->vt = vt;
  return S_OK;
}

double AsDouble(const Number& n) { return n.isReal ? n.real : static_cast<double>(n.integer); }

HRESULT ToBool(const VARIANT* in, VARIANT* out) {
  bool value = false;
  if (in->vt == VT_BSTR) {
    const auto text = BstrText(in->bstrVal);
    // The words are tried before numbers, and the match covers the whole text, so " True" with a
    // leading space is a mismatch.
    if (EqualsIgnoreCase(text, u"True")) {
      value = true;
    } else if (!EqualsIgnoreCase(text, u"False")) {
      DecimalNumber parsed;
      if (!qn::oleaut::ParseNumber(text, &parsed)) return DISP_E_TYPEMISMATCH;
      // Zero parses to no digits, so "0.00" is False and "0.001" is True; nothing is rounded
      // first.
      value = !parsed.digits.empty();
    }
  } else {
    Number n;
    HRESULT hr = ToNumber(in, &n);
    if (FAILED(hr)) return hr;
    value = n.isReal ? n.real != 0.0 : n.integer != 0;
  }
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ToDate(const VARIANT* in, VARIANT* out) {
  double value = 0.0;
  if (in->vt == VT_BSTR) {
    const auto text = BstrText(in->bstrVal);
    // VarDateFromStr stops at the first zero character and would accept "1/2/2024" while ignoring
    // whatever follows the zero.
    if (text.find(u'\0') != std::u16string_view::npos) return DISP_E_TYPEMISMATCH;
    HRESULT hr = VarDateFromStr(in->bstrVal == nullptr ? u"" : in->bstrVal, LOCALE_USER_DEFAULT, 0, &value);
    if (FAILED(hr)) return hr;
  } else {
    Number n;
    HRESULT hr = ToNumber(in, &n);
    if (FAILED(hr)) return hr;
    value = AsDouble(n);
    // Written as a negated test so that NaN, which fails both comparisons, also overflows. Text
    // needs no such test, because VarDateFromStr accepts only the years 100 to 9999.
    if (!(value > kDateLow && value < kDateHigh)) return DISP_E_OVERFLOW;
  }
  out->vt = VT_DATE;
  out->date = value;
  return S_OK;
}

HRESULT ToReal(const VARIANT* in, VARTYPE vt, VARIANT* out) {
  Number n;
  HRESULT hr = in->vt == VT_BSTR ? TextToNumber(in->bstrVal, false, &n) : ToNumber(in, &n);
  if (FAILED(hr)) return hr;
  const double value = AsDouble(n);
  if (vt == VT_R4) {
    // Infinity and NaN pass through to the float; only finite values too large for it overflow.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return DISP_E_OVERFLOW;
    out->fltVal = static_cast<float>(value);
  } else {
    out->dblVal = value;
  }
  out->vt = vt;
  return S_OK;
}

HRESULT ToBstr(const VARIANT* in, LCID lcid, USHORT flags, VARIANT* out) {
  switch (in->vt) {
    case VT_EMPTY:
      return SetBstr(out, u"");
    case VT_BOOL:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) return SetBstr(out, in->boolVal ? u"True" : u"False");
      break;  // as the number: "-1" or "0"
    case VT_R4:
      // 7 digits hide the tail that widening to double exposes: 0.1f is about 0.100000001490116 as
      // a double and rounds back to 0.1.
      return SetBstr(out, qn::oleaut::FormatDouble(in->fltVal, 7));
    case VT_R8:
      return SetBstr(out, qn::oleaut::FormatDouble(in->dblVal, 15));
    case VT_DATE: {
      HRESULT hr = VarBstrFromDate(in->date, lcid, 0, &out->bstrVal);
      if (SUCCEEDED(hr)) out->vt = VT_BSTR;
      return hr;
    }
    case VT_ARRAY | VT_UI1: {
      // The bytes become the string's bytes, as BstrFromVector does.
      SAFEARRAY* psa = in->parray;
      if (psa == nullptr || psa->cDims != 1) return DISP_E_TYPEMISMATCH;
      // The byte count need not be even, and ToByteArray gives the same bytes back.
      out->bstrVal = SysAllocStringByteLen(static_cast<LPCSTR>(psa->pvData), psa->rgsabound[0].cElements);
      if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      return S_OK;
    }
    default:
      break;
  }
  // Reals and dates have returned above, so what ToNumber accepts here is an integer.
  Number n;
  HRESULT hr = ToNumber(in, &n);
  if (FAILED(hr)) return hr;
  char buf[48];
  std::to_chars_result r;
  // No single 64-bit type covers both VT_I8 and VT_UI8: negatives fit int64_t, the rest uint64_t.
  if (n.integer < 0)
    r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(n.integer));
  else
    r = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(n.integer));
  std::u16string text(buf, r.ptr);
  return SetBstr(out, text);
}

HRESULT ToByteArray(const VARIANT* in, VARIANT* out) {
  if (in->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
  // Bytes, not characters, and without the terminator: "AB" becomes the four bytes 41 00 42 00 in
  // little-endian order. A null BSTR gives an empty array.
  const UINT bytes = SysStringByteLen(in->bstrVal);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, bytes);
  if (psa == nullptr) return E_OUTOFMEMORY;
  if (bytes != 0) std::memcpy(psa->pvData, in->bstrVal, bytes);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = psa;
  return S_OK;
}

HRESULT ToInterface(const VARIANT* in, VARTYPE vt, VARIANT* out) {
  if (in->vt != VT_UNKNOWN && in->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  out->punkVal = nullptr;
  // A null pointer converts to a null pointer of the new type. Otherwise QueryInterface hands out
  // its own reference, which out then owns.
  if (in->punkVal != nullptr) {
    HRESULT hr = in->punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                             reinterpret_cast<void**>(&out->punkVal));
    if (FAILED(hr)) return hr;
  }
  out->vt = vt;
  return S_OK;
}

HRESULT Convert(VARIANT* out, const VARIANT* in, LCID lcid, USHORT flags, VARTYPE vt);

// An object converts through its value property (DISPID_VALUE).
HRESULT ConvertValueProperty(VARIANT* out, const VARIANT* in, LCID lcid, USHORT flags, VARTYPE vt) {
  if ((flags & VARIANT_NOVALUEPROP) || in->pdispVal == nullptr) return DISP_E_TYPEMISMATCH;
  DISPPARAMS noArgs{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr =
      in->pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &noArgs, &value, nullptr, nullptr);
  // The object's own error code is replaced: to the caller this is simply a value that does not
  // fit the type.
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  // An object as the value of an object goes no further.
  hr = Convert(out, &value, lcid, flags | VARIANT_NOVALUEPROP, vt);
  // out holds its own copy, so the property value can go whether or not the conversion worked.
  VariantClear(&value);
  return hr;
}

// Converts a by-value `in` into `out` (empty on entry, untouched on failure).
HRESULT Convert(VARIANT* out, const VARIANT* in, LCID lcid, USHORT flags, VARTYPE vt) {
  // The order of these tests matters. Equal types come first, so VT_NULL to VT_NULL succeeds;
  // VT_EMPTY follows and leaves out empty even for a VT_NULL source. An object asked for
  // VT_UNKNOWN skips its value property and reaches ToInterface.
  if (in->vt == vt) return VariantCopy(out, in);
  if (vt == VT_EMPTY) return S_OK;
  if (in->vt == VT_DISPATCH && vt != VT_UNKNOWN) return ConvertValueProperty(out, in, lcid, flags, vt);
  if (in->vt == VT_NULL || vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  IntegerRange range;
  if (IntegerTarget(vt, &range)) {
    Number n;
    HRESULT hr = in->vt == VT_BSTR ? TextToNumber(in->bstrVal, true, &n) : ToNumber(in, &n);
    if (FAILED(hr)) return hr;
    return ToInteger(n, vt, range, out);
  }
  switch (vt) {
    case VT_R4:
    case VT_R8:
      return ToReal(in, vt, out);
    case VT_BOOL:
      return ToBool(in, out);
    case VT_DATE:
      return ToDate(in, out);
    case VT_BSTR:
      return ToBstr(in, lcid, flags, out);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return ToInterface(in, vt, out);
    case VT_ARRAY | VT_UI1:
      return ToByteArray(in, out);
    case VT_CY:
    case VT_DECIMAL:
      return DISP_E_BADVARTYPE;  // not carried by this system
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  // The target cannot be by-ref, as the result would have nothing to point at.
  if (!qn::oleaut::IsValidVariantType(pvarSrc->vt) || !qn::oleaut::IsValidVariantType(vt) || (vt & VT_BYREF))
    return DISP_E_BADVARTYPE;
  // By-ref sources convert from the value they point at.
  VARIANT deref;
  VariantInit(&deref);
  const VARIANT* in = pvarSrc;
  if (pvarSrc->vt & VT_BYREF) {
    // The dereferenced value carries no VT_BYREF, which Convert relies on when it compares vt
    // directly.
    HRESULT hr = VariantCopyInd(&deref, pvarSrc);
    if (FAILED(hr)) return hr;
    in = &deref;
  }
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = Convert(&result, in, lcid, wFlags, vt);
  // Does nothing when the source was by value, since deref is then still VT_EMPTY.
  VariantClear(&deref);
  if (FAILED(hr)) return hr;
  // Works in place too: the source is released only once the result exists.
  hr = VariantClear(pvargDest);
  // pvargDest may hold a locked array that cannot be destroyed; it keeps its value and the fresh
  // result is released.
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
