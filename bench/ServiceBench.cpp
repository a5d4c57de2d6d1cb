// The service's progress object: a bump from eight threads at once, and the
// calls an observer receives per second while the bumps never stop.
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "Atl.h"
#include "CTarvelProgress.h"

namespace {

// One progress object for the whole run, made in the multithreaded apartment.
CTarvelProgress* Progress() {
  static CTarvelProgress* progress = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComObject<CTarvelProgress>* object = nullptr;
    if (FAILED(CComObject<CTarvelProgress>::CreateInstance(&object))) std::abort();
    object->AddRef();  // kept for the process's life
    return object;
  }();
  return progress;
}

void BM_ProgressBump(benchmark::State& state) {
  CTarvelProgress* progress = Progress();
  for (auto _ : state) progress->BumpPosition(1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressBump)->Threads(1)->Threads(8)->UseRealTime();

// Counts the notifications it receives.
class CCountingObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelProgressObserver {
 public:
  BEGIN_COM_MAP(CCountingObserver)
    COM_INTERFACE_ENTRY(ITarvelProgressObserver)
  END_COM_MAP()
  STDMETHODIMP put_Changed(VARIANT_BOOL) override {
    ++calls;
    return S_OK;
  }
  std::atomic<long> calls{0};
};

// Eight threads bump for one second while one observer is registered.
void BM_ObserverCallsPerSecond(benchmark::State& state) {
  CTarvelProgress* progress = Progress();
  for (auto _ : state) {
    CComObject<CCountingObserver>* observer = nullptr;
    CComObject<CCountingObserver>::CreateInstance(&observer);
    CComPtr<ITarvelProgressObserver> held(observer);
    ULONG id = 0;
    progress->Observe(held, &id);
    std::atomic<bool> bumping{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        while (bumping) progress->BumpPosition(1);
      });
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long calls = observer->calls.load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bumping = false;
    for (auto& thread : threads) thread.join();
    progress->Unobserve(id);
    state.counters["calls_per_s"] = calls / seconds;
  }
}
BENCHMARK(BM_ObserverCallsPerSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
