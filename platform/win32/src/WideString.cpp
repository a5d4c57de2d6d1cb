/*
 * Converts between UTF-16 and UTF-8, upper-cases and compares UTF-16 text unit by unit, and builds
 * the Win32 string calls on top. Malformed input turns into U+FFFD instead of failing. The Win32
 * functions settle null pointers and lengths first, then pass views to CompareOrdinal, which folds
 * case one unit at a time when asked.
 */
#include "WideString.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "LastError.h"

namespace qn {

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The bound on i + 1 keeps a high surrogate at the very end from reading past the view; it
    // falls through to the replacement below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    // Length and the valid range of the second byte (Unicode table 3-7), so
    // overlong forms, surrogates and values above U+10FFFF are refused.
    size_t len = 0;
    // These bounds apply to the second byte only. E0 80 is refused because E0 raises lo to A0;
    // later bytes take the full 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    size_t k = 1;
    // i stays on the last accepted byte, so a byte that breaks the sequence is read again as a
    // lead. E2 82 41 gives one U+FFFD and then 'A'.
    for (; k < len; ++i, ++k) {
      if (i + 1 >= n) break;
      const unsigned char t = s[i + 1];
      if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
      c = (c << 6) | (t & 0x3F);
    }
    ++i;
    if (k < len) {  // a maximal invalid subpart: one replacement
      out += u'\xFFFD';
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600: the top ten bits 0x3D give D83D, the low ten bits 0x200
      // give DE00.
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

char16_t ToUpperOrdinal(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // Half a pair has no case of its own, so characters above U+FFFF keep theirs.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  // The C.UTF-8 locale carries Unicode's simple case mappings and nothing
  // locale-specific; it is created once for the process.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr)) {
    const wint_t u = towupper_l(static_cast<wint_t>(c), utf8);
    // A capital that does not fit one unit leaves the character as it was, which keeps the text's
    // length unchanged.
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
  }
  // Fallback for Latin-1 when the locale cannot be made: E9 becomes C9. F7 is the division sign,
  // and FF is left out because its capital, U+0178, is not 32 below it.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  return c;
}

std::u16string ToUpperOrdinal(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = ToUpperOrdinal(c);
  return out;
}

// The order is that of code units, not code points: a pair starting with D83D sorts before U+FF21.
// When one text is a prefix of the other, the shorter comes first.
int CompareOrdinal(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (ignoreCase) {
      x = ToUpperOrdinal(x);
      y = ToUpperOrdinal(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

size_t StrLen(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace qn

int lstrlenW(LPCWSTR lpString) { return static_cast<int>(qn::StrLen(lpString)); }

namespace {
int CompareNullable(LPCWSTR a, LPCWSTR b, bool ignoreCase) {
  // Two nulls are equal, and a null sorts before any string, even an empty one.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return qn::CompareOrdinal(a, b, ignoreCase);
}
}  // namespace

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) { return CompareNullable(lpString1, lpString2, false); }

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) { return CompareNullable(lpString1, lpString2, true); }

// Copies at most iMaxLength - 1 units and always ends them with NUL: "abcdef" with 5 gives "abcd".
// A null source gives an empty string; a length of zero or less leaves the target untouched.
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (!lpString1 || iMaxLength <= 0) return lpString1;
  int i = 0;
  if (lpString2)
    for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase) {
  if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A count of -1 means NUL-terminated; any other count is taken as given, so embedded NULs are
  // compared too.
  const std::u16string_view a(lpString1, cchCount1 < 0 ? qn::StrLen(lpString1) : static_cast<size_t>(cchCount1));
  const std::u16string_view b(lpString2, cchCount2 < 0 ? qn::StrLen(lpString2) : static_cast<size_t>(cchCount2));
  // CSTR_EQUAL is 2, so -1, 0 and 1 become 1, 2 and 3, and 0 stays free to mean failure.
  return CSTR_EQUAL + qn::CompareOrdinal(a, b, bIgnoreCase != FALSE);
}
