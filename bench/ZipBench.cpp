// Zip throughput on the same attachment bytes, side by side in one process:
// - the engine zipping N attachments inside the store (a processing pass of
//   one mailbox: read from the store, zipped through the zip component into a
//   temporary archive, written back and saved);
// - libzip zipping each attachment into an archive in memory (the zip
//   component's own library, without the store);
// - zlib deflating each attachment in memory (the compression alone);
// - the `zip` command zipping each attachment's file into its own archive.
// All at compression level 5, the engine's default. Bytes per second count
// the attachments' original bytes.
#include <benchmark/benchmark.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>

#include "EngineBenchMachine.h"

namespace {

using qn::store::admin::Bytes;
using qn::store::admin::SampleFiles;

constexpr int kLevel = 5;

// The attachments: text, a CSV table, a bitmap and a PDF, round robin, about
// 200 KB each.
struct Files {
  std::vector<std::pair<std::u16string, Bytes>> kinds;
  Files() {
    kinds.emplace_back(u"report.txt", SampleFiles::Text(200 * 1024, 11));
    kinds.emplace_back(u"table.csv", SampleFiles::Csv(3000, 12));
    kinds.emplace_back(u"picture.bmp", SampleFiles::Bmp(256, 256));
    kinds.emplace_back(u"document.pdf", SampleFiles::Pdf(40, 13));
  }
  const std::pair<std::u16string, Bytes>& operator[](int i) const {
    return kinds[static_cast<size_t>(i) % kinds.size()];
  }
  int64_t TotalBytes(int n) const {
    int64_t total = 0;
    for (int i = 0; i < n; ++i) total += static_cast<int64_t>((*this)[i].second.size());
    return total;
  }
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

void BM_EngineZipInStore(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Files& files = TheFiles();
  EngineBenchMachine machine;
  const int64_t inbox = machine.AddMailbox(u"Bench User", u"bench");
  machine.AddMessages(inbox, n, [&](int i) {
    return std::vector<EngineBenchMachine::Attachment>{{files[i].first, &files[i].second}};
  });
  machine.Ready();
  for (auto _ : state)
    if (machine.Pass(false, 1) != 0) state.SkipWithError("the pass failed");
  const auto figures = machine.Read(false);
  state.SetBytesProcessed(files.TotalBytes(n));
  state.counters["zipped"] = static_cast<double>(figures.attachmentsZipped);
  state.counters["saved_pct"] =
      100.0 * static_cast<double>(figures.attachmentsZippedBytes) / static_cast<double>(files.TotalBytes(n));
  RecordMachineLoad(state);
}
BENCHMARK(BM_EngineZipInStore)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibzipInMemory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Files& files = TheFiles();
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      const Bytes& data = files[i].second;
      zip_error_t error;
      zip_error_init(&error);
      zip_source_t* archiveSource = zip_source_buffer_create(nullptr, 0, 0, &error);
      zip_t* archive = zip_open_from_source(archiveSource, ZIP_TRUNCATE, &error);
      zip_source_keep(archiveSource);
      zip_source_t* file = zip_source_buffer(archive, data.data(), data.size(), 0);
      const zip_int64_t index = zip_file_add(archive, "attachment", file, ZIP_FL_OVERWRITE);
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kLevel);
      if (zip_close(archive) != 0) state.SkipWithError("libzip failed");
      zip_source_open(archiveSource);
      zip_source_seek(archiveSource, 0, SEEK_END);
      benchmark::DoNotOptimize(zip_source_tell(archiveSource));
      zip_source_close(archiveSource);
      zip_source_free(archiveSource);
      zip_error_fini(&error);
    }
  }
  state.SetBytesProcessed(state.iterations() * files.TotalBytes(n));
  RecordMachineLoad(state);
}
BENCHMARK(BM_LibzipInMemory)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibInMemory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Files& files = TheFiles();
  std::vector<Bytef> out;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      const Bytes& data = files[i].second;
      uLongf size = compressBound(data.size());
      out.resize(size);
      if (compress2(out.data(), &size, data.data(), data.size(), kLevel) != Z_OK) state.SkipWithError("zlib failed");
      benchmark::DoNotOptimize(size);
    }
  }
  state.SetBytesProcessed(state.iterations() * files.TotalBytes(n));
  RecordMachineLoad(state);
}
BENCHMARK(BM_ZlibInMemory)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// One `zip` process per attachment, as the engine makes one archive per
// attachment; the files are written before the clock starts.
void BM_ZipCommand(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Files& files = TheFiles();
  std::string pattern = (std::filesystem::temp_directory_path() / "qn-zip-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder = pattern;
  for (int i = 0; i < n; ++i) {
    std::ofstream out(folder / ("file" + std::to_string(i)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(files[i].second.data()),
              static_cast<std::streamsize>(files[i].second.size()));
  }
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      const std::string name = (folder / ("file" + std::to_string(i))).string();
      const std::string command = "zip -q -5 -j '" + name + ".zip' '" + name + "'";
      if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
      std::filesystem::remove(name + ".zip");
    }
  }
  state.SetBytesProcessed(state.iterations() * files.TotalBytes(n));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  RecordMachineLoad(state);
}
BENCHMARK(BM_ZipCommand)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
