// The machine's state beside a figure: the one-minute load average, the
// number of cores the process may run on (taskset pins it), and how fast
// those cores are just now. The host of a virtual machine can give some of
// its cores half their speed for minutes at a time; a single pass that lands
// on one of them takes up to twice as long, so a figure is only comparable
// with one taken while every core ran at full speed.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

struct MachineLoad {
  double loadAverage = 0;
  int cores = 0;
};

MachineLoad CurrentLoad();

// The allowed cores' speed just now, from the same fixed work on each (about
// 0.1 s a core: take it outside a timed region).
struct CoreSpeed {
  int slowCores = 0;       // cores the work took 1.3 times the fastest's time or more on
  double slowestCore = 1;  // the slowest core's time over the fastest's
  // The fastest core's time in milliseconds: with one core allowed, the only
  // sign of whether it ran at full speed.
  double fastestMs = 0;
};

CoreSpeed MeasureCoreSpeed();

// Each allowed core and its time for that work, in seconds.
struct CoreTime {
  int core = 0;
  double seconds = 0;
};
std::vector<CoreTime> MeasureCoreTimes();

// The cores of `times` that ran the work within 1.3 times the fastest's time.
std::vector<int> FullSpeedCores(const std::vector<CoreTime>& times);

// The load, the cores and their speed as the benchmark's counters: load_avg,
// cores, slow_cores, slowest_core_x and fastest_core_ms. Outside a timed region.
void RecordMachineLoad(benchmark::State& state);
