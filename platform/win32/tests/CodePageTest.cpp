/*
 * Checks the conversions between UTF-16 and bytes for the ANSI code page and UTF-8. The tests pin
 * down which characters map, what replaces those that do not, how sizes are asked for, and which
 * last error each refused call leaves. ToAnsi wraps the usual two calls, one for the size and one
 * for the bytes, for the strictness cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "CodePage.h"
#include "LastError.h"

namespace {

// The first call passes no buffer and gets the size, the second must return that same size. Both
// receive usedDefault, so the caller sees the flag as the last call left it. A null defaultChar
// asks for the code page's own replacement.
std::string ToAnsi(const std::u16string& text, BOOL& usedDefault, const char* defaultChar = nullptr) {
  const int n =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar, &usedDefault);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar,
                                  &usedDefault),
              n);
  }
  return out;
}

}  // namespace

TEST(CodePage, Windows1252IsStrict) {
  struct Case {
    std::u16string text;
    std::string ansi;
    bool usedDefault;
  } cases[] = {
      {u"plain", "plain", false},
      {u"caf\u00E9 \u00FF", "caf\xE9 \xFF", false},
      {u"\u20AC\u2019\u0160\u0178", "\x80\x92\x8A\x9F", false},            // the 0x80..0x9F block
      {u"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D", false},  // the five undefined bytes
      {u"\u0080", "?", true},                                              // a C1 control 1252 lacks
      {u"\u0100", "?", true},                                              // no best fit to 'A'
      {u"\u221E", "?", true},                                              // no best fit to '8'
      {u"a\U0001F600b", "a?b", true},                                      // a pair is one character
      {std::u16string(u"\xD800x"), "?x", true},                            // a lone surrogate
  };
  for (const auto& c : cases) {
    // Starting at -1 makes a flag that was not written count as used, which fails the cases that
    // expect false.
    BOOL used = -1;
    EXPECT_EQ(ToAnsi(c.text, used), c.ansi);
    EXPECT_EQ(used != FALSE, c.usedDefault);
  }
  BOOL used = FALSE;
  // The caller's character takes the place of the '?' seen in the table.
  EXPECT_EQ(ToAnsi(u"\u0100", used, "#"), "#");
}

TEST(CodePage, AnsiToUnicodeMapsEveryByte) {
  std::string all;
  // Byte 0 is left out, so byte b sits at index b - 1; the checks below subtract one for that
  // reason.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::u16string wide(all.size(), u'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all.data(), static_cast<int>(all.size()), wide.data(),
                                static_cast<int>(wide.size())),
            255);
  EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
  EXPECT_EQ(wide[0x81 - 1], u'\u0081');
  EXPECT_EQ(wide[0x9F - 1], u'\u0178');
  EXPECT_EQ(wide[0xE9 - 1], u'\u00E9');
  // And back without loss.
  BOOL used = TRUE;
  std::string back(all.size(), '\0');
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), back.data(),
                                static_cast<int>(back.size()), nullptr, &used),
            255);
  EXPECT_EQ(back, all);
  // The flag started as TRUE, so this also proves that the call cleared it.
  EXPECT_FALSE(used);
}

TEST(CodePage, SizeProtocolAndErrors) {
  // -1: the terminating NUL is counted and converted.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9", -1, nullptr, 0), 2);
  char small[2];
  // Three bytes are needed and two are there: the call returns 0 rather than a shortened text.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, small, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Each call with the last error it left (braced lists evaluate in order).
  auto call = [](int result) { return std::pair<int, DWORD>(result, GetLastError()); };
  struct Failure {
    std::pair<int, DWORD> got;
    DWORD error;
  } failures[] = {
      {call(WideCharToMultiByte(CP_UTF8, 0, u"x", 1, nullptr, 0, "?", nullptr)), ERROR_INVALID_PARAMETER},
      {call(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, nullptr, 0, nullptr, nullptr)),
       ERROR_NO_UNICODE_TRANSLATION},
      {call(WideCharToMultiByte(437, 0, u"x", 1, nullptr, 0, nullptr, nullptr)), ERROR_INVALID_PARAMETER},
      {call(WideCharToMultiByte(CP_ACP, 0, nullptr, 1, nullptr, 0, nullptr, nullptr)), ERROR_INVALID_PARAMETER},
      {call(WideCharToMultiByte(CP_ACP, 0, u"x", 0, nullptr, 0, nullptr, nullptr)), ERROR_INVALID_PARAMETER},
      {call(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, u"x", 1, nullptr, 0, nullptr, nullptr)),
       ERROR_INVALID_FLAGS},
      {call(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, nullptr, 0)), ERROR_NO_UNICODE_TRANSLATION},
      {call(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, nullptr, 0)), ERROR_INVALID_FLAGS},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(f.got.first, 0);
    EXPECT_EQ(f.got.second, f.error);
  }
  // Without the flag invalid UTF-8 becomes U+FFFD.
  char16_t out[4];
  // The lone lead byte C3 counts as one bad sequence, so the result is 'a' and one replacement.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3", 2, out, 4), 2);
  EXPECT_EQ(out[1], u'\xFFFD');
}
