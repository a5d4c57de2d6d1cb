/*
 * Turns a password into the Base64 text of a protected blob and back. Both directions ask for the
 * text conversion's size first, convert into a buffer of that size, and keep the protection's
 * output in a guard that wipes and frees it. They differ on failure: protecting throws, while
 * unprotecting answers unusable text with an empty string.
 */
#include "PasswordProtection.h"

#include <memory>
#include <vector>

#include "CAtlException.h"
#include "DpApi.h"
#include "FormatMessage.h"
#include "LastError.h"
#include "Wincrypt.h"

namespace {

// The data protection's output, freed as its allocator wants, and wiped
// first: it may hold the clear password.
class CProtectedOutput {
 public:
  CProtectedOutput() = default;
  ~CProtectedOutput() {
    if (m_blob.pbData == nullptr) return;
    // The volatile access keeps the compiler from dropping writes to memory that is about to be
    // freed.
    volatile BYTE* bytes = m_blob.pbData;
    for (DWORD i = 0; i < m_blob.cbData; ++i) bytes[i] = 0;
    LocalFree(m_blob.pbData);
  }
  // A copy would free the same block a second time.
  CProtectedOutput(const CProtectedOutput&) = delete;
  CProtectedOutput& operator=(const CProtectedOutput&) = delete;

  // Lets the guard stand where the API wants its output structure. Use it for one result only: a
  // second would overwrite the pointer and leak the first block unwiped.
  DATA_BLOB* operator&() { return &m_blob; }
  const DATA_BLOB& Blob() const { return m_blob; }

 private:
  DATA_BLOB m_blob{};
};

}  // namespace

std::u16string ProtectPassword(const std::u16string& password) {
  if (password.empty()) return {};
  // The units and their NUL, as the stored form has always held them.
  DATA_BLOB in{static_cast<DWORD>((password.size() + 1) * sizeof(char16_t)),
               reinterpret_cast<BYTE*>(const_cast<char16_t*>(password.c_str()))};
  CProtectedOutput out;
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                        &out))
    AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  DWORD chars = 0;
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // With no buffer the call reports the characters needed, the closing NUL included; the second
  // call reports those written without it, so the resize below drops the NUL from the text.
  if (!CryptBinaryToStringW(out.Blob().pbData, out.Blob().cbData, kFlags, nullptr, &chars))
    AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  std::u16string text(chars, u'\0');
  if (!CryptBinaryToStringW(out.Blob().pbData, out.Blob().cbData, kFlags, text.data(), &chars))
    AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  text.resize(chars);
  return text;
}

std::u16string UnprotectPassword(const std::u16string& stored) {
  DWORD size = 0;
  if (stored.empty() || !CryptStringToBinaryW(stored.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
    return {};
  std::vector<BYTE> blob(size);
  if (!CryptStringToBinaryW(stored.c_str(), 0, CRYPT_STRING_BASE64, blob.data(), &size, nullptr, nullptr)) return {};
  DATA_BLOB in{size, blob.data()};
  CProtectedOutput out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  const DATA_BLOB& clear = out.Blob();
  // The password "ab" comes back as 6 bytes, which are 3 units, and the scan stops at length 2. An
  // odd byte count cannot be whole units, and a scan that reaches the count has found no NUL.
  if (clear.cbData % sizeof(char16_t) != 0) return {};
  const auto* units = reinterpret_cast<const char16_t*>(clear.pbData);
  const size_t count = clear.cbData / sizeof(char16_t);
  size_t length = 0;
  while (length < count && units[length] != u'\0') ++length;
  if (length == count) return {};
  return std::u16string(units, length);
}
