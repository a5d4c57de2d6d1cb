// One MAPI property value as the store keeps it: the MAPI type it was written
// with and the value. Text is always kept as UTF-16, whether it came as
// PT_STRING8 or PT_UNICODE, so that a tag of either type addresses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "MapiDefs.h"

namespace qn::store {

class PropValue {
 public:
  PropValue() = default;  // a missing value

  static PropValue Long(LONG v) { return PropValue(PT_LONG, int64_t{v}); }
  static PropValue Short(SHORT v) { return PropValue(PT_I2, int64_t{v}); }
  static PropValue Bool(bool v) { return PropValue(PT_BOOLEAN, int64_t{v ? 1 : 0}); }
  static PropValue I8(int64_t v) { return PropValue(PT_I8, v); }
  static PropValue Double(double v) { return PropValue(PT_DOUBLE, v); }
  static PropValue SysTime(uint64_t fileTime) { return PropValue(PT_SYSTIME, static_cast<int64_t>(fileTime)); }
  static PropValue SysTime(const FILETIME& ft);
  static PropValue Text(std::u16string v) { return PropValue(PT_UNICODE, std::move(v)); }
  static PropValue Binary(std::vector<uint8_t> v) { return PropValue(PT_BINARY, std::move(v)); }
  static PropValue Error(LONG scode) { return PropValue(PT_ERROR, int64_t{scode}); }
  // A value of any type from its database form (the type and the column).
  static PropValue FromStored(ULONG type,
                              std::variant<std::monostate, int64_t, double, std::u16string, std::vector<uint8_t>> v);

  // A value given through MAPI. PT_STRING8 text is read as Windows-1252.
  // Types the store does not keep (multi-valued, PT_OBJECT, PT_NULL) give
  // MAPI_E_INVALID_TYPE in `hr` and a missing value.
  static PropValue FromMapi(const SPropValue& prop, HRESULT* hr = nullptr);

  bool IsMissing() const { return m_type == PT_UNSPECIFIED; }
  // The MAPI type the value was written with (PT_UNICODE for all text).
  ULONG Type() const { return m_type; }
  bool IsText() const { return m_type == PT_UNICODE; }

  int64_t AsInteger() const;  // PT_I2, PT_LONG, PT_BOOLEAN, PT_I8, PT_SYSTIME, PT_ERROR, PT_CURRENCY
  double AsDouble() const;    // PT_DOUBLE, PT_R4, PT_APPTIME
  const std::u16string& AsText() const;
  const std::vector<uint8_t>& AsBinary() const;
  FILETIME AsFileTime() const;

  // Whether a tag of `tagType` addresses a value of this type: the same type,
  // text as PT_STRING8 or PT_UNICODE, text and binary for each other, and
  // PT_UNSPECIFIED for anything.
  bool MatchesTagType(ULONG tagType) const;
  // The value as seen through a tag of `tagType` (text converted to and from
  // binary as UTF-8); nullopt when the tag does not address it.
  std::optional<PropValue> As(ULONG tagType) const;
  // As As, with a missing value when the tag does not address it.
  PropValue Through(ULONG tagType) const;

  // The number of bytes the value takes when read as `tagType`: text with its
  // terminator (two bytes a character as PT_UNICODE, one as PT_STRING8),
  // binary its length, fixed types their MAPI size. 0 when missing.
  ULONG Size(ULONG tagType) const;

  // Orders two values of one type, as tables compare them: numbers and times
  // by value, booleans false before true, text by simple upper-casing,
  // binary bytewise. Values of different types order by type.
  static int Compare(const PropValue& a, const PropValue& b);

  // Writes the value as `tag` into `out`, allocating text and binary with
  // MAPIAllocateMore on `parent`. A missing or unconvertible value is written
  // as PT_ERROR with MAPI_E_NOT_FOUND.
  HRESULT ToMapi(ULONG tag, void* parent, SPropValue* out) const;

  // The database form: an integer, a double, UTF-16 text or bytes.
  const std::variant<std::monostate, int64_t, double, std::u16string, std::vector<uint8_t>>& Stored() const {
    return m_value;
  }

  bool operator==(const PropValue& other) const = default;

 private:
  template <typename T>
  PropValue(ULONG type, T value) : m_type(type), m_value(std::move(value)) {}

  ULONG m_type = PT_UNSPECIFIED;
  std::variant<std::monostate, int64_t, double, std::u16string, std::vector<uint8_t>> m_value;
};

// Whether `type` is a property type the store keeps (single-valued).
bool IsStorableType(ULONG type);

}  // namespace qn::store
