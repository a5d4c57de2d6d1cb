// The machine's state beside a figure: the one-minute load average and the
// number of cores the process may run on (taskset pins it).
#pragma once

struct MachineLoad {
  double loadAverage = 0;
  int cores = 0;
};

MachineLoad CurrentLoad();
