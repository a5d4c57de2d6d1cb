// The service's saved configuration: a save and a load of a large selection
// (10 servers, 1,000 mailboxes with 5 excluded folders each, 200 public
// folders), and the statistics save a worker makes after each mailbox. The
// control runs in this process over a temporary machine root.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "Atl.h"
#include "CTarvelControl.h"
#include "MsFormat.h"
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
    CComPtr<ITarvelServerList> servers;
    CComPtr<ITarvelMailboxList> mailboxes;
    CComPtr<ITarvelFolderList> publicFolders;
    Require(made->get_Servers(&servers));
    Require(made->get_Mailboxes(&mailboxes));
    Require(made->get_PublicFolders(&publicFolders));
    for (int s = 0; s < 10; ++s) {
      CComPtr<ITarvelServer> server;
      Require(servers->Add(CComBSTR(qn::MsFormat(u"EXCH%d", s)), &server));
      Require(server->put_SelectedForProcessing(PSChecked));
    }
    for (int m = 0; m < 1000; ++m) {
      CComPtr<ITarvelMailbox> mailbox;
      Require(mailboxes->Add(CComBSTR(qn::MsFormat(u"Mailbox User %04d", m)), &mailbox));
      Require(mailbox->put_Server(CComBSTR(qn::MsFormat(u"EXCH%d", m % 10))));
      Require(mailbox->put_SelectedForProcessing(PSPartiallyChecked));
      CComPtr<ITarvelFolderList> excluded;
      Require(mailbox->get_ExcludedFolders(&excluded));
      for (int f = 0; f < 5; ++f) {
        CComPtr<ITarvelFolder> folder;
        Require(excluded->Add(CComBSTR(qn::MsFormat(u"00000000%04d%04dABCDEF0123456789", m, f)), &folder));
        Require(folder->put_DisplayName(CComBSTR(qn::MsFormat(u"Excluded folder %d", f))));
      }
    }
    for (int p = 0; p < 200; ++p) {
      CComPtr<ITarvelFolder> folder;
      Require(publicFolders->Add(CComBSTR(qn::MsFormat(u"00000001%04dABCDEF0123456789", p)), &folder));
      Require(folder->put_DisplayName(CComBSTR(qn::MsFormat(u"Public folder %d", p))));
      Require(folder->put_SelectedForProcessing(PSChecked));
    }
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
