/*
 * Converts between UTF-16, UTF-8 and the ANSI code page, and provides the text comparisons used by
 * restrictions. Case is ignored ordinally, without regard to the user's language, so results do
 * not change with the locale.
 */
#include "StoreText.h"

#include <algorithm>

#include "CodePage.h"
#include "WideString.h"

namespace qn::store {

std::string Utf16ToUtf8(std::u16string_view text) { return qn::ToUtf8(text); }

std::u16string Utf8ToUtf16(std::string_view text) { return qn::ToUtf16(text); }

// The first call measures and the second converts. With an explicit length no terminator is
// counted, and a failed measurement gives an empty string. Empty input returns early because the
// API rejects a length of zero.
std::string Utf16ToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string AnsiToUtf16(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(n, 0)), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

int CompareTextNoCase(std::u16string_view a, std::u16string_view b) { return qn::CompareOrdinal(a, b, true); }

bool ContainsText(std::u16string_view haystack, std::u16string_view needle, bool ignoreCase) {
  // Needed for an empty haystack: std::search would return its begin, which equals its end, and
  // that reads as not found.
  if (needle.empty()) return true;
  // Works on single UTF-16 units, so a match is as long as the needle; the one unit of "ß" cannot
  // match "SS".
  auto eq = [ignoreCase](char16_t x, char16_t y) {
    return ignoreCase ? qn::ToUpperOrdinal(x) == qn::ToUpperOrdinal(y) : x == y;
  };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), eq) != haystack.end();
}

bool StartsWithText(std::u16string_view text, std::u16string_view prefix, bool ignoreCase) {
  if (prefix.size() > text.size()) return false;
  return qn::CompareOrdinal(text.substr(0, prefix.size()), prefix, ignoreCase) == 0;
}

}  // namespace qn::store
