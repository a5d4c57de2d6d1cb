// The sample generator: one mailbox of 20,000 generated messages (every
// category, attachments of real files) written in one transaction, as the
// engine's benchmarks and the main job make theirs. Reports messages per
// second, the database's size and the process's memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "OrgDatabase.h"
#include "SampleGenerator.h"

namespace {

using qn::store::OrgDatabase;
using qn::store::admin::SampleGenerator;
using qn::store::admin::SampleOptions;

constexpr int kMessages = 20000;

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_FillMailbox(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qn-sample-bench-XXXXXX").string();
  std::filesystem::path root = mkdtemp(pattern.data());
  setenv("TARVEL_ROOT", root.c_str(), 1);
  double bytes = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::path file = root / ("organisation-" + std::to_string(run++) + ".db");
    auto db = OrgDatabase::Create(file);
    int64_t server = db->AddServer(db->AddGroup(u"G"), u"EXCH1", u"/o=O/ou=G/cn=Configuration/cn=Servers/cn=EXCH1");
    int64_t mailbox = db->AddMailbox(db->AddStore(server, false, u"Mailbox Store (EXCH1)"), u"Bench", u"bench",
                                     u"bench@tarvel.local", u"/o=O/ou=G/cn=Recipients/cn=bench");
    SampleGenerator generator(db, SampleOptions{});
    state.ResumeTiming();
    generator.FillMailbox(mailbox, kMessages, 1);
    state.PauseTiming();
    bytes = static_cast<double>(std::filesystem::file_size(file));
    db.reset();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["db MB"] = bytes / (1024 * 1024);
  state.counters["peak RSS MB"] = static_cast<double>(PeakRssKb()) / 1024;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_FillMailbox)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
