// Transactions started and logged per second: producers start, title and
// complete transactions of one manager while a logger writes them to a file.
// One iteration ends when the logger has written every transaction.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Atl.h"
#include "Com.h"
#include "LedgerlineLib.h"
#include "OleAuto.h"

extern "C" HRESULT DllRegisterServer();

namespace {

// 8 producers stay within the 4096 transactions a manager keeps.
constexpr int kPerProducer = 500;

// A machine root of its own, with the library registered in it.
class BenchMachine {
 public:
  BenchMachine() {
    m_root = std::filesystem::temp_directory_path() / ("ledgerline-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_root / "drive_c" / "Logs");
    ::setenv("TARVEL_ROOT", m_root.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_ok = SUCCEEDED(DllRegisterServer());
  }
  ~BenchMachine() {
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  bool Ok() const { return m_ok; }

 private:
  std::filesystem::path m_root;
  bool m_ok = false;
};

void Produce(IQnTransactionManager2* manager, int count) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CComBSTR title(u"Processing folder");
  for (int i = 0; i < count; ++i) {
    CComPtr<IQnTransaction> transaction;
    if (FAILED(manager->StartTransaction(&transaction))) break;
    transaction->put_Title(title);
    transaction->put_Status(TSComplete);
  }
  CoUninitialize();
}

void BM_StartAndLog(benchmark::State& state) {
  static BenchMachine machine;
  if (!machine.Ok()) {
    state.SkipWithError("the library could not be registered");
    return;
  }
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CComPtr<IQnTransactionManager2> manager;
    CComPtr<ITransactionLogger> logger;
    if (FAILED(manager.CoCreateInstance(CLSID_QnTransactionManager)) ||
        FAILED(logger.CoCreateInstance(CLSID_TransactionLogger))) {
      state.SkipWithError("the objects could not be created");
      return;
    }
    logger->put_TransactionManager(manager);
    logger->put_FileName(CComBSTR(u"C:\\Logs\\Bench.txt"));
    logger->put_Started(VARIANT_TRUE);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) threads.emplace_back(Produce, manager.p, kPerProducer);
    for (std::thread& t : threads) t.join();

    // Stopping delivers what is queued and writes out everything held.
    logger->put_Started(VARIANT_FALSE);
    manager->Clear();
  }
  state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
}

BENCHMARK(BM_StartAndLog)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
