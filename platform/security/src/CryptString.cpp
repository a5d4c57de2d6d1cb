/*
 * Converts between bytes and Base64 text behind two Windows-style calls. Both build the complete
 * result in memory first, then either report its size or copy it out, so a buffer that is too
 * short is left untouched. The encoder breaks lines according to a flag; the decoder walks the
 * text once and turns each group of four characters into up to three bytes. Nothing is shared
 * between calls.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "LastError.h"
#include "Wincrypt.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 64;

std::u16string Encode(const BYTE* bytes, size_t size, bool lineBreaks) {
  std::u16string text;
  text.reserve((size + 2) / 3 * 4 + (lineBreaks ? (size / 48 + 1) * 2 : 0));
  // The size includes the breaks already written: a line and its CR LF make 66 characters, so a
  // break falls due at sizes 64, 130 and so on.
  auto put = [&](unsigned sextet) {
    text += static_cast<char16_t>(kAlphabet[sextet & 63]);
    if (lineBreaks && (text.size() + 2) % (kLineLength + 2) == 0) text += u"\r\n";
  };
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    put(v >> 18), put(v >> 12), put(v >> 6), put(v);
  }
  if (i < size) {
    // One or two bytes are left. The byte 77 ("M") gives sextets 19 and 16, hence "TQ=="; two
    // bytes give three characters and one "=".
    const unsigned v = (bytes[i] << 16) | (i + 1 < size ? bytes[i + 1] << 8 : 0);
    put(v >> 18), put(v >> 12);
    if (i + 1 < size) {
      put(v >> 6);
    } else {
      text += u'=';
    }
    text += u'=';
  }
  // Padding bypasses put, so a line that ends in "=" gets its break here. A text that put has just
  // broken gets no second one, and empty input stays empty.
  if (lineBreaks && !text.empty() && text.back() != u'\n') text += u"\r\n";
  return text;
}

int Sextet(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

bool Decode(const char16_t* text, size_t length, std::vector<BYTE>& bytes) {
  unsigned group = 0;  // sextets of the current group
  unsigned value = 0;
  unsigned padding = 0;
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n' || c == u' ' || c == u'\t') continue;
    if (c == u'=') {
      // Only the last one or two of a group, and nothing after them.
      if (group < 2) return false;
      ++padding;
      ++group;
    } else {
      const int s = Sextet(c);
      if (s < 0 || padding > 0) return false;
      value = value << 6 | static_cast<unsigned>(s);
      ++group;
    }
    if (group == 4) {
      // Moves the sextets up to 24 bits as if the padding were zeros: "TQ==" has collected 1232,
      // shifted by 12 that is 5046272, and its top byte is 77, "M".
      value <<= 6 * padding;
      bytes.push_back(static_cast<BYTE>(value >> 16));
      if (padding < 2) bytes.push_back(static_cast<BYTE>(value >> 8));
      if (padding < 1) bytes.push_back(static_cast<BYTE>(value));
      if (padding > 0) {
        // The group that carries the padding ends the text.
        for (++i; i < length; ++i)
          if (text[i] != u'\r' && text[i] != u'\n' && text[i] != u' ' && text[i] != u'\t') return false;
        return true;
      }
      group = 0;
      value = 0;
    }
  }
  // Without padding the text must end on a whole group; empty text passes and yields no bytes.
  return group == 0;
}

}  // namespace

BOOL CryptBinaryToStringW(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPWSTR pszString, DWORD* pcchString) {
  if (pcchString == nullptr || (pbBinary == nullptr && cbBinary != 0) ||
      (dwFlags & ~CRYPT_STRING_NOCRLF) != CRYPT_STRING_BASE64)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  const std::u16string text = Encode(pbBinary, cbBinary, (dwFlags & CRYPT_STRING_NOCRLF) == 0);
  if (pszString == nullptr) {
    *pcchString = static_cast<DWORD>(text.size() + 1);
    return TRUE;
  }
  if (*pcchString < text.size() + 1) {
    *pcchString = static_cast<DWORD>(text.size() + 1);
    return qn::FailWith(ERROR_MORE_DATA);
  }
  text.copy(pszString, text.size());
  pszString[text.size()] = u'\0';
  *pcchString = static_cast<DWORD>(text.size());
  return TRUE;
}

BOOL CryptStringToBinaryW(LPCWSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags) {
  if (pszString == nullptr || pcbBinary == nullptr || dwFlags != CRYPT_STRING_BASE64)
    return qn::FailWith(ERROR_INVALID_PARAMETER);
  const size_t length = cchString != 0 ? cchString : std::char_traits<char16_t>::length(pszString);
  std::vector<BYTE> bytes;
  if (!Decode(pszString, length, bytes)) return qn::FailWith(ERROR_INVALID_DATA);
  if (pdwSkip) *pdwSkip = 0;
  if (pdwFlags) *pdwFlags = CRYPT_STRING_BASE64;
  if (pbBinary != nullptr) {
    if (*pcbBinary < bytes.size()) {
      *pcbBinary = static_cast<DWORD>(bytes.size());
      return qn::FailWith(ERROR_MORE_DATA);
    }
    std::copy(bytes.begin(), bytes.end(), pbBinary);
  }
  *pcbBinary = static_cast<DWORD>(bytes.size());
  return TRUE;
}
