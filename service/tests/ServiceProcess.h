// The service's process as the tests and benchmarks that start it through
// activation find and stop it.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace qn::test {

// The process of `executable` whose environment names `root`; 0 when none.
pid_t ServicePid(const std::filesystem::path& executable, const std::filesystem::path& root);

// Sends that process the stop request (SIGTERM) and waits until it has gone.
// False when none was running or it did not end.
bool StopService(const std::filesystem::path& executable, const std::filesystem::path& root);

}  // namespace qn::test
