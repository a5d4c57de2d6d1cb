// Whether a process still runs, told apart from a later process that got the
// same id by its start time (clock ticks since boot, /proc/<pid>/stat).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qn::svc {

// 0 when the process does not exist or has ended (a zombie counts as ended).
uint64_t ProcessStartTicks(pid_t pid);
bool ProcessAlive(pid_t pid, uint64_t startTicks);

}  // namespace qn::svc
