// The service's process as the tests and benchmarks that start it through
// activation find and stop it.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "Win32Types.h"

namespace qn::test {

// The process of `executable` whose environment names `root`; 0 when none.
pid_t ServicePid(const std::filesystem::path& executable, const std::filesystem::path& root);

// Sends that process the stop request (SIGTERM) and waits until it has gone.
// False when none was running or it did not end.
bool StopService(const std::filesystem::path& executable, const std::filesystem::path& root);

// What an activation answers when the server it started fails its start: the
// start's failure, or the server gone. Gone before the class object was asked
// for, the start failed; once the class object was handed out, the call that
// makes the object finds the server gone before its request or while it was
// answered. Never a hang.
inline bool IsFailedStartActivation(HRESULT hr) {
  return hr == E_ACCESSDENIED || hr == CO_E_SERVER_EXEC_FAILURE || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
         hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
}

}  // namespace qn::test
