// How a control reaches a running service: the service's process listens on
// its control socket in the machine root's services folder; the manager's
// caller connects, sends the control and waits for the handler's answer.
#pragma once

#include <filesystem>

#include "Win32Types.h"

namespace qn::svc {

// A listening socket at `path` (a stale one is replaced) that only this
// process's Unix user may reach, whatever the umask; or -1.
int ListenForControls(const std::filesystem::path& path);

// Sends a control and answers the handler's result; ERROR_SERVICE_NOT_ACTIVE
// when no process serves the socket, ERROR_SERVICE_REQUEST_TIMEOUT when no
// answer came in time.
DWORD SendControl(const std::filesystem::path& path, DWORD control, DWORD eventType, DWORD timeoutMs);

// The control of an accepted connection; false for a peer not of the
// manager's side (checked before anything is read) and for one that sent
// nothing whole within a second.
bool ReadControl(int fd, DWORD& control, DWORD& eventType);
void AnswerControl(int fd, DWORD result);

}  // namespace qn::svc
