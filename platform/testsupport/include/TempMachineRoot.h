// Gives a test executable its own machine root (TARVEL_ROOT) in a fresh
// temporary directory, removed at the end, so tests never share a registry or
// store with each other or with a real installation.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace qn::test {

class TempMachineRoot : public ::testing::Environment {
 public:
  // The prefix names the directory ("qn-<prefix>-XXXXXX") so a leftover is traceable.
  explicit TempMachineRoot(std::string prefix) : m_prefix(std::move(prefix)) {}

  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& Path() const { return m_root; }

  // Registers a root for the whole test executable; answers it for tests that need the path.
  static TempMachineRoot* AddGlobal(std::string prefix);

 private:
  std::string m_prefix;
  std::filesystem::path m_root;
};

}  // namespace qn::test
