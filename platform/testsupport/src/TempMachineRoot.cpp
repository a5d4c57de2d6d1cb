#include "TempMachineRoot.h"

#include <cstdlib>

namespace qn::test {

void TempMachineRoot::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / ("qn-" + prefix_ + "-XXXXXX")).string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  setenv("TARVEL_ROOT", root_.c_str(), 1);
}

void TempMachineRoot::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

TempMachineRoot* TempMachineRoot::AddGlobal(std::string prefix) {
  // gtest owns environments it is given.
  auto* root = new TempMachineRoot(std::move(prefix));
  ::testing::AddGlobalTestEnvironment(root);
  return root;
}

}  // namespace qn::test
