// tarvel-ctl's side of the service manager: the service's state, its
// installation under an account, start and stop, and what it last wrote to
// the event log. Every failure raises a CtlFailure naming its step.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ScHandle.h"
#include "WinSvc.h"

namespace qn::ctl {

class ServiceManagerClient {
 public:
  // A long wait for a start or a stop shows the service's check points and
  // wait hints on `progress`, when one is given.
  explicit ServiceManagerClient(std::u16string serviceName, std::ostream* progress = nullptr);

  const std::u16string& ServiceName() const { return m_serviceName; }

  // The service's status; none when it is not installed.
  std::optional<SERVICE_STATUS_PROCESS> Query() const;

  // The account the installed service runs under ("LocalSystem" without
  // one); empty when it is not installed.
  std::u16string Account() const;

  // Runs `executable` with "/Service" (at most 30 s) and, with an account,
  // checks the password by a logon, grants the account the right to log on
  // as a service and sets account and password. A service that runs is
  // stopped first, after the checks, with a line on `progress`, and started
  // again at the end: answers whether it was.
  bool Install(const std::filesystem::path& executable, const std::u16string& account,
               const std::u16string& password) const;
  // Stops the service, then runs `executable` with "/UnregServer"; removes
  // what the executable left of the service.
  void Uninstall(const std::filesystem::path& executable) const;
  // Starts the service and waits until it runs, after a stop under way has
  // ended; a start that ends stopped fails with the service's exit code.
  void Start() const;
  // Asks the service to stop and waits until it has, within its wait hints.
  void Stop() const;
  // Stops `executable` where it runs as a plain local server of this machine
  // root (registered with /RegServer, so that activation starts it and no
  // service manager knows it), as SIGTERM asks it to, and waits for its end;
  // false when none runs.
  bool StopLocalServer(const std::filesystem::path& executable) const;
  // Waits while the service is starting. Activation answers as soon as the
  // service's classes are offered, before its start has ended, and that start
  // may still switch on the run it resumes; a start that ends stopped fails
  // with the service's exit code. Nothing to wait for when it is no service.
  void WaitForItsStart() const;

  // The last `count` event-log lines of the service and of the manager about
  // it, oldest first.
  std::vector<std::string> LastEvents(size_t count) const;

  // The name of a service state ("RUNNING").
  static const char* StateName(DWORD state);

 private:
  // The service opened to query its state; an empty handle when it is not
  // installed.
  ScHandle OpenToQuery() const;
  // The service's configuration in `buffer`; null when it is not installed
  // or cannot be read.
  const QUERY_SERVICE_CONFIGW* QueryConfig(std::vector<BYTE>& buffer) const;
  // Waits while the state is `pending`, each wait hint counted as at least
  // `atLeast`; answers the state it settled in.
  SERVICE_STATUS_PROCESS WaitWhile(SC_HANDLE service, DWORD pending, const char* step,
                                   std::chrono::milliseconds atLeast = std::chrono::seconds(1)) const;
  // A start that ended stopped: its failure with the service's exit code.
  void FailAStartThatStopped(const SERVICE_STATUS_PROCESS& status) const;
  // The failure of `step`: the Win32 error and, for a start, the last events.
  [[noreturn]] void Fail(const std::string& step, DWORD error, bool withEvents = false) const;

  std::u16string m_serviceName;
  std::ostream* m_progress;
};

}  // namespace qn::ctl
