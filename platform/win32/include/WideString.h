// UTF-16 text (char16_t) and its conversions. wchar_t is 32-bit on Linux and
// never carries system text.
#pragma once

#include <string>
#include <string_view>

#include "Win32Types.h"

namespace qn {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; each maximal invalid subsequence becomes one U+FFFD.
std::u16string ToUtf16(std::string_view utf8);

// Simple (one unit to one unit) upper-casing, independent of any locale, as
// Windows' ordinal case-insensitive comparisons use it.
char16_t ToUpperOrdinal(char16_t c);
std::u16string ToUpperOrdinal(std::u16string_view text);

// Ordinal comparison of two texts, optionally case-insensitive: <0, 0, >0.
int CompareOrdinal(std::u16string_view a, std::u16string_view b, bool ignoreCase);
inline bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) { return CompareOrdinal(a, b, true) == 0; }

// Length of a NUL-terminated text (0 for null).
size_t StrLen(const char16_t* text);

}  // namespace qn

// Windows names. Comparisons are ordinal; the case-insensitive one upper-cases
// simply (qn::ToUpperOrdinal). A null text orders before every other text.
int lstrlenW(LPCWSTR lpString);
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
// Copies at most iMaxLength - 1 units and terminates; answers lpString1.
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);

constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;
// cchCount -1: the text is NUL-terminated. Answers CSTR_*, or 0 with
// ERROR_INVALID_PARAMETER for a null text or a count below -1.
int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase);
