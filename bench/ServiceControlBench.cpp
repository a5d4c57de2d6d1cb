// The service's control across processes: the service executable registered
// in a machine root of its own and started by activation, holding the large
// selection; small calls from one and eight client threads (in one process,
// and in two), Item on its 1,000-entry mailbox list, a late-bound Invoke, a
// save and a load of the configuration, activation from a new client process
// (whole, and as the client times its own), observers told across the
// processes, and last, activation from cold through the service manager.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Atl.h"
#include "ContinuousModeReads.h"
#include "LargeSelection.h"
#include "QnTarvLib.h"
#include "Registry.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"
#include "WinSvc.h"

// After the COM headers: it defines LOCK_WRITE and friends as macros.
#include <fcntl.h>

extern char** environ;

namespace {

// Runs a program to its end, its output dropped; false when it failed.
bool Run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Service {
 public:
  Service() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qn-service-bench-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    setenv("TARVEL_ROOT", m_root.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const char* library : {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY})
      if (qn::test::RegisterServerLibrary(library) != S_OK) std::abort();
    if (!Run({QN_QNTARV, "/RegServer"})) std::abort();
    HKEY product = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &product, nullptr);
    RegCloseKey(product);
    if (FAILED(CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                reinterpret_cast<void**>(&m_control))))
      std::abort();
    qn::bench::SetLargeSelection(m_control);
    m_control->get_Mailboxes(&m_mailboxes);
  }
  ~Service() {
    m_mailboxes.Release();
    m_control.Release();
    qn::test::StopService(QN_QNTARV, m_root);
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  ITarvelControl* Control() { return m_control; }
  ITarvelMailboxList* Mailboxes() { return m_mailboxes; }
  const std::filesystem::path& Root() const { return m_root; }
  // Lets the local server go, for a benchmark that installs the service.
  void StopLocalServer() {
    m_mailboxes.Release();
    m_control.Release();
    qn::test::StopService(QN_QNTARV, m_root);
  }

 private:
  std::filesystem::path m_root;
  CComPtr<ITarvelControl> m_control;
  CComPtr<ITarvelMailboxList> m_mailboxes;
};

Service& TheService() {
  static Service service;
  return service;
}

