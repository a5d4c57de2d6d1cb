/*
 * Turns a service's stored row into its present state by checking it against the process or
 * starter behind it. Both CurrentState overloads go through StateOf, which records an end that
 * nobody reported, logs it and then tries FinishDeletion. The lock and socket paths lie in the
 * state table's folder, so processes of one machine root meet on the same files.
 */
#include "ServiceRuntime.h"

#include "FileLock.h"
#include "ProcessInfo.h"
#include "ScmEvents.h"
#include "ServiceManager.h"
#include "ServiceRecord.h"
#include "WinSvc.h"

namespace qn::svc {
namespace {

thread_local std::string t_failureMessage;

std::filesystem::path File(int64_t id, const char* extension) {
  return ServiceStateTable::Folder() / ("svc-" + std::to_string(id) + extension);
}

}  // namespace

std::shared_ptr<ServiceStateTable> Table() { return ServiceStateTable::ForCurrentRoot(); }

std::filesystem::path ControlSocketPath(int64_t id) { return File(id, ".sock"); }
std::filesystem::path StartLockPath(int64_t id) { return File(id, ".start"); }
std::filesystem::path DatabaseLockPath() { return ServiceStateTable::Folder() / "database.lock"; }
std::filesystem::path RecordsLockPath() { return ServiceStateTable::Folder() / "records.lock"; }

namespace {

template <class DisplayName>
ServiceState StateOf(std::u16string_view name, DisplayName displayName) {
  const auto table = Table();
  const std::u16string fold = Fold(name);
  ServiceState state = table->Get(fold);
  if (state.state == SERVICE_STOPPED) return state;
  bool ended;
  if (state.pid != 0) {
    // The start time goes along with the pid, since the system may give the same pid to a later
    // process.
    ended = !ProcessAlive(static_cast<pid_t>(state.pid), state.pidStart);
  } else {
    // Not spawned yet: the starter holds the start lock until the process runs.
    const FileLock starter(StartLockPath(state.id), FileLock::Mode::kTry);
    // Getting the lock means no starter holds it, so the start was abandoned before a pid was
    // stored.
    ended = starter.Held();
  }
  if (!ended) return state;
  if (table->ReadOnly()) {
    // A process that may only read leaves the end to be recorded by the
    // manager's side, and sees what that will record.
    state = ServiceState{
        .id = state.id, .exitCode = ERROR_PROCESS_ABORTED, .deleted = state.deleted, .crashes = state.crashes + 1};
    return state;
  }
  // Writes only while the row still names this run, so of several callers that notice the end just
  // one gets a row back and logs the event.
  if (const auto after = table->SetStoppedBy(fold, state.pid, state.pidStart, ERROR_PROCESS_ABORTED, true)) {
    LogTerminated(displayName(), after->crashes);
    FinishDeletion(name);
    return *after;
  }
  return table->Get(fold);  // another process noticed it first
}

}  // namespace

ServiceState CurrentState(std::u16string_view name, std::u16string_view displayName) {
  return StateOf(name, [&] { return std::u16string(displayName); });
}

ServiceState CurrentState(std::u16string_view name) {
  return StateOf(name, [&] {
    const std::optional<ServiceRecord> record = ReadRecord(name);
    return record ? record->displayName : std::u16string(name);
  });
}

void FinishDeletion(std::u16string_view name) {
  // Only the caller whose transaction removed the row goes on to delete the record.
  if (Table()->RemoveIfDone(Fold(name))) DeleteRecord(name);
}

ThreadIdentity ManagerIdentity() { return ThreadIdentity::FromAccount(u"NT AUTHORITY\\SYSTEM"); }

void SetFailureMessage(std::string message) { t_failureMessage = std::move(message); }

}  // namespace qn::svc

namespace qn {

std::string ScLastErrorMessage() { return svc::t_failureMessage; }

}  // namespace qn
