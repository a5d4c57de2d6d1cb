#include "ProcessPriority.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "EventLog.h"
#include "Immortal.h"
#include "LastError.h"
#include "MsFormat.h"
#include "WideString.h"
#include "QnMutex.h"

namespace {

// The pseudo handle Windows answers for the calling process.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

struct PriorityState {
  qn::Mutex mutex;
  DWORD priorityClass QN_GUARDED_BY(mutex) = NORMAL_PRIORITY_CLASS;
  bool refusalNoted QN_GUARDED_BY(mutex) = false;
};

PriorityState& State() {
  // Never destroyed: threads may set the class while the process ends.
  return qn::ImmortalInstance<PriorityState>();
}

// The ids of the process's threads now.
std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return ids;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id > 0) ids.insert(static_cast<pid_t>(id));
  }
  closedir(dir);
  return ids;
}

// Gives every thread the nice value. A thread started meanwhile by one not yet
// changed inherits the old value and is missed by the listing that ran before
// it: the threads are listed again until a listing shows none left. False
// when the kernel refused a thread.
bool GiveEveryThread(int nice) {
  std::set<pid_t> done;
  bool refused = false;
  for (;;) {
    bool found = false;
    for (pid_t id : ThreadIds()) {
      if (!done.insert(id).second) continue;
      found = true;
      // A thread that ended meanwhile (ESRCH) needs nothing.
      if (setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice) != 0 && (errno == EACCES || errno == EPERM))
        refused = true;
    }
    if (!found) return !refused;
  }
}

// The first refusal is noted in the Application log under the program's name;
// later ones would only repeat it at every change of class.
void NoteRefusal(PriorityState& state, DWORD priorityClass) QN_REQUIRES(state.mutex) {
  if (state.refusalNoted) return;
  state.refusalNoted = true;
  qn::EventLogRecord record;
  record.source = qn::ToUtf16(program_invocation_short_name);
  record.type = EVENTLOG_WARNING_TYPE;
  record.strings.push_back(qn::MsFormat(
      u"The priority class 0x%x could not be given to every thread: the process may not raise its threads' "
      u"priority. The class is still answered; later refusals are not noted.",
      static_cast<unsigned>(priorityClass)));
  try {
    qn::WriteEventLog(qn::kApplicationLog, record);
  } catch (const std::exception&) {
    // The class is still taken; a log that cannot be written changes nothing.
  }
}

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  if (hProcess != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int nice = 0;
  if (!qn::NiceOfPriorityClass(dwPriorityClass, nice)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PriorityState& state = State();
  qn::MutexScope lock(state.mutex);
  state.priorityClass = dwPriorityClass == REALTIME_PRIORITY_CLASS ? HIGH_PRIORITY_CLASS : dwPriorityClass;
  if (!GiveEveryThread(nice)) NoteRefusal(state, dwPriorityClass);
  return TRUE;
}

DWORD GetPriorityClass(HANDLE hProcess) {
  if (hProcess != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  PriorityState& state = State();
  qn::MutexScope lock(state.mutex);
  return state.priorityClass;
}

namespace qn {

bool NiceOfPriorityClass(DWORD priorityClass, int& nice) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS:
      nice = 19;
      return true;
    case BELOW_NORMAL_PRIORITY_CLASS:
      nice = 10;
      return true;
    case NORMAL_PRIORITY_CLASS:
      nice = 0;
      return true;
    case ABOVE_NORMAL_PRIORITY_CLASS:
      nice = -5;
      return true;
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
      nice = -10;
      return true;
    default:
      return false;
  }
}

}  // namespace qn
