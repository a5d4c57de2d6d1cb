/*
 * Creates the executable's machine root before its tests run and, after them, passes on the server
 * output and deletes the directory.
 */
#include "TempMachineRoot.h"

#include <cstdlib>

#include "MachineRoot.h"
#include "ServerOutput.h"

namespace qn::test {

void TempMachineRoot::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / ("qn-" + m_prefix + "-XXXXXX")).string();
  // mkdtemp writes the final name into pattern, which becomes the root below.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  m_root = pattern;
  SetMachineRootVariable(m_root.string());
}

void TempMachineRoot::TearDown() {
  // Must precede the removal, which deletes the logs too.
  PassOnServerOutput(m_root);
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

// Call it before RUN_ALL_TESTS, which runs SetUp; until then Path() is empty.
TempMachineRoot* TempMachineRoot::AddGlobal(std::string prefix) {
  // gtest owns environments it is given.
  auto* root = new TempMachineRoot(std::move(prefix));
  ::testing::AddGlobalTestEnvironment(root);
  return root;
}

}  // namespace qn::test
