// Each test gets its own machine root in a temp directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Registry.h"

// Gives each test an empty machine root of its own by pointing TARVEL_ROOT at a fresh temporary
// directory, and offers short helpers that create keys and read or write values with the result
// already checked. SetUp makes the first root, a test may switch to another through NewRoot, and
// TearDown removes them all. The handles from Create belong to the test, which must close them.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = NewRoot();
    unsetenv("TARVEL_IDENTITY");
  }
  void TearDown() override {
    // The error_code overload keeps a directory that cannot be removed from throwing out of the
    // teardown.
    std::error_code ec;
    for (const auto& root : m_roots) std::filesystem::remove_all(root, ec);
  }

  // Makes a new machine root in a temp directory and switches to it.
  std::filesystem::path NewRoot() {
    // mkdtemp replaces the X characters in place, so after the call this string holds the real
    // directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qn-registry-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    m_roots.push_back(pattern);
    setenv("TARVEL_ROOT", pattern.c_str(), 1);
    return pattern;
  }

  // Creates HKLM\<path> and answers a handle with all access.
  HKEY Create(const std::u16string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }

  static void SetString(HKEY key, const char16_t* name, const std::u16string& text) {
    // The size is in bytes and includes the terminator: "abc" is stored as 8 bytes.
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }

  static void SetDword(HKEY key, const char16_t* name, DWORD value) {
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }

  static std::u16string GetString(HKEY key, const char16_t* name) {
    char16_t buffer[512] = {};
    DWORD type = 0, size = sizeof buffer;
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // Failures come back as text, so a comparison shows them: code 2 gives "<error 2>", and 234
    // gives "<error 4>" as only the last digit is kept. A value of another type gives "<error 0>".
    if (rc != ERROR_SUCCESS || type != REG_SZ) return u"<error " + std::u16string(1, char16_t(u'0' + rc % 10)) + u">";
    return buffer;
  }

  // The root made by SetUp; a later NewRoot call does not change it.
  std::filesystem::path m_root;
  std::vector<std::filesystem::path> m_roots;
};
