/*
 * Pins down the UTF-8 and UTF-16 conversions and the Win32 string functions with tables of literal
 * inputs and exact expected results. Each conversion direction has its own table, so neither test
 * relies on the other direction being right. Malformed input must yield U+FFFD rather than an
 * error, and comparisons must follow code unit values, not a locale's order.
 */
#include <gtest/gtest.h>

#include "LastError.h"
#include "WideString.h"

TEST(WideString, Utf8ToUtf16EdgeCases) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                   // a surrogate pair
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // embedded NUL kept
      {"\xC3", u"\uFFFD"},                                   // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                         // overlong: each byte invalid
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},               // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},     // above U+10FFFF
      {"\xE2\x82x", u"\uFFFDx"},                             // maximal subpart, then the next byte
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(qn::ToUtf16(c.utf8), c.utf16) << c.utf8;
}

// A replaced unit shows up as the three bytes EF BF BD, the UTF-8 form of U+FFFD, and a valid unit
// after it must survive.
TEST(WideString, Utf16ToUtf8EdgeCases) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\xD800'), "\xEF\xBF\xBD"},  // lone high surrogate
      {std::u16string(u"\xDC00x"), "\xEF\xBF\xBDx"},   // lone low surrogate
      {std::u16string(u"\xD83D"), "\xEF\xBF\xBD"},     // pair cut at the end
  };
  for (const auto& c : cases) EXPECT_EQ(qn::ToUtf8(c.utf16), c.utf8);
}

TEST(WideString, OrdinalComparisons) {
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  struct Case {
    const char16_t* a;
    const char16_t* b;
    // Exactly -1, 0 or 1 is required, not just the sign: 'a' (0x61) against 'A' (0x41) gives 1,
    // not 0x20.
    int cmp;
    int cmpi;
  } cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ABC", 1, 0},
      {u"Mailbox", u"mailboxes", -1, -1},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 1, 0},  // simple upper-casing beyond ASCII
      {u"\u03B1", u"\u0391", 1, 0},
      {u"a", u"_", 1, -1},  // ordinal after upper-casing: 'A' (0x41) < '_' (0x5F)
      {nullptr, u"", -1, -1},
      {nullptr, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lstrcmpW(c.a, c.b), c.cmp);
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.cmpi);
  }
  // A length of -1 means null-terminated, otherwise just that many units count: "abc" against "AB"
  // is greater because it is longer.
  EXPECT_EQ(CompareStringOrdinal(u"abc", -1, u"ABD", 2, TRUE), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringOrdinal(u"abc", 2, u"ABD", 2, TRUE), CSTR_EQUAL);
  EXPECT_EQ(CompareStringOrdinal(u"abc", -1, u"abd", -1, FALSE), CSTR_LESS_THAN);
  // 0 reports failure and is distinct from CSTR_LESS_THAN, which is 1; the last error is read
  // before another call can change it.
  EXPECT_EQ(CompareStringOrdinal(nullptr, -1, u"a", -1, FALSE), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  char16_t buf[4];
  // The count includes the terminator, so 4 copies three characters and fills buf exactly.
  lstrcpynW(buf, u"abcdef", 4);
  EXPECT_EQ(std::u16string(buf), u"abc");
}
