// The service manager and data protection in a machine root of their own: a
// start of the manager's test service until it reports running, a stop until
// it reports stopped, state queries per second on a running service, and a
// protect and unprotect of 64 bytes with the machine's key.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "DpApi.h"
#include "FormatMessage.h"
#include "ScHandle.h"
#include "ScopedMachineRoot.h"
#include "WideString.h"
#include "WinSvc.h"

namespace {

constexpr const char16_t* kName = u"BenchService";

// One machine root for the whole run, with the test service installed.
class Machine {
 public:
  Machine() {
    m_manager = qn::ScHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const std::u16string image = u"\"" + qn::ToUtf16(QN_SVC_TEST_SERVICE) + u"\"";
    m_service = qn::ScHandle(CreateServiceW(m_manager.Get(), kName, nullptr, SERVICE_ALL_ACCESS,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                            image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  }
  ~Machine() {
    if (!m_service) return;
    Stop();
    DeleteService(m_service.Get());
  }
  SC_HANDLE Service() const { return m_service.Get(); }

  DWORD State() const {
    SERVICE_STATUS status{};
    return QueryServiceStatus(m_service.Get(), &status) ? status.dwCurrentState : 0;
  }
  // Polls the state without sleeping, so that the time to reach it is not
  // rounded up to a sleep; false after a generous bound.
  bool WaitFor(DWORD state) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (State() != state)
      if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
  }
  bool Start() const { return StartServiceW(m_service.Get(), 0, nullptr) && WaitFor(SERVICE_RUNNING); }
  bool Stop() const {
    SERVICE_STATUS status{};
    if (State() == SERVICE_STOPPED) return true;
    return ControlService(m_service.Get(), SERVICE_CONTROL_STOP, &status) && WaitFor(SERVICE_STOPPED);
  }

 private:
  qn::test::ScopedMachineRoot m_root{"service-manager-bench"};
  qn::ScHandle m_manager;
  qn::ScHandle m_service;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_StartUntilRunning(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.Service() || !machine.Stop()) return state.SkipWithError("the test service is not installed");
  for (auto _ : state) {
    if (!machine.Start()) return state.SkipWithError("the test service did not start");
    state.PauseTiming();
    const bool stopped = machine.Stop();
    state.ResumeTiming();
    if (!stopped) return state.SkipWithError("the test service did not stop");
  }
}
BENCHMARK(BM_StartUntilRunning)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StopUntilStopped(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.Service()) return state.SkipWithError("the test service is not installed");
  for (auto _ : state) {
    state.PauseTiming();
    const bool started = machine.Start();
    state.ResumeTiming();
    if (!started) return state.SkipWithError("the test service did not start");
    if (!machine.Stop()) return state.SkipWithError("the test service did not stop");
  }
}
BENCHMARK(BM_StopUntilStopped)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// On a running service, whose process the query checks each time.
void BM_QueryServiceStatus(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.Service() || !machine.Start()) return state.SkipWithError("the test service did not start");
  SERVICE_STATUS status{};
  for (auto _ : state)
    if (!QueryServiceStatus(machine.Service(), &status)) return state.SkipWithError("the query failed");
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  machine.Stop();
}
BENCHMARK(BM_QueryServiceStatus)->UseRealTime();

// One protect and one unprotect of 64 bytes, machine scope.
void BM_ProtectAndUnprotect64Bytes(benchmark::State& state) {
  TheMachine();
  std::vector<BYTE> secret(64, 0x5A);
  DATA_BLOB in{static_cast<DWORD>(secret.size()), secret.data()};
  constexpr DWORD kFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;
  for (auto _ : state) {
    DATA_BLOB sealed{}, opened{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, kFlags, &sealed))
      return state.SkipWithError("protect failed");
    const BOOL ok = CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, kFlags, &opened);
    LocalFree(sealed.pbData);
    if (!ok || opened.cbData != secret.size()) return state.SkipWithError("unprotect failed");
    LocalFree(opened.pbData);
  }
  state.counters["pairs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProtectAndUnprotect64Bytes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
