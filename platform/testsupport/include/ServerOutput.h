// The output of the local servers that activation started in a machine root.
#pragma once

#include <filesystem>

namespace qn::test {

// Copies what the servers started in `root` wrote to this process's standard
// error, before the root goes: a server's sanitizer report shows in the
// test's output. Each log is removed once passed on. When a test of this
// program has failed, the services' output and the remoting log follow. A
// sanitizer's report in a server's or service's output fails the test.
void PassOnServerOutput(const std::filesystem::path& root);

}  // namespace qn::test
