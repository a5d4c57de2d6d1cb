// The service end to end, driven by tarvel-ctl's client code: whole passes
// through the service (activation to Complete, work-list build included,
// across processes) against the service's control in this process on the
// same generated organisation and saved configuration; control calls
// across processes from one and eight threads; the cold start from a stopped
// service to the first answered call; and the stop of a continuous run.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Atl.h"
#include "EngineBenchMachine.h"
#include "InProcessMachine.h"
#include "OrgDatabase.h"
#include "OrganisationSetup.h"
#include "PassRunner.h"
#include "ServiceManagerClient.h"
#include "QnTarvLib.h"
#include "Registry.h"
#include "ServiceProcess.h"
#include "TarvelCtl.h"

namespace {

namespace fs = std::filesystem;
using qn::RunFigures;

// Runs a shell command line with `input` on its standard input, its output
// dropped; aborts the benchmark when it fails (nothing could be measured).
void Shell(const std::string& line, const std::string& input = "") {
  FILE* pipe = popen((line + " >/dev/null 2>&1").c_str(), "w");
  if (!pipe) std::abort();
  std::fputs(input.c_str(), pipe);
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    std::abort();
  }
}

// One tarvel-ctl command through its client code in this process.
void Ctl(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  if (qn::ctl::TarvelCtl(in, out, err, QN_QNTARV).Run(args) != qn::ctl::TarvelCtl::kDone) {
    std::fprintf(stderr, "tarvel-ctl %s failed:\n%s%s", args[0].c_str(), out.str().c_str(), err.str().c_str());
    std::abort();
  }
}

