// Prints the cores this process may run on that run at full speed just now,
// as a list for taskset, so that a benchmark's single passes can be pinned
// to them:
//   taskset -c "$(./core_speed)" ./engine_bench
// With --times it prints each core's time for the same work instead.
#include <cstdio>
#include <cstring>
#include <string>

#include "MachineLoad.h"

int main(int argc, char** argv) {
  const bool times = argc > 1 && std::strcmp(argv[1], "--times") == 0;
  if (argc > 1 && !times) {
    std::fprintf(stderr, "usage: core_speed [--times]\n");
    return 2;
  }
  const std::vector<CoreTime> measured = MeasureCoreTimes();
  if (measured.empty()) {
    std::fprintf(stderr, "core_speed: the process's cores could not be read\n");
    return 1;
  }
  if (times) {
    for (const CoreTime& t : measured) std::printf("%d %.2f ms\n", t.core, t.seconds * 1000);
    return 0;
  }
  std::string list;
  for (int core : FullSpeedCores(measured)) list += (list.empty() ? "" : ",") + std::to_string(core);
  std::printf("%s\n", list.c_str());
  return 0;
}
