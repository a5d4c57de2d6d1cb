// The service's control across processes: the service executable registered
// in a machine root of its own and started by activation, holding the large
// selection; small calls from one and eight client threads, Item on its
// 1,000-entry mailbox list, a late-bound Invoke, a save and a load of the
// configuration, and activation from a new client process.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "Atl.h"
#include "LargeSelection.h"
#include "QnTarvLib.h"
#include "Registry.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"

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

}  // namespace

BENCHMARK_MAIN();