// Copies a whole SQLite database into another through SQLite, so that
// connections still open on the target see the copy.
void CopyDatabase(const fs::path& from, const fs::path& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  if (sqlite3_open(from.c_str(), &source) != SQLITE_OK || sqlite3_open(to.c_str(), &target) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(target, 60000);
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (!backup || sqlite3_backup_step(backup, -1) != SQLITE_DONE) std::abort();
  sqlite3_backup_finish(backup);
  sqlite3_close(target);
  sqlite3_close(source);
}

// A machine root with a one-server organisation of generated mailboxes, the
// service installed under its own account with every mailbox selected and
// only the zip rule on (every age one day), as the control in this process
// loads it too.
class Machine {
 public:
  Machine(int mailboxes, int messages) {
    std::string pattern = (fs::temp_directory_path() / "qn-end-to-end-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    m_root = pattern;
    setenv("TARVEL_ROOT", m_root.c_str(), 1);
    setenv("TARVEL_IDENTITY", "TARVEL\\Administrator", 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::string admin = std::string("'") + QN_TARVEL_ADMIN + "' ";
    Shell(admin + "create-org Bench 'First Administrative Group' EXCH1");
    Shell(admin + "add-mailbox EXCH1 'Service Account' svc-tarvel --profile 'Quenmar Tarvel'", "Secret-1\n");
    Shell(admin + "generate-sample EXCH1 --mailboxes " + std::to_string(mailboxes) + " --messages " +
          std::to_string(messages) + " --seed 7");
    Ctl({"install", "--account", "TARVEL\\svc-tarvel"}, "Secret-1\n");
    Ctl({"profile"});
    Ctl({"select", "all"});
    Ctl({"option", "Attachments.ZipAttachments=on", "Attachments.AttachmentRetention=1",
         "Attachments.DeleteInternetHeaders=off", "Attachments.DeleteHTMLFormatting=off",
         "Housekeeping.RemoveSentAttachments=off", "Housekeeping.RemoveSentItems=off",
         "Housekeeping.RemoveDeletedItems=off", "Housekeeping.RemoveJunkEmail=off",
         "Housekeeping.RemoveOldAppointments=off", "Housekeeping.RemoveCompletedTasks=off"});
    Ctl({"stop"});
    // The control in this process logs on with a profile of this process's account,
    // whose mailbox the service's selection takes in too.
    PrepareOrganisation(0);
    m_pristine = m_root / "pristine.db";
    CopyDatabase(qn::store::OrgDatabase::DefaultPath(), m_pristine);
  }
  ~Machine() {
    std::ostringstream ignored;
    std::istringstream none;
    qn::ctl::TarvelCtl(none, ignored, ignored, QN_QNTARV).Run({"stop"});
    std::error_code error;
    fs::remove_all(m_root, error);
  }

  // After a stop: the service's process has ended. Until then it still
  // answers this process's connection, refusing with CO_E_SERVER_STOPPING.
  void WaitForTheServiceToEnd() const {
    for (int wait = 0; wait < 6000 && qn::test::ServicePid(QN_QNTARV, m_root) != 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The organisation as it was made, before any pass.
  void Restore() const { CopyDatabase(m_pristine, qn::store::OrgDatabase::DefaultPath()); }

  // The service's worker count: one, or the machine's processors plus one
  // (it runs several only for ten selected mailboxes or more).
  void ServiceWorkers(int workers) const {
    fs::create_directories(m_root / "machine");
    std::ofstream(m_root / "machine" / "processors") << (workers > 1 ? workers - 1 : 1) << "\n";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    // A boolean of the product key is a VARIANT_BOOL sign-extended: a stored 1
    // reads as FALSE.
    const DWORD multithread = workers > 1 ? 0xFFFFFFFF : 0;
    RegSetValueExW(key, u"Multithread", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&multithread), sizeof multithread);
    RegCloseKey(key);
  }

 private:
  fs::path m_root;
  fs::path m_pristine;
};

// The machine of the benchmarks that run now; main ends it.
std::unique_ptr<Machine>& CurrentMachine() {
  static std::unique_ptr<Machine> machine;
  return machine;
}

// One machine at a time: a benchmark of another shape replaces it.
Machine& TheMachine(int mailboxes, int messages) {
  std::unique_ptr<Machine>& machine = CurrentMachine();
  static std::pair<int, int> shape;
  if (!machine || shape != std::pair{mailboxes, messages}) {
    machine.reset();
    machine = std::make_unique<Machine>(mailboxes, messages);
    shape = {mailboxes, messages};
  }
  return *machine;
}

CComPtr<ITarvelControl> ActivateControl() {
  CComPtr<ITarvelControl> control;
  if (FAILED(CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                              reinterpret_cast<void**>(&control))))
    std::abort();
  return control;
}

void Report(benchmark::State& state, ULONGLONG messages, ULONGLONG zipped, ULONGLONG zippedBytes) {
  const MachineLoad load = CurrentLoad();
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["zipped"] = static_cast<double>(zipped);
  state.counters["zipped_bytes"] = static_cast<double>(zippedBytes);
  state.counters["load_avg"] = load.loadAverage;
  state.counters["cores"] = load.cores;
}

// A control call as tarvel-ctl makes it (the control from its activation,
// a property read), from one and from eight threads of this process.
void BM_ControlCall(benchmark::State& state) {
  static CComPtr<ITarvelControl> control;
  if (state.thread_index() == 0) {
    TheMachine(16, 250);
    Ctl({"start"});
    control = ActivateControl();
  }
  VARIANT_BOOL active = VARIANT_FALSE;
  for (auto _ : state) {
    control->get_Active(&active);
    benchmark::DoNotOptimize(active);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControlCall)->UseRealTime()->Threads(1)->Threads(8);

// From a stopped (as after install) service to the first answered call:
// the start through the service manager by activation, the service's COM
// and the control's load of its configuration.
void BM_ColdStartToTheFirstCall(benchmark::State& state) {
  const Machine& machine = TheMachine(16, 250);
  for (auto _ : state) {
    state.PauseTiming();
    Ctl({"stop"});
    machine.WaitForTheServiceToEnd();
    state.ResumeTiming();
    VARIANT_BOOL active = VARIANT_FALSE;
    if (FAILED(ActivateControl()->get_Active(&active))) state.SkipWithError("the first call failed");
  }
  Report(state, 0, 0, 0);
}
BENCHMARK(BM_ColdStartToTheFirstCall)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// tarvel-ctl stop while a continuous processing run goes on, to stopped.
void BM_StopDuringAContinuousRun(benchmark::State& state) {
  const Machine& machine = TheMachine(16, 250);
  for (auto _ : state) {
    state.PauseTiming();
    machine.WaitForTheServiceToEnd();
    Ctl({"continuous", "on"});
    state.ResumeTiming();
    Ctl({"stop"});
  }
  // After the timed loop: the run the last stop recorded is switched off.
  machine.WaitForTheServiceToEnd();
  Ctl({"continuous", "off"});
  Ctl({"stop"});
  Report(state, 0, 0, 0);
}
BENCHMARK(BM_StopDuringAContinuousRun)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arguments: mailboxes, messages per mailbox, workers, analysis (1) or
// processing (0), through the service (1) or its control in this process (0). Each
// iteration starts from the organisation as made, with the service stopped.
void BM_Pass(benchmark::State& state) {
  Machine& machine = TheMachine(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int workers = static_cast<int>(state.range(2));
  const bool analysis = state.range(3) != 0, throughTheService = state.range(4) != 0;
  RunFigures figures;
  for (auto _ : state) {
    state.PauseTiming();
    Ctl({"stop"});
    // The organisation restored once the service's process has let go of it.
    machine.WaitForTheServiceToEnd();
    machine.Restore();
    machine.ServiceWorkers(workers);
    if (throughTheService) {
      Ctl({"start"});
      std::ostringstream progress;
      state.ResumeTiming();
      const qn::ctl::ServiceManagerClient manager(u"QnTarv");
      figures = qn::ctl::PassRunner(ActivateControl(), manager, progress).Run(analysis, false).figures;
    } else {
      // The service's classes in this process while the service is stopped;
      // revoked after the pass, so that the next activation reaches the
      // service again.
      qn::bench::RegisterServiceClasses();
      CComPtr<ITarvelControl> control = qn::bench::CreateInProcessControl();
      qn::bench::Require(control->put_ProfileName(CComBSTR(kServiceProfile)));
      std::ostringstream progress;
      state.ResumeTiming();
      const qn::ctl::ServiceManagerClient manager(u"QnTarv");
      figures = qn::ctl::PassRunner(control, manager, progress).Run(analysis, false).figures;
      state.PauseTiming();
      control.Release();
      qn::bench::RevokeServiceClasses();
      state.ResumeTiming();
    }
  }
  Report(state, figures.messagesAnalysed, figures.attachmentsZipped, figures.attachmentsZippedBytes);
}
BENCHMARK(BM_Pass)
    ->ArgNames({"mailboxes", "messages", "workers", "analysis", "service"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int analysis : {1, 0})
        for (int workers : {1, 4})
          for (int service : {1, 0}) b->Args({16, 250, workers, analysis, service});
      // One mailbox is one work item: a single worker runs it either way.
      for (int analysis : {1, 0})
        for (int service : {1, 0}) b->Args({1, 20000, 1, analysis, service});
    })
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// put_Active(FALSE) from a client while the service's one worker is inside
// the 20,000-message mailbox of a one-off processing pass: the stopping flag,
// the engine's next QueryContinue, the join of the worker, the list cleared
// and the observers told.
void BM_SwitchOffDuringALargeMailbox(benchmark::State& state) {
  Machine& machine = TheMachine(1, 20000);
  ULONGLONG zippedBeforeTheSwitch = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Ctl({"stop"});
    machine.Restore();
    machine.ServiceWorkers(1);
    Ctl({"start"});
    const CComPtr<ITarvelControl> control = ActivateControl();
    CComPtr<ITVStatistics> statistics;
    ULONGLONG before = 0, zipped = 0;
    if (FAILED(control->put_Active(VARIANT_FALSE)) || FAILED(control->put_AnalysisMode(VARIANT_FALSE)) ||
        FAILED(control->put_ContinuousMode(VARIANT_FALSE)) || FAILED(control->get_Statistics(&statistics)) ||
        FAILED(statistics->get_AttachmentsZipped(&before)) || FAILED(control->put_Active(VARIANT_TRUE)))
      std::abort();
    // Well inside the mailbox: a hundred of its attachments zipped (the
    // statistics are the service's running totals).
    for (int wait = 0; wait < 6000 && SUCCEEDED(statistics->get_AttachmentsZipped(&zipped)) && zipped < before + 100;
         ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (zipped < before + 100) {
      state.SkipWithError("the pass did not get under way");
      break;
    }
    state.ResumeTiming();
    const HRESULT hr = control->put_Active(VARIANT_FALSE);
    state.PauseTiming();
    if (FAILED(hr)) {
      state.SkipWithError("the switch off failed");
      break;
    }
    if (FAILED(statistics->get_AttachmentsZipped(&zipped))) std::abort();
    zippedBeforeTheSwitch = zipped - before;
    state.ResumeTiming();
  }
  // Of the mailbox's attachments to zip: the switch came in the middle.
  state.counters["zipped_before_switch_off"] = static_cast<double>(zippedBeforeTheSwitch);
  Report(state, 0, 0, 0);
}
BENCHMARK(BM_SwitchOffDuringALargeMailbox)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The machine stops its service while the platform's tables still exist:
  // at exit they may already be gone.
  CurrentMachine().reset();
  benchmark::Shutdown();
  return 0;
}
