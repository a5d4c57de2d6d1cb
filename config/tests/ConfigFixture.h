// A machine for the configuration program's tests: its own root with the
// engine and the transaction library registered, the product key made, and a
// scripted prompter in the application object.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "CQnTarvConfigApp.h"
#include "CRegKey.h"
#include "Registry.h"
#include "ScopedMachineRoot.h"
#include "ScriptedPrompter.h"

class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Values of the product key (or a subkey of it).
  static void SetString(const char16_t* name, const std::u16string& text, DWORD type = REG_SZ,
                        const char16_t* subKey = nullptr);
  static void SetDword(const char16_t* name, DWORD value, const char16_t* subKey = nullptr);
  static void SetBinary(const char16_t* name, const std::vector<BYTE>& data, const char16_t* subKey = nullptr);
  // The raw value, or nothing when it cannot be read.
  struct RawValue {
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  static std::optional<RawValue> ReadValue(const char16_t* name, const char16_t* subKey = nullptr);
  static bool ProductKeyExists();
  static void DeleteProductKey();
  // The text of a REG_SZ value as stored, NUL included.
  static std::vector<BYTE> StringData(const std::u16string& text);

  // A password the test gives to the machine: when the test ends, no file of
  // its root may hold it in clear.
  void KeepOutOfTheRoot(std::u16string secret) { m_secrets.push_back(std::move(secret)); }

  std::shared_ptr<ScriptedPrompter> m_prompter = std::make_shared<ScriptedPrompter>();

 private:
  std::vector<std::u16string> m_secrets;
  std::optional<qn::test::ScopedMachineRoot> m_root;
  CAppServices m_savedServices;
};
