// The stored password: standard Base64 of the machine's data protection of
// the password's UTF-16LE units and their NUL, read back only on this
// machine, and never found in the clear anywhere in the machine root.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CTarvSettings.h"
#include "ConfigFixture.h"
#include "DpApi.h"
#include "FormatMessage.h"
#include "MachineRoot.h"
#include "PasswordProtection.h"
#include "ScopedMachineRoot.h"
#include "SecretScan.h"
#include "WideString.h"
#include "Wincrypt.h"

namespace {

using PasswordProtection = ConfigFixture;

std::vector<BYTE> FromBase64(const std::u16string& text) {
  DWORD size = 0;
  if (!CryptStringToBinaryW(text.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) return {};
  std::vector<BYTE> bytes(size);
  CryptStringToBinaryW(text.c_str(), 0, CRYPT_STRING_BASE64, bytes.data(), &size, nullptr, nullptr);
  return bytes;
}

std::u16string ToBase64(const std::vector<BYTE>& bytes) {
  DWORD chars = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringW(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &chars);
  std::u16string text(chars, u'\0');
  CryptBinaryToStringW(bytes.data(), static_cast<DWORD>(bytes.size()), flags, text.data(), &chars);
  text.resize(chars);
  return text;
}

std::vector<BYTE> Unprotect(const std::vector<BYTE>& blob) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::vector<BYTE> clear(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return clear;
}

// The stored text of raw protected bytes, as a damaged save would leave it.
std::u16string StoredOf(const std::vector<BYTE>& clear) {
  DATA_BLOB in{static_cast<DWORD>(clear.size()), const_cast<BYTE*>(clear.data())};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
  std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return ToBase64(blob);
}

std::vector<BYTE> Utf16Bytes(const std::u16string& text, bool withNul) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(bytes, bytes + (text.size() + (withNul ? 1 : 0)) * sizeof(char16_t));
}

TEST_F(PasswordProtection, TheStoredTextIsBase64OfTheProtectedUnitsAndTheirNul) {
  const std::u16string password = u"Grüße-€-𝄞 pass";
  const std::u16string stored = ProtectPassword(password);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(std::u16string::npos, stored.find_first_of(u"\r\n"));
  EXPECT_EQ(stored, ToBase64(FromBase64(stored)));
  EXPECT_EQ(Utf16Bytes(password, true), Unprotect(FromBase64(stored)));
  EXPECT_EQ(password, UnprotectPassword(stored));
  EXPECT_EQ(u"", ProtectPassword(u""));
}

TEST_F(PasswordProtection, WhatCannotBeReadBackGivesNoPassword) {
  std::u16string foreign;
  {
    const qn::test::ScopedMachineRoot other("config-other");
    foreign = ProtectPassword(u"elsewhere");
  }
  const struct {
    const char* what;
    std::u16string stored;
  } cases[] = {
      {"empty", u""},
      {"not Base64", u"not*base64!"},
      {"Base64 of no blob", ToBase64({1, 2, 3, 4, 5, 6})},
      {"another machine's", foreign},
      {"an odd length", StoredOf({'a', 0, 0})},
      {"no NUL", StoredOf(Utf16Bytes(u"abc", false))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(u"", UnprotectPassword(c.stored));
  }
}

// A save and a load bring the password back; an empty one is stored empty.
// Neither the registry nor any file of the machine holds it in the clear.
TEST_F(PasswordProtection, SavedPasswordsComeBackAndAreNowhereInTheClear) {
  const std::u16string password = u"Kennwört-73";
  for (const std::u16string& text : {password, std::u16string()}) {
    CTarvSettings settings;
    settings.SetPassword(text.c_str());
    settings.Save();
    EXPECT_EQ(text.empty(), ReadValue(u"Password")->data == StringData(u""));
    CTarvSettings loaded;
    EXPECT_EQ(text, loaded.Password());
  }
  CTarvSettings settings;
  settings.SetPassword(password.c_str());
  settings.Save();
  KeepOutOfTheRoot(password);  // looked for when the test ends
}

// The scan every test's root gets for its passwords: either encoding, in any
// file below the root, and nothing else.
TEST_F(PasswordProtection, TheRootScanFindsAPasswordInEitherEncodingInAnyFile) {
  const std::u16string password = u"Kennwört-73";
  const std::filesystem::path root = qn::GetMachineRoot();
  const std::string utf8 = "db" + qn::ToUtf8(password) + "tail";
  const std::vector<BYTE> utf16 = Utf16Bytes(password, false);
  const struct {
    const char* file;
    std::string bytes;
  } files[] = {
      {"clear-utf8.db-wal", utf8},
      {"deep/er/clear-utf16.db", "x" + std::string(utf16.begin(), utf16.end()) + "y"},
      {"almost.txt", qn::ToUtf8(password.substr(0, password.size() - 1))},
      {"other.bin", std::string(utf16.begin(), utf16.end() - 2)},
  };
  for (const auto& f : files) {
    std::filesystem::create_directories((root / f.file).parent_path());
    std::ofstream(root / f.file, std::ios::binary) << f.bytes;
  }
  std::vector<std::filesystem::path> found = qn::test::FilesHoldingSecret(root, password);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{root / "clear-utf8.db-wal", root / "deep/er/clear-utf16.db"}));
  EXPECT_TRUE(qn::test::FilesHoldingSecret(root, u"").empty());
}

}  // namespace
