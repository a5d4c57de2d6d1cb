/*
 * Translates between stored property values and VARIANTs, choosing by MAPI property type.
 * PropToVariant allocates strings and arrays that the caller must clear; VariantToProp converts
 * into a scratch VARIANT, copies the result out and clears the scratch at its end. The two are not
 * mirror images: reading covers more types than writing, and reading narrows integers where
 * writing reports an overflow.
 */
#include "PropVariant.h"

#include <cstring>

#include "Guid.h"
#include "MapiCode.h"
#include "OleAuto.h"

namespace qn::fennick {

using qn::store::PropValue;

HRESULT PropToVariant(const PropValue& value, ULONG tagType, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  PropValue through = value.Through(tagType);
  // A missing value is no error: the caller gets S_OK and VT_EMPTY.
  if (through.IsMissing()) return S_OK;
  const PropValue* v = &through;
  // PT_UNSPECIFIED asks for the value in whatever type it has.
  ULONG type = tagType == PT_UNSPECIFIED ? v->Type() : tagType;
  switch (type) {
    case PT_I2:
      out->vt = VT_I2;
      // Narrowing keeps the low 16 bits: 70000 comes out as 4464.
      out->iVal = static_cast<SHORT>(v->AsInteger());
      break;
    case PT_LONG:
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(v->AsInteger());
      break;
    case PT_BOOLEAN:
      out->vt = VT_BOOL;
      out->boolVal = v->AsInteger() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case PT_R4:
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(v->AsDouble());
      break;
    case PT_DOUBLE:
      out->vt = VT_R8;
      out->dblVal = v->AsDouble();
      break;
    case PT_APPTIME:
      out->vt = VT_DATE;
      out->date = v->AsDouble();
      break;
    case PT_I8:
    // Currency leaves as its plain 64-bit integer, not as VT_CY, so 15000 stays 15000 rather than
    // reading as 1.5.
    case PT_CURRENCY:
      out->vt = VT_I8;
      out->llVal = v->AsInteger();
      break;
    case PT_ERROR:
      out->vt = VT_ERROR;
      out->scode = static_cast<SCODE>(v->AsInteger());
      break;
    case PT_SYSTIME: {
      DATE date = 0;
      if (!qn::FileTimeToDate(v->AsFileTime(), &date)) return S_OK;  // beyond what a DATE holds: no value
      out->vt = VT_DATE;
      out->date = date;
      break;
    }
    case PT_UNICODE:
    case PT_STRING8: {
      const auto& text = v->AsText();
      // The length is passed on, so text with embedded null characters is not cut short.
      BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!b) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = b;
      break;
    }
    case PT_CLSID: {
      GUID guid{};
      const auto& bytes = v->AsBinary();
      // Fewer than 16 bytes leave the rest of the GUID zero; extra bytes are ignored.
      std::memcpy(&guid, bytes.data(), std::min(bytes.size(), sizeof(GUID)));
      OLECHAR text[40];
      StringFromGUID2(guid, text, 40);
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocString(text);
      if (!out->bstrVal) return E_OUTOFMEMORY;
      break;
    }
    case PT_BINARY: {
      const auto& bytes = v->AsBinary();
      // An empty binary value becomes an array of no elements, which keeps it apart from a missing
      // one.
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
      if (!array) return E_OUTOFMEMORY;
      void* data = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array);
      }
      out->vt = VT_ARRAY | VT_UI1;
      out->parray = array;
      break;
    }
    default:
      break;
  }
  return S_OK;
}

HRESULT VariantToProp(const VARIANT& in, ULONG tagType, PropValue* out) {
  if (!out) return E_POINTER;
  *out = PropValue();
  VARIANT v;
  VariantInit(&v);
  // Conversion goes into v and leaves the caller's VARIANT alone. A value too large for the type
  // fails here: 70000 as VT_I2 gives DISP_E_OVERFLOW and out stays missing.
  auto convert = [&](VARTYPE vt) { return VariantChangeType(&v, &in, 0, vt); };
  HRESULT hr = S_OK;
  switch (tagType) {
    case PT_I2:
      if (SUCCEEDED(hr = convert(VT_I2))) *out = PropValue::Short(v.iVal);
      break;
    case PT_LONG:
      if (SUCCEEDED(hr = convert(VT_I4))) *out = PropValue::Long(v.lVal);
      break;
    case PT_BOOLEAN:
      if (SUCCEEDED(hr = convert(VT_BOOL))) *out = PropValue::Bool(v.boolVal != VARIANT_FALSE);
      break;
    case PT_DOUBLE:
    // Single precision is kept as a double; PropToVariant narrows it again when read as PT_R4.
    case PT_R4:
      if (SUCCEEDED(hr = convert(VT_R8))) *out = PropValue::Double(v.dblVal);
      break;
    case PT_I8:
      if (SUCCEEDED(hr = convert(VT_I8))) *out = PropValue::I8(v.llVal);
      break;
    case PT_SYSTIME:
      if (SUCCEEDED(hr = convert(VT_DATE))) {
        FILETIME ft{};
        if (!qn::DateToFileTime(v.date, &ft))
          hr = DISP_E_OVERFLOW;
        else
          *out = PropValue::SysTime(ft);
      }
      break;
    case PT_UNICODE:
    case PT_STRING8:
      if (SUCCEEDED(hr = convert(VT_BSTR)))
        *out = PropValue::Text(std::u16string(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
      break;
    case PT_BINARY:
      // Binary is taken only from a byte array, without VariantChangeType; a string, for example,
      // is a type mismatch.
      if (in.vt == (VT_ARRAY | VT_UI1) && in.parray) {
        void* data = nullptr;
        ULONG n = in.parray->rgsabound[0].cElements;
        if (SUCCEEDED(hr = SafeArrayAccessData(in.parray, &data))) {
          const auto* bytes = static_cast<const uint8_t*>(data);
          *out = PropValue::Binary(std::vector<uint8_t>(bytes, bytes + n));
          SafeArrayUnaccessData(in.parray);
        }
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
      break;
    default:
      // PT_CLSID, PT_ERROR, PT_CURRENCY and PT_APPTIME also end here, though PropToVariant can
      // hand them out.
      hr = MAPI_E_INVALID_TYPE;
      break;
  }
  // Frees what the conversion allocated, on failure as well; text was already copied into the
  // property.
  VariantClear(&v);
  return hr;
}

}  // namespace qn::fennick
