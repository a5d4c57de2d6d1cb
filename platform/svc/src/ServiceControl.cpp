// ControlService: checks the control against the caller's access and the
// service's state, hands it to the service's process and answers its status.
#include <cstring>

#include "ControlChannel.h"
#include "LastError.h"
#include "Error.h"
#include "ScHandles.h"
#include "ServiceRecord.h"
#include "ServiceRuntime.h"
#include "WinSvc.h"

namespace qn::svc {
namespace {

// The access a control needs; 0 for a code that is not a control.
ACCESS_MASK AccessFor(DWORD control) {
  // Each control maps to a single access bit, which ControlService tests against the rights of the
  // handle.
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
      return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
    default:
      // For example, 128 and 255 need SERVICE_USER_DEFINED_CONTROL, while 127 and 256 give 0 and
      // end as ERROR_INVALID_PARAMETER.
      return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// Whether the service said it accepts the control (interrogation and the
// service's own codes always reach it).
bool Accepts(DWORD controlsAccepted, DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return controlsAccepted & SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return controlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_PARAMCHANGE:
      return controlsAccepted & SERVICE_ACCEPT_PARAMCHANGE;
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
      return controlsAccepted & SERVICE_ACCEPT_NETBINDCHANGE;
    default:
      return true;
  }
}

// The type comes from the service's record and everything else from its runtime state.
void Fill(LPSERVICE_STATUS status, DWORD type, const ServiceState& state) {
  *status = SERVICE_STATUS{
      type, state.state, state.controls, state.exitCode, state.specificExitCode, state.checkPoint, state.waitHint};
}

// Expects a non-null `status` and a control whose access was already checked. Past the record
// lookup `status` is filled before any refusal, so a caller whose control is turned down still
// learns the state that caused it.
DWORD Control(const ScObject& service, DWORD control, LPSERVICE_STATUS status) {
  // There is no process to ask, so interrogation gets a constant answer: running, accepting no
  // controls.
  if (service.builtin) {
    if (control != SERVICE_CONTROL_INTERROGATE) return ERROR_INVALID_SERVICE_CONTROL;
    *status = SERVICE_STATUS{SERVICE_WIN32_SHARE_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    return ERROR_SUCCESS;
  }
  const std::optional<ServiceRecord> record = ReadRecord(service.name);
  if (!record) return ERROR_SERVICE_DOES_NOT_EXIST;
  ServiceState state = CurrentState(record->name, record->displayName);
  Fill(status, record->type, state);
  if (state.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  // Applies to interrogation too: a service that is starting or stopping is sent nothing.
  if (state.state == SERVICE_START_PENDING || state.state == SERVICE_STOP_PENDING)
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  if (!Accepts(state.controls, control)) return ERROR_INVALID_SERVICE_CONTROL;
  DWORD result = SendControl(ControlSocketPath(state.id), control, 0, PipeTimeoutMs());
  // The handler may have reported a new state before it answered, so the state is read again; the
  // caller gets the status after the control, not before it.
  state = CurrentState(record->name, record->displayName);
  Fill(status, record->type, state);
  // The channel says "not active" whenever nobody answers on the socket. If the state read
  // afterwards is, say, still SERVICE_STOP_PENDING, the service has not stopped, and the error is
  // changed to agree with the returned status.
  if (result == ERROR_SERVICE_NOT_ACTIVE && state.state != SERVICE_STOPPED) result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  return result;
}

}  // namespace
}  // namespace qn::svc

using namespace qn::svc;

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  // The shared pointer keeps the object alive for the whole call, even if another thread closes
  // the handle meanwhile.
  const auto service = ScHandles::Instance().Lookup(hService, ScKind::kService);
  DWORD error = ERROR_SUCCESS;
  // Worked out early but tested late: shutdown also maps to 0 and must be caught before the
  // `needed == 0` test to get its own error.
  const ACCESS_MASK needed = AccessFor(dwControl);
  if (!service)
    error = ERROR_INVALID_HANDLE;
  else if (lpServiceStatus == nullptr)
    error = RPC_X_NULL_REF_POINTER;
  else if (dwControl == SERVICE_CONTROL_SHUTDOWN)
    error = ERROR_INVALID_SERVICE_CONTROL;  // only the system sends it
  else if (needed == 0)
    error = ERROR_INVALID_PARAMETER;
  else if (!(service->access & needed))
    error = ERROR_ACCESS_DENIED;
  if (error == ERROR_SUCCESS) {
    try {
      error = Control(*service, dwControl, lpServiceStatus);
    } catch (const qn::Error& e) {
      SetFailureMessage(e.what());
      error = qn::Win32CodeOf(e.Result());
    }
  }
  // Set on success as well, where it resets the last error to ERROR_SUCCESS.
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}
