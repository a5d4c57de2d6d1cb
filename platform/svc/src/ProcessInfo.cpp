#include "ProcessInfo.h"

#include <sstream>
#include <string>

#include "ProcessApi.h"

namespace qn::svc {

uint64_t ProcessStartTicks(pid_t pid) {
  if (pid <= 0) return 0;
  const std::string stat = ReadProcessFile(pid, "stat");
  // The command name is in parentheses and may hold blanks: fields count from its end.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") return 0;
  std::string field;
  for (int i = 4; i < 22 && (fields >> field); ++i) {
  }
  uint64_t ticks = 0;
  fields >> ticks;
  return ticks;
}

bool ProcessAlive(pid_t pid, uint64_t startTicks) {
  return pid > 0 && startTicks != 0 && ProcessStartTicks(pid) == startTicks;
}

}  // namespace qn::svc
