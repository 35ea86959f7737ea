// Record indexing of the reference file (bench_make_reference_csv writes it):
// automatic ranges, one range, the 1,001-record preview, and a plain line
// count over the same mapped bytes as the reference measured in the same run.
//
// usage: bench_csv_index [--benchmark_...] (TSR_REFERENCE_CSV names the file;
// run under taskset to limit the cores)

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"

namespace {

using namespace tsr;

std::string referencePath() { return bench::referenceCsv().string(); }

std::shared_ptr<const CSVFile> referenceFile(benchmark::State& state) {
  static std::shared_ptr<const CSVFile> file = [] {
    std::shared_ptr<const CSVFile> opened;
    if (std::filesystem::exists(referencePath())) {
      // Cached before the first pass, so that the line count and the index
      // read the same warm pages.
      bench::warmPageCache(referencePath());
      opened = CSVFile::open(referencePath());
    }
    return opened;
  }();
  if (!file) state.SkipWithError(("no reference file at " + referencePath()).c_str());
  return file;
}

void report(benchmark::State& state, const CSVFile& file, const CSVTable& table) {
  const auto bytes = static_cast<int64_t>(file.text().size());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["records"] = static_cast<double>(table.recordCount());
  state.counters["processors"] = usableProcessorCount();
}

void BM_IndexAutomatic(benchmark::State& state) {
  auto file = referenceFile(state);
  if (!file) return;
  CSVTable table;
  for (auto _ : state) table = blockOn(file->index());
  report(state, *file, table);
}

void BM_IndexOneRange(benchmark::State& state) {
  auto file = referenceFile(state);
  if (!file) return;
  CSVTable table;
  for (auto _ : state) table = blockOn(file->index(1));
  report(state, *file, table);
}

// The two passes of a parallel index, each over the whole text on one thread.
void BM_StateMapPass(benchmark::State& state) {
  auto file = referenceFile(state);
  if (!file) return;
  const auto size = static_cast<int64_t>(file->text().size());
  for (auto _ : state) benchmark::DoNotOptimize(file->stateMap(file->contentStart(), size));
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_ScanPass(benchmark::State& state) {
  auto file = referenceFile(state);
  if (!file) return;
  const auto size = static_cast<int64_t>(file->text().size());
  for (auto _ : state) benchmark::DoNotOptimize(file->scanChunk(file->contentStart(), size, 0));
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_Preview1001(benchmark::State& state) {
  auto file = referenceFile(state);
  if (!file) return;
  for (auto _ : state) benchmark::DoNotOptimize(file->preview(1001));
}

// What `wc -l` does, over the same mapped bytes: the floor for a record scan.
void BM_CountLines(benchmark::State& state) {
  auto file = referenceFile(state);
  if (!file) return;
  int64_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const auto text = file->text();
    const uint8_t* p = text.data();
    const uint8_t* end = p + text.size();
    while ((p = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file->text().size()));
  state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_CountLines)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(1.0));
BENCHMARK(BM_IndexAutomatic)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(2.0));
BENCHMARK(BM_IndexOneRange)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(2.0));
BENCHMARK(BM_StateMapPass)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(2.0));
BENCHMARK(BM_ScanPass)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(2.0));
BENCHMARK(BM_Preview1001)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
