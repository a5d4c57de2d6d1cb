// Where the remoting layer's logs go: the output of the local servers that
// activation starts, and the layer's own log.
#pragma once

#include <filesystem>

namespace qn {

// <root>/logs/servers, holding <program's name>.log for each server program:
// a server has no console of the program that activated it.
std::filesystem::path LocalServerLogFolder(const std::filesystem::path& root);

// <root>/logs/remoting.log, one line per event of every process of the root.
std::filesystem::path RemotingLogPath(const std::filesystem::path& root);

}  // namespace qn
