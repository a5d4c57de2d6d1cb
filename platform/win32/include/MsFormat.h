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
      m_kind = Kind::Signed;
      m_i = static_cast<int64_t>(v);
    } else {
      m_kind = Kind::Unsigned;
      m_u = static_cast<uint64_t>(v);
    }
  }
  template <typename T>
  requires std::is_enum_v<T> FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(bool v) : m_kind(Kind::Signed), m_i(v ? 1 : 0) {}
  FormatArg(char16_t c) : m_kind(Kind::Unsigned), m_u(c) {}
  FormatArg(char c) : m_kind(Kind::Unsigned), m_u(static_cast<unsigned char>(c)) {}
  FormatArg(double v) : m_kind(Kind::Float), m_d(v) {}
  FormatArg(float v) : m_kind(Kind::Float), m_d(v) {}
  FormatArg(const char16_t* s) : m_kind(Kind::Text16), m_p16(s), m_len(npos) {}
  FormatArg(std::u16string_view s) : m_kind(Kind::Text16), m_p16(s.data()), m_len(s.size()) {}
  FormatArg(const std::u16string& s) : FormatArg(std::u16string_view(s)) {}
  FormatArg(const char* s) : m_kind(Kind::Text8), m_p8(s), m_len(npos) {}
  FormatArg(std::string_view s) : m_kind(Kind::Text8), m_p8(s.data()), m_len(s.size()) {}
  FormatArg(const std::string& s) : FormatArg(std::string_view(s)) {}
  FormatArg(const void* p) : m_kind(Kind::Pointer), m_u(reinterpret_cast<uintptr_t>(p)) {}
  FormatArg(std::nullptr_t) : m_kind(Kind::Pointer), m_u(0) {}

  bool IsText() const { return m_kind == Kind::Text16 || m_kind == Kind::Text8; }
  int64_t AsSigned() const;
  uint64_t AsUnsigned() const;
  double AsDouble() const;
  // The text of a Text16/Text8 argument (a null pointer gives "(null)").
  std::u16string AsText() const;

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);
  Kind m_kind;
  union {
    int64_t m_i;
    uint64_t m_u;
    double m_d;
    const char16_t* m_p16;
    const char* m_p8;
  };
  size_t m_len = 0;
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