void BM_ControlFlagGet(benchmark::State& state) {
  ITarvelControl* control = TheService().Control();
  VARIANT_BOOL value = VARIANT_FALSE;
  for (auto _ : state) {
    control->get_ContinuousMode(&value);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControlFlagGet)->UseRealTime()->Threads(1)->Threads(8);

void BM_ControlStatusPut(benchmark::State& state) {
  ITarvelControl* control = TheService().Control();
  for (auto _ : state) control->put_PublicFoldersSelectedForProcessing(PSChecked);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControlStatusPut)->UseRealTime()->Threads(1)->Threads(8);

void BM_MailboxItemOfAThousand(benchmark::State& state) {
  ITarvelMailboxList* mailboxes = TheService().Mailboxes();
  const CComBSTR key(u"Mailbox User 0500");
  for (auto _ : state) {
    CComPtr<ITarvelMailbox> mailbox;
    mailboxes->get_Item(key, &mailbox);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MailboxItemOfAThousand)->UseRealTime()->Threads(1)->Threads(8);

void BM_LateBoundInvoke(benchmark::State& state) {
  CComQIPtr<IDispatch> dispatch(TheService().Control());
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"ContinuousMode")};
  DISPID id = DISPID_UNKNOWN;
  dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  DISPPARAMS none{};
  for (auto _ : state) {
    CComVariant result;
    dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LateBoundInvoke)->UseRealTime();

// The whole configuration saved and loaded by the service at a client's call.
void BM_SaveConfigurationFromAClient(benchmark::State& state) {
  ITarvelControl* control = TheService().Control();
  for (auto _ : state)
    if (FAILED(control->SaveConfiguration())) state.SkipWithError("the save failed");
}
BENCHMARK(BM_SaveConfigurationFromAClient)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoadConfigurationFromAClient(benchmark::State& state) {
  ITarvelControl* control = TheService().Control();
  if (FAILED(control->SaveConfiguration())) state.SkipWithError("the save failed");
  for (auto _ : state)
    if (FAILED(control->LoadConfiguration())) state.SkipWithError("the load failed");
}
BENCHMARK(BM_LoadConfigurationFromAClient)->UseRealTime()->Unit(benchmark::kMillisecond);

// A new client process that activates the control on the running service
// and reads one property: process start and end included.
void BM_ActivationFromANewProcess(benchmark::State& state) {
  TheService();
  for (auto _ : state)
    if (!Run({QN_SERVICE_TEST_CLIENT, "get-public-folders"})) state.SkipWithError("the client failed");
}
BENCHMARK(BM_ActivationFromANewProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same activation as the new process times it itself: from its
// CoCreateInstance of the control to the first answered call, its start,
// runtime set-up and end left out.
void BM_ActivationInANewProcessAsItTimesIt(benchmark::State& state) {
  TheService();
  for (auto _ : state) {
    FILE* client = popen((std::string("exec ") + QN_SERVICE_TEST_CLIENT + " time-activation").c_str(), "r");
    long long microseconds = -1;
    const bool read = client != nullptr && std::fscanf(client, "%lld", &microseconds) == 1;
    if (client == nullptr || pclose(client) != 0 || !read) return state.SkipWithError("the client failed");
    state.SetIterationTime(static_cast<double>(microseconds) / 1e6);
  }
}
BENCHMARK(BM_ActivationInANewProcessAsItTimesIt)->UseManualTime()->Unit(benchmark::kMillisecond);

// A control observer here that answers at once.
class CBenchControlObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CBenchControlObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()
  STDMETHODIMP put_Active(VARIANT_BOOL) override { return S_OK; }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { return S_OK; }
};

// A switch-off while processing is off: the service runs the switch-off
// again and, inside the call, tells each of the given number of observers in
// this process, a call back across the processes each. Against the figure
// for none, the rest is the cost of telling the observers.
void BM_SwitchOffToldToObservers(benchmark::State& state) {
  ITarvelControl* control = TheService().Control();
  std::vector<ULONG> connections;
  for (long i = 0; i < state.range(0); ++i) {
    CComObject<CBenchControlObserver>* made = nullptr;
    CComObject<CBenchControlObserver>::CreateInstance(&made);
    CComPtr<ITarvelControlObserver> observer(made);
    ULONG connection = 0;
    if (FAILED(control->Observe(observer, &connection))) return state.SkipWithError("Observe failed");
    connections.push_back(connection);
  }
  for (auto _ : state)
    // Any value but TRUE switches off.
    if (FAILED(control->put_Active(1))) return state.SkipWithError("the switch-off failed");
  for (ULONG connection : connections) control->Unobserve(connection);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwitchOffToldToObservers)->UseRealTime()->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// A progress observer here that wakes the benchmark.
class CBenchProgressObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelProgressObserver {
 public:
  BEGIN_COM_MAP(CBenchProgressObserver)
    COM_INTERFACE_ENTRY(ITarvelProgressObserver)
  END_COM_MAP()
  STDMETHODIMP put_Changed(VARIANT_BOOL) override {
    {
      std::lock_guard lock(m_mutex);
      ++m_calls;
    }
    m_called.notify_all();
    return S_OK;
  }
  // False when no call came within a generous bound.
  bool WaitBeyond(long calls) {
    std::unique_lock lock(m_mutex);
    return m_called.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls > calls; });
  }
  long Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_called;
  long m_calls = 0;
};

