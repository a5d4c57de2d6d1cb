// Places a built program in the current machine root at a Windows path, the
// way a setup installs it: a link there to the built file, which runs as built.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace qn::test {

// The link made, with the folders above it; the failure says why not.
::testing::AssertionResult PlaceProgram(const std::filesystem::path& program, std::u16string_view windowsPath);

}  // namespace qn::test
