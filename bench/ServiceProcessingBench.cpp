// The service's processing machinery in this process, with the real engine
// and mail store, over an organisation of 10 servers of 1,000 mailboxes: the
// switch on of a one-off pass (the work list walked from the organisation,
// the workers started), and the engine's folder question against a mailbox
// whose selection entry lists 1,000 excluded folders.
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "CTarvelControl.h"
#include "InProcessMachine.h"
#include "MachineLoad.h"
#include "MsFormat.h"
#include "OrgDatabase.h"

namespace {

using qn::store::OrgDatabase;

constexpr int kServers = 10, kMailboxesPerServer = 1000, kExcludedFolders = 1000;

using qn::bench::Require;

// Ten servers of 1,000 users and their system mailboxes; the service account's
// mailbox on the first.
void MakeOrganisation() {
  const auto db = OrgDatabase::Create(OrgDatabase::DefaultPath());
  db->InTransaction([&] {
    const int64_t group = db->AddGroup(u"First Administrative Group");
    for (int s = 0; s < kServers; ++s) {
      const std::u16string name = qn::MsFormat(u"EXCH%d", s);
      const int64_t server = db->AddServer(group, name, u"/o=Org/ou=First Administrative Group/cn=Servers/cn=" + name);
      const int64_t store = db->AddStore(server, false, u"Mailbox Store (" + name + u")");
      if (s == 0)
        db->AddMailbox(store, u"Tarvel Service", u"svc-tarvel", u"tarvel@example.com", u"/o=Org/cn=svc-tarvel");
      for (int m = 0; m < kMailboxesPerServer; ++m) {
        const std::u16string account = qn::MsFormat(u"user%d-%04d", s, m);
        db->AddMailbox(store, qn::MsFormat(u"User %d-%04d", s, m), account, account + u"@example.com",
                       u"/o=Org/cn=" + account);
      }
      db->AddSystemMailboxes(store);
    }
  });
}

// One control for the whole run, as the service account, with a profile of
// its own and every server selected; one-off mode.
CTarvelControl* Control() {
  static CComPtr<ITarvelControl> control = [] {
    // The process's identity: read once, before any thread starts.
    setenv("TARVEL_IDENTITY", "TARVEL\\svc-tarvel", 1);
    qn::bench::PrepareInProcessMachine(
        "service-processing-bench",
        {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY, QN_FENNICK_LIBRARY, QN_ZIP_LIBRARY});
    MakeOrganisation();
    CComPtr<ITarvelControl> made = qn::bench::CreateInProcessControl();
    Require(made->CreateProfile());
    Require(made->put_ContinuousMode(VARIANT_FALSE));
    CComPtr<ITarvelServerList> servers;
    Require(made->get_Servers(&servers));
    for (int s = 0; s < kServers; ++s) {
      CComPtr<ITarvelServer> server;
      Require(servers->Add(CComBSTR(qn::MsFormat(u"EXCH%d", s)), &server));
      Require(server->put_SelectedForProcessing(PSChecked));
    }
    return made;
  }();
  return static_cast<CTarvelControl*>(control.p);
}

// Refused with E_NOTIMPL only while a Complete is delivered.
void SwitchOff(ITarvelControl* control) {
  HRESULT hr = E_NOTIMPL;
  while ((hr = control->put_Active(VARIANT_FALSE)) == E_NOTIMPL) std::this_thread::yield();
  Require(hr);
}

void Report(benchmark::State& state) {
  const MachineLoad load = CurrentLoad();
  state.counters["load_avg"] = load.loadAverage;
  state.counters["cores"] = load.cores;
}

// put_Active(TRUE) of a one-off pass: transaction 101, the scan of each
// server's mailbox table in rows of 20, the ordered list, the worker count
// (every mailbox selected: one worker more than the processors) and the
// start of every worker. The switch off that follows is not timed.
void BM_SwitchOnWithTheWorkList(benchmark::State& state) {
  CTarvelControl* control = Control();
  CComPtr<ITarvelProgress> progress;
  Require(control->get_Progress(&progress));
  ULONG items = 0;
  for (auto _ : state) {
    Require(control->put_Active(VARIANT_TRUE));
    state.PauseTiming();
    Require(progress->get_Max(&items));
    SwitchOff(control);
    state.ResumeTiming();
  }
  state.counters["items"] = items;
  Report(state);
}
BENCHMARK(BM_SwitchOnWithTheWorkList)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// QueryProcessFolder as the engine asks it for a folder of the service
// account's mailbox, whose entry in a list of 1,000 mailboxes lists 1,000
// excluded folders. Argument: the folder is listed (1) or not (0).
void BM_FolderQuestion(benchmark::State& state) {
  CTarvelControl* control = Control();
  CComPtr<IFennickMailSession2> session;
  Require(control->get_MailSession(&session));
  CComPtr<IFennickMailStore> store;
  Require(session->get_MailStore(&store));
  CComPtr<IFennickMailFolder> inbox;
  Require(store->get_InboxFolder(&inbox));
  CComBSTR mailboxName, inboxId;
  CComPtr<IFennickMailStore2> store2;
  Require(store->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store2)));
  Require(store2->get_MailboxName(&mailboxName));
  Require(inbox->get_EntryID(&inboxId));

  CComPtr<ITarvelMailboxList> mailboxes;
  Require(control->get_Mailboxes(&mailboxes));
  Require(mailboxes->Clear());
  for (int m = 0; m < kMailboxesPerServer - 1; ++m) {
    CComPtr<ITarvelMailbox> other;
    Require(mailboxes->Add(CComBSTR(qn::MsFormat(u"User 0-%04d", m)), &other));
    Require(other->put_SelectedForProcessing(PSChecked));
  }
  CComPtr<ITarvelMailbox> own;
  Require(mailboxes->Add(mailboxName, &own));
  Require(own->put_SelectedForProcessing(PSPartiallyChecked));
  CComPtr<ITarvelFolderList> excluded;
  Require(own->get_ExcludedFolders(&excluded));
  const bool listed = state.range(0) != 0;
  for (int f = 0; f < kExcludedFolders; ++f) {
    // The asked folder last, when it is listed.
    const CComBSTR id = listed && f == kExcludedFolders - 1
                            ? inboxId
                            : CComBSTR(qn::MsFormat(u"00000000%04dABCDEF0123456789ABCDEF", f));
    CComPtr<ITarvelFolder> folder;
    Require(excluded->Add(id, &folder));
    Require(folder->put_SelectedForProcessing(PSNotChecked));
  }

  VARIANT_BOOL process = VARIANT_FALSE;
  for (auto _ : state) {
    Require(control->QueryProcessFolder(store, inbox, &process));
    benchmark::DoNotOptimize(process);
  }
  if ((process == VARIANT_TRUE) == listed) state.SkipWithError("the answer does not follow the list");
  state.counters["questions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Report(state);
  Require(mailboxes->Clear());
}
BENCHMARK(BM_FolderQuestion)->ArgName("listed")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
