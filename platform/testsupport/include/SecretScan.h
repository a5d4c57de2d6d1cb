// Finds where a secret lies in clear under a folder (a machine root): the
// files, databases and their write-ahead logs included, that hold its UTF-8
// or its UTF-16LE bytes.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace qn::test {

std::vector<std::filesystem::path> FilesHoldingSecret(const std::filesystem::path& folder, std::u16string_view secret);

}  // namespace qn::test
