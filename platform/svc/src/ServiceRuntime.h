// What the manager's calls share about a service that runs: the state table
// of the machine root, the files of a service (control socket, start lock,
// output), the state after noticing a process that ended without saying so,
// and the removal of a deleted service.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ServiceStateTable.h"
#include "ThreadIdentity.h"

namespace qn::svc {

// The state table of the current machine root; throws qn::Error.
std::shared_ptr<ServiceStateTable> Table();

std::filesystem::path ControlSocketPath(int64_t id);
std::filesystem::path StartLockPath(int64_t id);
// While a process holds it, no service of the machine starts.
std::filesystem::path DatabaseLockPath();
// Serialises the checks and writes of records (create, change).
std::filesystem::path RecordsLockPath();

// The service's state; a process that ended without reporting stopped (or a
// start whose starter is gone) makes it stopped with ERROR_PROCESS_ABORTED
// and one System event.
ServiceState CurrentState(std::u16string_view name, std::u16string_view displayName);
// The same, reading the display name from the record only for that event.
ServiceState CurrentState(std::u16string_view name);

// Removes a service marked for deletion once it is stopped and no process
// holds a handle to it: its state and its record.
void FinishDeletion(std::u16string_view name);

// The identity the manager acts under for its own work.
ThreadIdentity ManagerIdentity();

// This thread's description of its last failure (ScLastErrorMessage).
void SetFailureMessage(std::string message);

}  // namespace qn::svc
