// The engine over whole mailboxes, driven by the service's control in this
// process (a mailbox processor per worker over the shared processors):
// - one mailbox of 20,000 messages: messages per second of an analysis pass
//   and of a processing pass, then a second processing pass over the
//   processed mailbox (rows fetched and time against the first);
// - 16 mailboxes processed by 1, 2, 4 and 8 workers;
// - the peak memory of a processing pass over attachments of 1 MB to 50 MB.
// Each run builds its own machine root first; only the passes are timed.
#include <benchmark/benchmark.h>

#include <chrono>

#include "EngineBenchMachine.h"
#include "FaultInjector.h"

namespace {

using qn::store::FaultInjector;
using qn::store::admin::Bytes;
using qn::store::admin::SampleFiles;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A quarter of the messages carry a text attachment of 8 KB that zips well.
std::vector<EngineBenchMachine::Attachment> EveryFourth(int i, const Bytes& file) {
  if (i % 4 != 0) return {};
  return {{u"notes.txt", &file}};
}

void BM_MailboxPasses(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const Bytes file = SampleFiles::Text(8 * 1024, 3);
  EngineBenchMachine machine;
  const int64_t inbox = machine.AddMailbox(u"Bench User", u"bench");
  machine.AddMessages(inbox, messages, [&](int i) { return EveryFourth(i, file); });
  machine.Ready();

  for (auto _ : state) {
    auto start = Clock::now();
    size_t failed = machine.Pass(true, 1);
    const double analysis = Seconds(start);

    const uint64_t rowsBefore = FaultInjector::Instance().RowsFetched();
    start = Clock::now();
    failed += machine.Pass(false, 1);
    const double processing = Seconds(start);
    const uint64_t rowsFirst = FaultInjector::Instance().RowsFetched() - rowsBefore;

    start = Clock::now();
    failed += machine.Pass(false, 1);
    const double second = Seconds(start);
    const uint64_t rowsSecond = FaultInjector::Instance().RowsFetched() - rowsBefore - rowsFirst;

    if (failed) state.SkipWithError("a pass failed");
    const auto figures = machine.Read(false);
    state.counters["analysis_msg_per_s"] = messages / analysis;
    state.counters["processing_msg_per_s"] = messages / processing;
    state.counters["processing_x_analysis"] = processing / analysis;
    state.counters["second_pass_s"] = second;
    state.counters["second_pass_pct_of_first"] = 100.0 * second / processing;
    state.counters["rows_first_pass"] = static_cast<double>(rowsFirst);
    state.counters["rows_second_pass"] = static_cast<double>(rowsSecond);
    state.counters["zipped"] = static_cast<double>(figures.attachmentsZipped);
    state.counters["errors"] = static_cast<double>(figures.errors);
  }
  RecordMachineLoad(state);
}
BENCHMARK(BM_MailboxPasses)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 16 mailboxes of 250 messages, half of them with a 16 KB attachment.
void BM_WorkerScaling(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  constexpr int kMailboxes = 16, kMessages = 250;
  const Bytes file = SampleFiles::Csv(400, 5);
  EngineBenchMachine machine;
  for (int m = 0; m < kMailboxes; ++m) {
    const std::u16string n(1, static_cast<char16_t>(u'a' + m));
    const int64_t inbox = machine.AddMailbox(u"Bench User " + n, u"bench" + n);
    machine.AddMessages(inbox, kMessages, [&](int i) {
      return i % 2 == 0 ? std::vector<EngineBenchMachine::Attachment>{{u"table.csv", &file}}
                        : std::vector<EngineBenchMachine::Attachment>{};
    });
  }
  machine.Ready();
  for (auto _ : state) {
    const auto start = Clock::now();
    if (machine.Pass(false, workers) != 0) state.SkipWithError("a pass failed");
    state.counters["msg_per_s"] = kMailboxes * kMessages / Seconds(start);
  }
  state.counters["zipped"] = static_cast<double>(machine.Read(false).attachmentsZipped);
  RecordMachineLoad(state);
}
BENCHMARK(BM_WorkerScaling)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Per worker a mailbox of two messages, each with one attachment of the
// given size in MB: text, so that zipping it really saves and the archive is
// written back.
void BM_PeakMemory(benchmark::State& state) {
  const size_t megabytes = static_cast<size_t>(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  const Bytes file = SampleFiles::Text(megabytes * 1024 * 1024, 9);
  EngineBenchMachine machine;
  for (int m = 0; m < workers; ++m) {
    const std::u16string n(1, static_cast<char16_t>(u'a' + m));
    const int64_t inbox = machine.AddMailbox(u"Bench User " + n, u"bench" + n);
    machine.AddMessages(inbox, 2, [&](int) {
      return std::vector<EngineBenchMachine::Attachment>{{u"big.txt", &file}};
    });
  }
  // The service runs several workers only for ten selected mailboxes or
  // more: empty ones make up the count.
  for (int m = workers; workers > 1 && m < 10; ++m) {
    const std::u16string n(1, static_cast<char16_t>(u'a' + m));
    machine.AddMailbox(u"Empty User " + n, u"empty" + n);
  }
  machine.Ready();
  for (auto _ : state) {
    ResetPeakMemory();
    const long before = PeakMemoryKb();
    const auto start = Clock::now();
    if (machine.Pass(false, workers) != 0) state.SkipWithError("the pass failed");
    state.counters["pass_s"] = Seconds(start);
    const long peak = PeakMemoryKb();
    const double growth = (peak - before) / 1024.0;
    state.counters["peak_rss_MB"] = peak / 1024.0;
    state.counters["pass_growth_MB"] = growth;
    state.counters["growth_x_attachment_x_workers"] = growth / static_cast<double>(megabytes * workers);
    // The aim: at most one and a half attachments per worker and 32 MB.
    state.counters["aim_MB"] = 1.5 * static_cast<double>(megabytes * workers) + 32;
  }
  state.counters["zipped"] = static_cast<double>(machine.Read(false).attachmentsZipped);
  RecordMachineLoad(state);
}
BENCHMARK(BM_PeakMemory)
    ->Args({1, 1})
    ->Args({5, 1})
    ->Args({10, 1})
    ->Args({25, 1})
    ->Args({50, 1})
    ->Args({50, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
