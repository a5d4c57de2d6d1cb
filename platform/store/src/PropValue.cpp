/*
 * Converts single property values between MAPI's SPropValue form and an in-memory pair of type and
 * variant payload, and reads, measures and orders them. Values enter through FromMapi or
 * FromStored, which turn 8-bit text into PT_UNICODE, so the later code handles one text type.
 * Reads by tag go through MatchesTagType and Through, which bridge text and binary as UTF-8 but
 * never convert between numeric types. Size and ToMapi both start from Through, so a reported size
 * describes the converted value that would be written out.
 */
#include "PropValue.h"

#include <cstring>

#include "MapiCode.h"
#include "MapiX.h"
#include "StoreText.h"

namespace qn::store {
namespace {

// AsText and AsBinary return references, so their fallback for a payload of another kind must
// outlive the call; these constants provide that.
const std::u16string kNoText;
const std::vector<uint8_t> kNoBytes;

bool IsTextType(ULONG type) { return type == PT_UNICODE || type == PT_STRING8; }

// Byte size of the fixed-width types. Text, binary and unknown types give 0, so Size handles text
// and binary before it falls back to this.
ULONG FixedSize(ULONG type) {
  switch (type) {
    case PT_I2:
    case PT_BOOLEAN:
      return 2;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR:
      return 4;
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME:
      return 8;
    case PT_CLSID:
      return 16;
    default:
      return 0;
  }
}

}  // namespace

// These are the same types that FromMapi and ToMapi have cases for, so a type added here needs a
// case in both. Multi-valued types and PT_UNSPECIFIED fall to the default and are refused.
bool IsStorableType(ULONG type) {
  switch (type) {
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_ERROR:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_SYSTIME:
    case PT_CLSID:
    case PT_BINARY:
      return true;
    default:
      return false;
  }
}

// Joins the two halves into one 64-bit count: high 1 and low 2 give 0x100000002. AsFileTime splits
// it again the same way.
PropValue PropValue::SysTime(const FILETIME& ft) {
  return SysTime((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// An empty payload or an unstorable type yields a default-constructed value instead of an error.
// The payload kind is not compared with the type here; the As... accessors return zero or empty
// when the two disagree.
PropValue PropValue::FromStored(ULONG type,
                                std::variant<std::monostate, int64_t, double, std::u16string, std::vector<uint8_t>> v) {
  // MatchesTagType and Compare look only for PT_UNICODE, so text must not keep the 8-bit type in
  // memory.
  if (type == PT_STRING8) type = PT_UNICODE;
  if (std::holds_alternative<std::monostate>(v) || !IsStorableType(type)) return PropValue();
  return PropValue(type, std::move(v));
}

// Copies what the pointers in prop refer to, so the result does not depend on the caller's
// buffers. The hr argument is optional; an unsupported type or unusable pointer sets
// MAPI_E_INVALID_TYPE and returns a default value.
PropValue PropValue::FromMapi(const SPropValue& prop, HRESULT* hr) {
  if (hr) *hr = S_OK;
  const _PV& v = prop.Value;
  switch (PROP_TYPE(prop.ulPropTag)) {
    case PT_I2:
      return Short(v.i);
    case PT_LONG:
      return Long(v.l);
    case PT_BOOLEAN:
      return Bool(v.b != 0);
    case PT_R4:
      return PropValue(PT_R4, static_cast<double>(v.flt));
    case PT_DOUBLE:
      return Double(v.dbl);
    case PT_APPTIME:
      return PropValue(PT_APPTIME, v.at);
    case PT_CURRENCY:
      return PropValue(PT_CURRENCY, v.cur.int64);
    case PT_I8:
      return I8(v.li.QuadPart);
    case PT_SYSTIME:
      return SysTime(v.ft);
    case PT_ERROR:
      return Error(v.err);
    case PT_STRING8:
      // A null string pointer, here and for PT_UNICODE, counts as empty text and still succeeds.
      return Text(v.lpszA ? AnsiToUtf16(v.lpszA) : std::u16string());
    case PT_UNICODE: {
      std::u16string text;
      if (v.lpszW) text = v.lpszW;
      return Text(std::move(text));
    }
    case PT_BINARY:
      // A null pointer is accepted only with a zero count, which gives an empty binary value. With
      // a nonzero count, the break leads to the error return below.
      if (v.bin.cb && !v.bin.lpb) break;
      return Binary(std::vector<uint8_t>(v.bin.lpb, v.bin.lpb + v.bin.cb));
    case PT_CLSID:
      if (!v.lpguid) break;
      return PropValue(PT_CLSID, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v.lpguid),
                                                      reinterpret_cast<const uint8_t*>(v.lpguid) + sizeof(GUID)));
    default:
      break;
  }
  if (hr) *hr = MAPI_E_INVALID_TYPE;
  return PropValue();
}

// A double payload is cut toward zero, so 2.9 gives 2. Text, binary and empty payloads give 0, so
// a 0 alone does not prove that a number was stored.
int64_t PropValue::AsInteger() const {
  if (auto p = std::get_if<int64_t>(&m_value)) return *p;
  if (auto d = std::get_if<double>(&m_value)) return static_cast<int64_t>(*d);
  return 0;
}

double PropValue::AsDouble() const {
  if (auto d = std::get_if<double>(&m_value)) return *d;
  if (auto p = std::get_if<int64_t>(&m_value)) return static_cast<double>(*p);
  return 0.0;
}

const std::u16string& PropValue::AsText() const {
  if (auto p = std::get_if<std::u16string>(&m_value)) return *p;
  return kNoText;
}

const std::vector<uint8_t>& PropValue::AsBinary() const {
  if (auto p = std::get_if<std::vector<uint8_t>>(&m_value)) return *p;
  return kNoBytes;
}

FILETIME PropValue::AsFileTime() const {
  auto v = static_cast<uint64_t>(AsInteger());
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// Decides which tag types may read this value. PT_UNSPECIFIED accepts whatever type is held, and
// text and binary accept each other. Numeric types must match exactly: a PT_LONG value asked for
// as PT_I8 does not match.
bool PropValue::MatchesTagType(ULONG tagType) const {
  if (IsMissing()) return false;
  if (tagType == PT_UNSPECIFIED || tagType == m_type) return true;
  if (m_type == PT_UNICODE) return IsTextType(tagType) || tagType == PT_BINARY;
  if (m_type == PT_BINARY) return IsTextType(tagType);
  return false;
}

// Differs from Through only in reporting a mismatch as nullopt rather than as a missing value.
std::optional<PropValue> PropValue::As(ULONG tagType) const {
  if (!MatchesTagType(tagType)) return std::nullopt;
  return Through(tagType);
}

PropValue PropValue::Through(ULONG tagType) const {
  if (!MatchesTagType(tagType)) return PropValue();
  // Text read as binary becomes its UTF-8 bytes without a terminator, so U+00E9 gives the two
  // bytes C3 A9.
  if (m_type == PT_UNICODE && tagType == PT_BINARY) {
    std::string utf8 = Utf16ToUtf8(AsText());
    return Binary(std::vector<uint8_t>(utf8.begin(), utf8.end()));
  }
  if (m_type == PT_BINARY && IsTextType(tagType)) {
    const auto& bytes = AsBinary();
    return Text(Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  return *this;
}

// Bytes needed for the value under the requested tag type, with the terminator counted for text:
// "abc" takes 8 as PT_UNICODE. A missing value and an empty binary both give 0, so 0 does not tell
// them apart.
ULONG PropValue::Size(ULONG tagType) const {
  PropValue through = Through(tagType);
  if (through.IsMissing()) return 0;
  const PropValue* v = &through;
  ULONG type = tagType == PT_UNSPECIFIED ? v->m_type : tagType;
  switch (type) {
    case PT_UNICODE:
      return static_cast<ULONG>((v->AsText().size() + 1) * 2);
    case PT_STRING8:
      return static_cast<ULONG>(Utf16ToAnsi(v->AsText()).size() + 1);
    case PT_BINARY:
      return static_cast<ULONG>(v->AsBinary().size());
    default:
      return FixedSize(type);
  }
}

// Orders by type number first, so payloads are compared only between values of one type. Text
// ignores case, which makes strings differing only in case equal here.
int PropValue::Compare(const PropValue& a, const PropValue& b) {
  if (a.m_type != b.m_type) return a.m_type < b.m_type ? -1 : 1;
  switch (a.m_type) {
    case PT_UNSPECIFIED:
      return 0;
    case PT_UNICODE:
      return CompareTextNoCase(a.AsText(), b.AsText());
    case PT_BINARY:
    case PT_CLSID: {
      const auto& x = a.AsBinary();
      const auto& y = b.AsBinary();
      size_t n = std::min(x.size(), y.size());
      // An empty vector's data pointer may be null, so memcmp is skipped when there is nothing to
      // compare.
      int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
      if (c != 0) return c < 0 ? -1 : 1;
      if (x.size() == y.size()) return 0;
      // With a shared prefix the shorter value sorts first: {1, 2} comes before {1, 2, 0}.
      return x.size() < y.size() ? -1 : 1;
    }
    case PT_DOUBLE:
    case PT_R4:
    case PT_APPTIME: {
      double x = a.AsDouble(), y = b.AsDouble();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    case PT_SYSTIME: {
      // Times compare as unsigned, so a value with the top bit set sorts last rather than first as
      // a negative number.
      auto x = static_cast<uint64_t>(a.AsInteger()), y = static_cast<uint64_t>(b.AsInteger());
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    default: {
      int64_t x = a.AsInteger(), y = b.AsInteger();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
  }
}

// Fills out for the given tag. Text, binary and GUID data are allocated with MAPIAllocateMore and
// linked to parent, so they are released with it and must not be freed separately.
HRESULT PropValue::ToMapi(ULONG tag, void* parent, SPropValue* out) const {
  if (!out || !parent) return MAPI_E_INVALID_PARAMETER;
  out->dwAlignPad = 0;
  std::memset(&out->Value, 0, sizeof(out->Value));
  PropValue through = Through(PROP_TYPE(tag));
  const PropValue* v = through.IsMissing() ? nullptr : &through;
  // An unspecified tag type takes the stored type, so the tag written out names the real type of
  // the data.
  ULONG type = PROP_TYPE(tag) == PT_UNSPECIFIED && v ? v->m_type : PROP_TYPE(tag);
  if (!v) {
    out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    // A missing or mismatched value is reported in the property itself while the call returns
    // S_OK, so callers must check the returned tag for PT_ERROR.
    out->Value.err = MAPI_E_NOT_FOUND;
    return S_OK;
  }
  out->ulPropTag = PROP_TAG(type, PROP_ID(tag));
  _PV& pv = out->Value;
  switch (type) {
    case PT_I2:
      pv.i = static_cast<SHORT>(v->AsInteger());
      break;
    case PT_LONG:
      pv.l = static_cast<LONG>(v->AsInteger());
      break;
    case PT_BOOLEAN:
      pv.b = v->AsInteger() ? 1 : 0;
      break;
    case PT_R4:
      pv.flt = static_cast<float>(v->AsDouble());
      break;
    case PT_DOUBLE:
      pv.dbl = v->AsDouble();
      break;
    case PT_APPTIME:
      pv.at = v->AsDouble();
      break;
    case PT_CURRENCY:
      pv.cur.int64 = v->AsInteger();
      break;
    case PT_I8:
      pv.li.QuadPart = v->AsInteger();
      break;
    case PT_SYSTIME:
      pv.ft = v->AsFileTime();
      break;
    case PT_ERROR:
      pv.err = static_cast<LONG>(v->AsInteger());
      break;
    case PT_UNICODE: {
      const auto& text = v->AsText();
      void* buffer = nullptr;
      SCODE sc = MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * sizeof(char16_t)), parent, &buffer);
      // The tag is already set at this point but the value is still zeroed, so the caller must
      // check the result before using out.
      if (FAILED(sc)) return sc;
      std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
      pv.lpszW = static_cast<LPWSTR>(buffer);
      break;
    }
    case PT_STRING8: {
      std::string ansi = Utf16ToAnsi(v->AsText());
      void* buffer = nullptr;
      SCODE sc = MAPIAllocateMore(static_cast<ULONG>(ansi.size() + 1), parent, &buffer);
      if (FAILED(sc)) return sc;
      std::memcpy(buffer, ansi.c_str(), ansi.size() + 1);
      pv.lpszA = static_cast<LPSTR>(buffer);
      break;
    }
    case PT_BINARY: {
      const auto& bytes = v->AsBinary();
      void* buffer = nullptr;
      SCODE sc = MAPIAllocateMore(static_cast<ULONG>(bytes.size()), parent, &buffer);
      if (FAILED(sc)) return sc;
      if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
      pv.bin.cb = static_cast<ULONG>(bytes.size());
      pv.bin.lpb = static_cast<LPBYTE>(buffer);
      break;
    }
    case PT_CLSID: {
      void* buffer = nullptr;
      SCODE sc = MAPIAllocateMore(sizeof(GUID), parent, &buffer);
      if (FAILED(sc)) return sc;
      // A GUID is written as exactly 16 bytes: a stored value of 10 bytes gets 6 zero bytes at the
      // end, and a longer one is cut.
      std::memset(buffer, 0, sizeof(GUID));
      const auto& bytes = v->AsBinary();
      std::memcpy(buffer, bytes.data(), std::min(bytes.size(), sizeof(GUID)));
      pv.lpguid = static_cast<GUID*>(buffer);
      break;
    }
    default:
      out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
      pv.err = MAPI_E_NOT_FOUND;
      break;
  }
  return S_OK;
}

}  // namespace qn::store
