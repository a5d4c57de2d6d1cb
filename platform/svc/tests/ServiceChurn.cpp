/*
 * Drives the service manager through its public calls, alternating between the two names and never
 * waiting for a state to settle. The first failure goes into `problem`, which skips the remaining
 * calls and ends the loop, so the answer names the earliest one. Handles are closed on failure
 * too.
 */
#include "ServiceChurn.h"

#include "LastError.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::test {

std::string ChurnServices(const std::u16string& first, const std::u16string& second, int rounds) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return "OpenSCManagerW failed with " + std::to_string(GetLastError());
  std::string problem;
  for (int round = 0; round < rounds && problem.empty(); ++round) {
    const std::u16string& name = round % 2 ? second : first;
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service) {
      problem = "OpenServiceW failed with " + std::to_string(GetLastError());
      break;
    }
    SERVICE_STATUS status{};
    if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
      problem = "StartServiceW failed with " + std::to_string(GetLastError());
    if (problem.empty() && !QueryServiceStatus(service, &status))
      problem = "QueryServiceStatus failed with " + std::to_string(GetLastError());
    if (problem.empty() && !ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      const DWORD error = GetLastError();
      // Other churners work on the same service: one may have stopped it already, or it may still
      // be starting or stopping, so these two refusals are no failure.
      if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
        problem = "ControlService failed with " + std::to_string(error);
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return problem;
}

}  // namespace qn::test
