#include "StoreText.h"

#include <algorithm>

#include "WideString.h"

namespace qn::store {

std::string Utf16ToUtf8(std::u16string_view text) { return qn::ToUtf8(text); }

std::u16string Utf8ToUtf16(std::string_view text) { return qn::ToUtf16(text); }

// Windows-1252 bytes 0x80..0x9F (0: one of the five undefined bytes, which
// map to the C1 control of the same value).
// TODO(store): use WideCharToMultiByte/MultiByteToWideChar once qn_win32 has them.
namespace {
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      char16_t high = kCp1252High[k] ? kCp1252High[k] : static_cast<char16_t>(0x80 + k);
      if (high == c) mapped = static_cast<char>(0x80 + k);
    }
    out.push_back(mapped);
  }
  return out;
}

std::u16string AnsiToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    char16_t high = (c >= 0x80 && c <= 0x9F) ? kCp1252High[c - 0x80] : 0;
    out.push_back(high ? high : static_cast<char16_t>(c));
  }
  return out;
}

int CompareTextNoCase(std::u16string_view a, std::u16string_view b) { return qn::CompareOrdinal(a, b, true); }

bool ContainsText(std::u16string_view haystack, std::u16string_view needle, bool ignoreCase) {
  if (needle.empty()) return true;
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
