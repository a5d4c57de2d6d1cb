// What the service manager offers besides Windows' calls: the start-up of a
// machine, the list of services, the texts of its event-log entries and the
// reason of a failure that names a file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "EventLog.h"
#include "Win32Types.h"

namespace qn {

struct ServiceStartResult {
  std::u16string service;
  DWORD error;  // ERROR_SUCCESS, or why the start failed
};

// Starts every automatic-start service that is not running, dependencies
// first, as SYSTEM, as Windows does when the computer starts. Each result
// names a service tried.
std::vector<ServiceStartResult> BootServices();

// <root>/logs/services, holding <service's name>.log for each service started:
// a service has no console of the program that started it.
std::filesystem::path ServiceLogFolder(const std::filesystem::path& root);

// Every service of the machine: the records and the built-in services present.
std::vector<std::u16string> ListServices();

// The text an entry of the System log reads as (the manager's own entries
// and message boxes); other sources' strings joined by blanks.
std::u16string RenderEventMessage(const EventLogRecord& record);

// A readable description of this thread's last failure that the error code
// alone does not explain (a damaged state table, naming its file); empty
// when there is none.
std::string ScLastErrorMessage();

}  // namespace qn

// For activation, which reaches the manager without linking it: starts the
// service on COM's behalf (as SYSTEM, not with the caller's rights) unless it
// runs already, and answers the start's Win32 error (ERROR_SUCCESS also when
// it was running). The second answers the service's current state (0 when it
// does not exist).
extern "C" __attribute__((visibility("default"))) DWORD QnStartServiceForActivation(const char16_t* serviceName);
extern "C" __attribute__((visibility("default"))) DWORD QnServiceStateForActivation(const char16_t* serviceName);
