// The machine root moved by a test while other threads look it up, as COM's
// threads of an earlier test still do: every lookup sees one whole root.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MachineRoot.h"

namespace {

TEST(MachineRootVariable, MovesWhileOtherThreadsReadIt) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "qn-root-variable";
  const std::string roots[] = {(base / "first").string(), (base / "second-with-a-longer-name").string()};
  const std::string before = qn::MachineRootVariable();
  qn::SetMachineRootVariable(roots[0]);
  std::atomic<bool> done{false};
  std::atomic<int> strange{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!done) {
        const std::string root = qn::GetMachineRoot().string();
        if (root != roots[0] && root != roots[1]) ++strange;
      }
    });
  for (int round = 0; round < 400; ++round) qn::SetMachineRootVariable(roots[round % 2]);
  done = true;
  for (std::thread& reader : readers) reader.join();
  qn::SetMachineRootVariable(before);
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  EXPECT_EQ(0, strange.load());
}

}  // namespace
