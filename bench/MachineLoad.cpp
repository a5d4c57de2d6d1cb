#include "MachineLoad.h"

#include <sched.h>

#include <cstdlib>

MachineLoad CurrentLoad() {
  MachineLoad load;
  double averages[1] = {0};
  if (getloadavg(averages, 1) == 1) load.loadAverage = averages[0];
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) load.cores = CPU_COUNT(&set);
  return load;
}
