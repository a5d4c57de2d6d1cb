/*
 * Tests the Base64 side of CryptBinaryToStringW and CryptStringToBinaryW: known texts both ways,
 * line breaks, refused input and short buffers. Encode and Decode call the API first without a
 * buffer to learn the size and then again to fill one, so the cases also cover the sizes reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LastError.h"
#include "Wincrypt.h"

namespace {

std::u16string Encode(const std::string& bytes, DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF) {
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD size = 0;
  EXPECT_TRUE(CryptBinaryToStringW(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size));
  // The size query counts the NUL; the second call sets size without it, which is why text[size]
  // is the terminator and resize drops it.
  std::u16string text(size, u'?');
  EXPECT_TRUE(CryptBinaryToStringW(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size));
  EXPECT_EQ(text[size], u'\0');
  text.resize(size);
  return text;
}

// The bytes, or "invalid" with ERROR_INVALID_DATA.
std::string Decode(const std::u16string& text) {
  // The size query passes length 0, for text that ends at its NUL, and the second call an explicit
  // length, so both forms are exercised.
  DWORD size = 0;
  if (!CryptStringToBinaryW(text.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
    return GetLastError() == ERROR_INVALID_DATA ? "invalid" : "failed";
  std::string bytes(size, '?');
  // Starts from 7 so that the checks below fail if the call leaves these untouched.
  DWORD skip = 7, flags = 7;
  EXPECT_TRUE(CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                   reinterpret_cast<BYTE*>(bytes.data()), &size, &skip, &flags));
  EXPECT_EQ(skip, 0u);
  EXPECT_EQ(flags, CRYPT_STRING_BASE64);
  bytes.resize(size);
  return bytes;
}

TEST(CryptString, StandardBase64BothWays) {
  // The sixth case holds a zero byte, hence the explicit length, and yields + and /. The last
  // encodes 49 bytes to 68 characters, past one line of 64.
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"", u""},
      {"f", u"Zg=="},
      {"fo", u"Zm8="},
      {"foo", u"Zm9v"},
      {"foob", u"Zm9vYg=="},
      {std::string("\xfb\xff\x00", 3), u"+/8A"},
      {std::string(48, 'x') + 'y', u"eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eQ=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Encode(bytes), text);
    EXPECT_EQ(Decode(text), bytes);
  }
}

TEST(CryptString, LinesOfSixtyFourWithoutNoCrLf) {
  // 60 bytes become 80 characters: one line of 64 and one of 16, each with its own line break.
  const std::string bytes(60, 'a');
  const std::u16string text = Encode(bytes, CRYPT_STRING_BASE64);
  const std::u16string plain = Encode(bytes);
  EXPECT_EQ(text, plain.substr(0, 64) + u"\r\n" + plain.substr(64) + u"\r\n");
  EXPECT_EQ(Decode(text), bytes);
}

TEST(CryptString, DecodingIsStrict) {
  for (const std::u16string text : {u"Zg=", u"Zg", u"Z===", u"=Zg=", u"Zg==Zg==", u"Zm9v!", u"Zm 9-v", u"Zm8=x"}) {
    EXPECT_EQ(Decode(text), "invalid") << std::string(text.begin(), text.end());
  }
  EXPECT_EQ(Decode(u" Zm9v\r\nYg==\r\n"), "foob");
}

TEST(CryptString, ShortBuffersAndBadArguments) {
  const BYTE data[] = {'f', 'o', 'o'};
  WCHAR text[4];
  DWORD size = 4;  // no room for the NUL
  EXPECT_FALSE(CryptBinaryToStringW(data, 3, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text, &size));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  BYTE bytes[2];
  size = 2;
  // Four characters without padding decode to three bytes, one more than fits.
  EXPECT_FALSE(CryptStringToBinaryW(u"Zm9v", 0, CRYPT_STRING_BASE64, bytes, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  EXPECT_FALSE(CryptBinaryToStringW(data, 3, 0x4, text, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CryptStringToBinaryW(nullptr, 0, CRYPT_STRING_BASE64, bytes, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
