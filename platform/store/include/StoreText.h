// Text conversions of the store: UTF-16 is the text of every property, UTF-8
// the text of the database, Windows-1252 the text of PT_STRING8 values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qn::store {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// Windows-1252 both ways; characters outside the code page become '?'.
std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view text);
// Ordinal comparison after simple upper-casing, as MAPI tables compare text.
int CompareTextNoCase(std::u16string_view a, std::u16string_view b);
// Substring and prefix tests of content restrictions.
bool ContainsText(std::u16string_view haystack, std::u16string_view needle, bool ignoreCase);
bool StartsWithText(std::u16string_view text, std::u16string_view prefix, bool ignoreCase);

}  // namespace qn::store
