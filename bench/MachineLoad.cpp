#include "MachineLoad.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr double kSlow = 1.3;

// The same work on every core, about 0.1 s at full speed: a sum kept in
// memory, so that each step waits for the last. On a core shared with the
// host the time swings between full and half speed within tens of
// milliseconds (the engine's passes took 1.8 times as long on such a core),
// so the work runs long enough to take in both rather than the best of short
// runs.
double SpinSeconds() {
  const auto start = std::chrono::steady_clock::now();
  volatile uint64_t sum = 0;
  for (uint64_t i = 0; i < 250'000'000; ++i) sum = sum + i * i;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Fastest(const std::vector<CoreTime>& times) {
  double fastest = std::numeric_limits<double>::max();
  for (const CoreTime& t : times) fastest = std::min(fastest, t.seconds);
  return fastest;
}

}  // namespace

MachineLoad CurrentLoad() {
  MachineLoad load;
  double averages[1] = {0};
  if (getloadavg(averages, 1) == 1) load.loadAverage = averages[0];
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) load.cores = CPU_COUNT(&set);
  return load;
}

// The calling thread is moved onto each allowed core in turn and given back
// its own cores afterwards.
std::vector<CoreTime> MeasureCoreTimes() {
  std::vector<CoreTime> times;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) return times;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) continue;
    times.push_back({cpu, SpinSeconds()});
  }
  pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
  return times;
}

std::vector<int> FullSpeedCores(const std::vector<CoreTime>& times) {
  const double fastest = Fastest(times);
  std::vector<int> cores;
  for (const CoreTime& t : times)
    if (t.seconds < kSlow * fastest) cores.push_back(t.core);
  return cores;
}

CoreSpeed MeasureCoreSpeed() {
  CoreSpeed speed;
  const std::vector<CoreTime> times = MeasureCoreTimes();
  if (times.empty()) return speed;
  const double fastest = Fastest(times);
  speed.fastestMs = 1000 * fastest;
  for (const CoreTime& t : times) speed.slowestCore = std::max(speed.slowestCore, t.seconds / fastest);
  speed.slowCores = static_cast<int>(times.size() - FullSpeedCores(times).size());
  return speed;
}

void RecordMachineLoad(benchmark::State& state) {
  const MachineLoad load = CurrentLoad();
  const CoreSpeed speed = MeasureCoreSpeed();
  state.counters["load_avg"] = load.loadAverage;
  state.counters["cores"] = load.cores;
  state.counters["slow_cores"] = speed.slowCores;
  state.counters["slowest_core_x"] = speed.slowestCore;
  state.counters["fastest_core_ms"] = speed.fastestMs;
}