// A bump from this process until an observer here is told: the call into
// the service, the notifier's wait for its tick (observers are told at most
// once every 20 ms) and the call back.
void BM_ProgressBumpUntilTheObserverIsTold(benchmark::State& state) {
  CComPtr<ITarvelProgress> progress;
  if (FAILED(TheService().Control()->get_Progress(&progress))) return state.SkipWithError("no progress");
  CComObject<CBenchProgressObserver>* observer = nullptr;
  CComObject<CBenchProgressObserver>::CreateInstance(&observer);
  CComPtr<ITarvelProgressObserver> held(observer);
  ULONG connection = 0;
  if (FAILED(progress->Observe(held, &connection))) return state.SkipWithError("Observe failed");
  for (auto _ : state) {
    const long before = observer->Calls();
    if (FAILED(progress->BumpPosition(1)) || !observer->WaitBeyond(before))
      return state.SkipWithError("the observer was not told");
    // The next round starts after the tick, so that it is not folded into
    // this one's notification.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    state.ResumeTiming();
  }
  progress->Unobserve(connection);
}
BENCHMARK(BM_ProgressBumpUntilTheObserverIsTold)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

// Eight threads in two processes: four here and four in a second client
// process, reading ContinuousMode over the same two seconds.
void BM_ControlFlagGetTwoProcesses(benchmark::State& state) {
  using namespace std::chrono;
  ITarvelControl* control = TheService().Control();
  constexpr long kMilliseconds = 2000;
  for (auto _ : state) {
    // Far enough ahead for the other client to start and activate.
    const auto start = system_clock::now() + seconds(3);
    const auto end = start + milliseconds(kMilliseconds);
    const std::string command = std::string("exec ") + QN_SERVICE_TEST_CLIENT + " spin " +
                                std::to_string(duration_cast<milliseconds>(start.time_since_epoch()).count()) + "," +
                                std::to_string(kMilliseconds);
    FILE* other = popen(command.c_str(), "r");
    if (other == nullptr) return state.SkipWithError("the other client did not start");
    std::this_thread::sleep_until(start);
    const long calls = qn::test::CountContinuousModeReads(control, end);
    long theirs = -1;
    if (std::fscanf(other, "%ld", &theirs) != 1 || pclose(other) != 0)
      return state.SkipWithError("the other client failed");
    state.counters["here_per_s"] = calls * 1000.0 / kMilliseconds;
    state.counters["there_per_s"] = theirs * 1000.0 / kMilliseconds;
    state.counters["calls_per_s"] = (calls + theirs) * 1000.0 / kMilliseconds;
  }
}
BENCHMARK(BM_ControlFlagGetTwoProcesses)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Activation when the service is installed and stopped: the service manager
// starts it under its account, and the first call is answered. The stop
// after each round (until the process is gone) is not timed.
void BM_ColdActivationThroughTheManager(benchmark::State& state) {
  Service& service = TheService();
  service.StopLocalServer();
  if (!Run({QN_QNTARV, "/Service"})) return state.SkipWithError("/Service failed");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE installed = OpenServiceW(manager, u"QnTarv", SERVICE_ALL_ACCESS);
  if (installed == nullptr) return state.SkipWithError("the service is not installed");
  for (auto _ : state) {
    CComPtr<ITarvelControl> control;
    VARIANT_BOOL value = VARIANT_FALSE;
    if (FAILED(CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                reinterpret_cast<void**>(&control))) ||
        FAILED(control->get_ContinuousMode(&value))) {
      state.SkipWithError("activation failed");
      break;
    }
    state.PauseTiming();
    control.Release();
    SERVICE_STATUS status{};
    ControlService(installed, SERVICE_CONTROL_STOP, &status);
    while (QueryServiceStatus(installed, &status) && status.dwCurrentState != SERVICE_STOPPED)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (qn::test::ServicePid(QN_QNTARV, service.Root()) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.ResumeTiming();
  }
  DeleteService(installed);
  CloseServiceHandle(installed);
  CloseServiceHandle(manager);
}
BENCHMARK(BM_ColdActivationThroughTheManager)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
