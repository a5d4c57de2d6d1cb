/*
 * Converts text between UTF-16 and either UTF-8 or Windows-1252 behind the two Win32 conversion
 * calls. Both take the same path: check the arguments, build the whole result in a local string,
 * then measure or copy it. Because nothing is copied until the full size is known, a buffer that
 * is too small is left untouched. Code pages other than these are refused with
 * ERROR_INVALID_PARAMETER.
 */
#include "CodePage.h"

#include <cstring>
#include <string>
#include <string_view>

#include "LastError.h"
#include "WideString.h"

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes 1252 leaves undefined map to
// the C1 controls of the same value, as Windows maps them.
constexpr char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t From1252(unsigned char b) { return b >= 0x80 && b <= 0x9F ? k1252High[b - 0x80] : b; }

// Outside 0x80..0x9F the code unit is the byte itself. The rest is looked up backwards in
// k1252High, so U+20AC at index 0 gives byte 0x80, while U+0080 is in no slot and is refused. On
// false, out is not set.
bool To1252(char16_t c, char& out) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    out = static_cast<char>(c);
    return true;
  }
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == c) {
      out = static_cast<char>(0x80 + i);
      return true;
    }
  return false;
}

bool IsAnsi(UINT cp) { return cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_WINDOWS_1252; }

bool HasLoneSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // A high unit followed by a low one is a valid pair, and both are stepped over. A surrogate
    // that reaches the next branch has no partner.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr))
    return qn::FailWith(ERROR_INVALID_PARAMETER, 0);
  // With -1 the terminating zero is part of the input, so it is converted and counted in the
  // result. With an explicit length no terminator is added.
  const std::u16string_view in(lpWideCharStr,
                               cchWideChar == -1 ? qn::StrLen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar));
  std::string out;
  if (CodePage == CP_UTF8) {
    if (lpDefaultChar || lpUsedDefaultChar) return qn::FailWith(ERROR_INVALID_PARAMETER, 0);
    if (dwFlags & ~WC_ERR_INVALID_CHARS) return qn::FailWith(ERROR_INVALID_FLAGS, 0);
    if ((dwFlags & WC_ERR_INVALID_CHARS) && HasLoneSurrogate(in)) return qn::FailWith(ERROR_NO_UNICODE_TRANSLATION, 0);
    out = qn::ToUtf8(in);
  } else if (IsAnsi(CodePage)) {
    if (dwFlags & ~(WC_NO_BEST_FIT_CHARS | WC_COMPOSITECHECK)) return qn::FailWith(ERROR_INVALID_FLAGS, 0);
    // There is no best-fit mapping: a character is either in 1252 or becomes this byte.
    const char fallback = lpDefaultChar ? *lpDefaultChar : '?';
    bool usedDefault = false;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      char b;
      if (To1252(in[i], b)) {
        out += b;
        continue;
      }
      // A surrogate pair is one character, so one default character.
      if (in[i] >= 0xD800 && in[i] <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) ++i;
      out += fallback;
      usedDefault = true;
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  } else {
    return qn::FailWith(ERROR_INVALID_PARAMETER, 0);
  }
  // A zero size only asks for the length needed. The conversion has run by now, so
  // lpUsedDefaultChar is already filled in for such a call too.
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) return qn::FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
  std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr))
    return qn::FailWith(ERROR_INVALID_PARAMETER, 0);
  const std::string_view in(lpMultiByteStr,
                            cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte));
  std::u16string out;
  if (CodePage == CP_UTF8) {
    if (dwFlags & ~MB_ERR_INVALID_CHARS) return qn::FailWith(ERROR_INVALID_FLAGS, 0);
    out = qn::ToUtf16(in);
    // Valid UTF-8 survives the round trip unchanged; anything else was replaced.
    if ((dwFlags & MB_ERR_INVALID_CHARS) && qn::ToUtf8(out) != in) return qn::FailWith(ERROR_NO_UNICODE_TRANSLATION, 0);
  } else if (IsAnsi(CodePage)) {
    // Each byte has a mapping in 1252, so MB_ERR_INVALID_CHARS is accepted but can't make this
    // branch fail.
    if (dwFlags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) return qn::FailWith(ERROR_INVALID_FLAGS, 0);
    out.reserve(in.size());
    for (char b : in) out += From1252(static_cast<unsigned char>(b));
  } else {
    return qn::FailWith(ERROR_INVALID_PARAMETER, 0);
  }
  // Lengths here are in UTF-16 units, not characters: a character outside the BMP counts as two.
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWideChar)) return qn::FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
  out.copy(lpWideCharStr, out.size());
  return static_cast<int>(out.size());
}
