/*
 * Turns bytes into single-line Base64 with two calls: the first learns the length including the
 * NUL, the second writes and leaves the length without it.
 */
#include "Base64.h"

#include "Wincrypt.h"

namespace qn {

std::string ToBase64(std::string_view bytes) {
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  CryptBinaryToStringW(data, size, kFlags, nullptr, &length);
  std::u16string text(length, u'\0');
  CryptBinaryToStringW(data, size, kFlags, text.data(), &length);
  return std::string(text.begin(), text.begin() + length);
}

}  // namespace qn
