// A machine of its own for each test executable: a temporary machine root
// with the transaction library registered in it, and the main thread in the
// multithreaded apartment.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Win32Types.h"

class LedgerlineTestMachine : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  // The POSIX path of a Windows path on this machine.
  static std::filesystem::path MapPath(const std::u16string& winPath);
  // The whole file as UTF-16 code units; empty when it does not exist.
  static std::u16string ReadUtf16(const std::u16string& winPath);

 private:
  std::filesystem::path m_root;
};
