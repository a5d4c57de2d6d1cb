// The service's saved configuration: a save and a load of the large
// selection, and the statistics save a worker makes after each mailbox. The
// control runs in this process over a temporary machine root;
// service_control_bench calls the same save and load from a client process.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "Atl.h"
#include "CTarvelControl.h"
#include "LargeSelection.h"
#include "Registry.h"
#include "ScopedMachineRoot.h"
#include "ServerRegistration.h"

namespace {

void Require(HRESULT hr) {
  if (FAILED(hr)) std::abort();
}

// One control for the whole run, holding the large selection.
CTarvelControl* Control() {
  static CComPtr<ITarvelControl> control = [] {
    static qn::test::ScopedMachineRoot root("configuration-bench");
    Require(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    for (const char* library : {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY, QN_FENNICK_LIBRARY})
      Require(qn::test::RegisterServerLibrary(library));
    // The product key, as setup leaves it.
    HKEY product = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CTarvelControl::kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &product, nullptr) != ERROR_SUCCESS)
      std::abort();
    RegCloseKey(product);
    static CAtlModule module({.kind = CAtlServerKind::InProcess});
    Require(module.RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE));
    CComPtr<ITarvelControl> made;
    Require(CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_ITarvelControl,
                             reinterpret_cast<void**>(&made)));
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
