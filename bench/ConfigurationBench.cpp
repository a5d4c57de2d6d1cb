// The service's saved configuration: a save and a load of the large
// selection, and the statistics save a worker makes after each mailbox. The
// control runs in this process over a temporary machine root;
// service_control_bench calls the same save and load from a client process.
#include <string>

#include <benchmark/benchmark.h>

#include "CTarvelControl.h"
#include "InProcessMachine.h"
#include "LargeSelection.h"

namespace {

using qn::bench::Require;

// One control for the whole run, holding the large selection.
CTarvelControl* Control() {
  static CComPtr<ITarvelControl> control = [] {
    qn::bench::PrepareInProcessMachine(
        "configuration-bench", {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY, QN_FENNICK_LIBRARY});
    CComPtr<ITarvelControl> made = qn::bench::CreateInProcessControl();
    qn::bench::SetLargeSelection(made);
    Require(made->SaveConfiguration());
    return made;
  }();
  return static_cast<CTarvelControl*>(control.p);
}

void BM_SaveConfiguration(benchmark::State& state) {
  CTarvelControl* control = Control();
  for (auto _ : state) Require(control->SaveConfiguration());
}
BENCHMARK(BM_SaveConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadConfiguration(benchmark::State& state) {
  CTarvelControl* control = Control();
  for (auto _ : state) Require(control->LoadConfiguration());
}
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveStatisticsNow(benchmark::State& state) {
  CTarvelControl* control = Control();
  for (auto _ : state) control->SaveStatisticsNow();
}
// Repeated, for the median among the repetitions.
BENCHMARK(BM_SaveStatisticsNow)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
