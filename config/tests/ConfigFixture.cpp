/*
 * Gives each test a machine root of its own and puts the application's services back afterwards.
 * SetUp copies a class registration made once per program into the new root, creates the product
 * key and installs services with the scripted prompter; TearDown undoes this in reverse and first
 * searches the root for passwords. The value helpers share one path builder and one writer, and
 * they work on whatever root is current, so they are of use only between SetUp and TearDown.
 */
#include "ConfigFixture.h"

#include "CRegKey.h"
#include "RegTreeSnapshot.h"
#include "RegistryValues.h"
#include "SecretScan.h"
#include "ServerRegistration.h"

namespace {

std::u16string KeyPath(const char16_t* subKey) {
  std::u16string path = kProductKey;
  // A null subKey means the product key itself; u"Logging" would give the product key's path
  // followed by \Logging.
  if (subKey != nullptr) path += std::u16string(u"\\") + subKey;
  return path;
}

// The assertions end this helper only. The test is marked as failed, but its caller carries on.
void Set(const char16_t* subKey, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KeyPath(subKey).c_str()), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
}

constexpr char16_t kClassesKey[] = u"SOFTWARE\\Classes";

// The classes the libraries register, registered once per test program: a
// registration is hundreds of registry writes, a copy of the tree one.
const qn::RegTreeSnapshot& RegisteredClasses() {
  // The libraries are registered in a temporary root that ends with the lambda, so the tree has to
  // be read into memory before the return. The static is initialised once and then serves all
  // later tests.
  static const qn::RegTreeSnapshot classes = [] {
    const qn::test::ScopedMachineRoot registration("config-classes");
    EXPECT_EQ(qn::test::RegisterServerLibrary(QN_LEDGERLINE_LIBRARY), S_OK);
    EXPECT_EQ(qn::test::RegisterServerLibrary(QN_ENGINE_LIBRARY), S_OK);
    qn::RegTreeSnapshot tree;
    EXPECT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, kClassesKey, tree), ERROR_SUCCESS);
    return tree;
  }();
  return classes;
}

}  // namespace

void ConfigFixture::SetUp() {
  // Fetched before this test's root is made, because the first call sets up and drops a root of
  // its own.
  const qn::RegTreeSnapshot& classes = RegisteredClasses();
  m_root.emplace("config");
  ASSERT_EQ(qn::RegReplaceTree(HKEY_LOCAL_MACHINE, kClassesKey, classes), ERROR_SUCCESS);
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS);
  // Remembered before the replacement below, since TearDown restores exactly this copy.
  m_savedServices = TheApp().Services();
  CAppServices services;
  services.prompter = m_prompter;
  // The real account picker, over the root's directory.
  services.controlFactory = CAppServices::Defaults().controlFactory;
  TheApp().SetServices(services);
}

void ConfigFixture::TearDown() {
  TheApp().SetServices(m_savedServices);
  // Empty when SetUp ended before making the root; there is then nothing to search.
  if (m_root) {
    for (const std::u16string& secret : m_secrets)
      for (const std::filesystem::path& file : qn::test::FilesHoldingSecret(m_root->Path(), secret))
        ADD_FAILURE() << file << " holds a password in clear";
  }
  // Comes after the search, which needs the root's files.
  m_root.reset();
}

std::vector<BYTE> ConfigFixture::StringData(const std::u16string& text) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // One more character is counted for the closing NUL: u"ab" gives (2 + 1) * 2 = 6 bytes.
  return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(char16_t));
}

void ConfigFixture::SetString(const char16_t* name, const std::u16string& text, DWORD type, const char16_t* subKey) {
  Set(subKey, name, type, StringData(text));
}

void ConfigFixture::SetDword(const char16_t* name, DWORD value, const char16_t* subKey) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&value);
  Set(subKey, name, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value));
}

void ConfigFixture::SetBinary(const char16_t* name, const std::vector<BYTE>& data, const char16_t* subKey) {
  Set(subKey, name, REG_BINARY, data);
}

std::optional<ConfigFixture::RawValue> ConfigFixture::ReadValue(const char16_t* name, const char16_t* subKey) {
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, KeyPath(subKey).c_str(), KEY_READ) != ERROR_SUCCESS) return std::nullopt;
  RawValue value;
  DWORD size = 0;
  // The first query asks for type and size alone, the second fetches the data into a buffer of
  // that size. Failure of either gives nothing and not a partly filled value.
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  value.data.resize(size);
  if (RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

bool ConfigFixture::ProductKeyExists() {
  CRegKey key;
  return key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) == ERROR_SUCCESS;
}

// Removes the key with all its subkeys. A key that is already gone fails the assertion.
void ConfigFixture::DeleteProductKey() { ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS); }
