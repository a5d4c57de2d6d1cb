// Where the output of the local servers that activation starts goes.
#pragma once

#include <filesystem>

namespace qn {

// <root>/logs/servers, holding <program's name>.log for each server program:
// a server has no console of the program that activated it.
std::filesystem::path LocalServerLogFolder(const std::filesystem::path& root);

}  // namespace qn
