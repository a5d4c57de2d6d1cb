// What the service manager offers besides Windows' calls: the start-up of a
// machine, the list of services, the texts of its event-log entries, the
// reason of a failure that names a file, and the store's answer it asks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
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

// Every service of the machine: the records and the built-in services present
// (a qn::Error when those cannot be told: see SetOrganisationServerQuestion).
std::vector<std::u16string> ListServices();

// The text an entry of the System log reads as (the manager's own entries
// and message boxes); other sources' strings joined by blanks.
std::u16string RenderEventMessage(const EventLogRecord& record);

// Whether a computer is one of the machine root's Exchange servers: the
// built-in Exchange store service ("MSExchangeIS") exists only there. The
// store answers it, and stands above the manager: its library registers the
// question when it is loaded, so a program that uses the manager links the
// store too. Without it, what depends on the answer fails with
// ERROR_MOD_NOT_FOUND (ScLastErrorMessage says why) rather than taking this
// computer for no server.
using OrganisationServerQuestion = bool (*)(std::u16string_view computerName);

// Makes `question` the one the manager asks in this process and answers the
// one it asked before (nullptr when none was registered).
OrganisationServerQuestion SetOrganisationServerQuestion(OrganisationServerQuestion question);

// A readable description of this thread's last failure that the error code
// alone does not explain (a damaged state table, naming its file); empty
// when there is none.
std::string ScLastErrorMessage();

}  // namespace qn
