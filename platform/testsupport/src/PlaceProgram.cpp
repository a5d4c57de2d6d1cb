/*
 * Maps the Windows path into the machine root, makes the folders above it and links the program
 * there, stopping at the first step that fails.
 */
#include "PlaceProgram.h"

#include <system_error>

#include "MachineRoot.h"

namespace qn::test {

::testing::AssertionResult PlaceProgram(const std::filesystem::path& program, std::u16string_view windowsPath) {
  const std::filesystem::path placed = MapWindowsPath(windowsPath);
  if (placed.empty()) return ::testing::AssertionFailure() << "no place in the machine root for the Windows path";
  std::error_code error;
  std::filesystem::create_directories(placed.parent_path(), error);
  // A relative target would resolve from the link's own folder, hence the absolute path.
  if (!error) std::filesystem::create_symlink(std::filesystem::absolute(program), placed, error);
  if (error) return ::testing::AssertionFailure() << placed << ": " << error.message();
  return ::testing::AssertionSuccess();
}

}  // namespace qn::test
