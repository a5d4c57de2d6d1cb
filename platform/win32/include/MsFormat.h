// The formatter behind every string table: printf-style format strings with
// Microsoft's wide-character semantics, made type-safe.
//
//   %s %S %ls %ws %hs  text: UTF-16 (std::u16string, char16_t*, BSTR) or UTF-8
//                      (std::string, char*); a null pointer prints "(null)"
//   %d %i %u %x %X %o  integers; no size prefix (or l, Windows' 32-bit long)
//                      takes 32 bits as MSVC does, so 0x%08x of an HRESULT
//                      prints its eight hex digits; h = 16 bits, hh = 8 bits,
//                      ll, I64, I, z, j = 64 bits
//   %f %F %e %E %g %G  floating point, always with '.' whatever the locale
//   %c %C              one UTF-16 unit; %p a pointer as 16 hex digits; %% a '%'
// Flags - + blank # 0, width and precision (digits or *) as in printf. %n
// writes nothing. Arguments are consumed in order; extra arguments are ignored
// and a missing one formats as nothing. Only the format is parsed: argument text
// is copied as it stands, never interpreted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "Win32Types.h"

namespace qn {

// One formatter argument, holding a view of the caller's value for the call.
class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Float, Text16, Text8, Pointer };

  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char16_t> &&
           !std::is_same_v<T, char>) FormatArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      i_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::Unsigned;
      u_ = static_cast<uint64_t>(v);
    }
  }
  template <typename T>
  requires std::is_enum_v<T> FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(bool v) : kind_(Kind::Signed), i_(v ? 1 : 0) {}
  FormatArg(char16_t c) : kind_(Kind::Unsigned), u_(c) {}
  FormatArg(char c) : kind_(Kind::Unsigned), u_(static_cast<unsigned char>(c)) {}
  FormatArg(double v) : kind_(Kind::Float), d_(v) {}
  FormatArg(float v) : kind_(Kind::Float), d_(v) {}
  FormatArg(const char16_t* s) : kind_(Kind::Text16), p16_(s), len_(npos) {}
  FormatArg(std::u16string_view s) : kind_(Kind::Text16), p16_(s.data()), len_(s.size()) {}
  FormatArg(const std::u16string& s) : FormatArg(std::u16string_view(s)) {}
  FormatArg(const char* s) : kind_(Kind::Text8), p8_(s), len_(npos) {}
  FormatArg(std::string_view s) : kind_(Kind::Text8), p8_(s.data()), len_(s.size()) {}
  FormatArg(const std::string& s) : FormatArg(std::string_view(s)) {}
  FormatArg(const void* p) : kind_(Kind::Pointer), u_(reinterpret_cast<uintptr_t>(p)) {}
  FormatArg(std::nullptr_t) : kind_(Kind::Pointer), u_(0) {}

  Kind kind() const { return kind_; }
  int64_t AsSigned() const;
  uint64_t AsUnsigned() const;
  double AsDouble() const;
  // The text of a Text16/Text8 argument (a null pointer gives "(null)").
  std::u16string AsText() const;

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);
  Kind kind_;
  union {
    int64_t i_;
    uint64_t u_;
    double d_;
    const char16_t* p16_;
    const char* p8_;
  };
  size_t len_ = 0;
};

std::u16string MsFormatV(std::u16string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::u16string MsFormat(std::u16string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return MsFormatV(format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return MsFormatV(format, list);
  }
}

}  // namespace qn
