// The query bar's value counts on the reference file, each beside its
// reference measured in the same run:
// - BM_CountCity: countValues of the city (12 values) on every core against
//   the view engine's distinct values of it (count_per_distinct, target
//   <= 1.1) and against the count as one chunk on one thread (speedup,
//   target >= 8 on 15 processors); processors_used: what the count got.
// - BM_CountName: countValues of the name (480 values, so none after the
//   51st), in microseconds (target < 1000) and over one plain walk of the
//   whole name column (count_per_scan).
// - BM_Spin15: 15 threads spinning for a wall-clock slice; cpus: the
//   processors they got, for reading the all-core figures.
//
// usage: bench_value_counts [--benchmark_...] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "bench/reference_file.h"
#include "bench/spin_loop.h"
#include "bench/timing.h"
#include "core/csv/csv_file.h"
#include "core/csv/field_walk.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/tabs/value_counts.h"
#include "core/view/distinct_values.h"

namespace {

using namespace tsr;
using bench::processSeconds;
using bench::wallSeconds;

constexpr int64_t kName = 1, kCity = 2;
constexpr int64_t kLimit = 50;

// The reference as the query bar's snapshot of an unedited document holds it.
const QueryTable& referenceTable() {
  static const QueryTable table = [] {
    const auto path = bench::requireReferenceCsv();
    bench::warmPageCache(path);
    QueryTable t;
    t.snapshot.table = blockOn(CSVFile::open(path)->index());
    t.snapshot.rowCount = t.snapshot.table.rowCount();
    t.columns.resize(static_cast<size_t>(t.snapshot.table.columnCount()));
    std::iota(t.columns.begin(), t.columns.end(), int64_t{0});
    return t;
  }();
  return table;
}

void BM_CountCity(benchmark::State& state) {
  const QueryTable& table = referenceTable();
  const int64_t rows = table.rowCount();
  double count = 0, distinct = 0, oneChunk = 0, processors = 0;
  size_t values = 0, distinctValues = 0, oneChunkValues = 0;
  for (auto _ : state) {
    const double before = processSeconds();
    count +=
        wallSeconds([&] { values = countValues(table, kCity, kLimit).value_or(std::vector<ValueCount>()).size(); });
    processors += processSeconds() - before;
    distinct += wallSeconds([&] {
      distinctValues =
          blockOn(ViewEngine::distinctValues(table.snapshot.table, Overlay(), kCity, 1000)).size();
    });
    oneChunk += wallSeconds([&] {
      oneChunkValues = countValues(table, kCity, kLimit, rows, ThreadPool::shared())
                           .value_or(std::vector<ValueCount>())
                           .size();
    });
  }
  if (values != distinctValues || values != oneChunkValues) state.SkipWithError("the counts disagree");
  const auto n = static_cast<double>(state.iterations());
  state.counters["values"] = static_cast<double>(values);
  state.counters["count_ms"] = 1e3 * count / n;
  state.counters["distinct_ms"] = 1e3 * distinct / n;
  state.counters["one_chunk_ms"] = 1e3 * oneChunk / n;
  state.counters["count_per_distinct"] = count / distinct;
  state.counters["speedup"] = oneChunk / count;
  state.counters["processors_used"] = processors / count;
}
BENCHMARK(BM_CountCity)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: every name field's bytes touched once, on one thread.
int64_t plainScan(const CSVTable& table, int64_t column) {
  FieldWalk walk(table);
  int64_t bytes = 0;
  for (int64_t row = 0; row < table.rowCount(); ++row) {
    const FieldBytes f = walk.field(row, column);
    if (f.bytes && f.count > 0) bytes += f.count + f.bytes[0];
  }
  return bytes;
}

void BM_CountName(benchmark::State& state) {
  const QueryTable& table = referenceTable();
  double count = 0;
  bool none = true;
  for (auto _ : state) {
    count += wallSeconds([&] { none = none && !countValues(table, kName, kLimit).has_value(); });
  }
  if (!none) state.SkipWithError("the name column gave a list");
  double scan = 0;
  int64_t scanned = 0;
  for (int i = 0; i < 3; ++i) scan += wallSeconds([&] { scanned += plainScan(table.snapshot.table, kName); });
  benchmark::DoNotOptimize(scanned);
  const double perCount = count / static_cast<double>(state.iterations());
  state.counters["count_us"] = 1e6 * perCount;
  state.counters["scan_ms"] = 1e3 * scan / 3;
  state.counters["count_per_scan"] = perCount / (scan / 3);
}
BENCHMARK(BM_CountName)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

const bool kSpin15 = bench::registerSpin15();

}  // namespace

BENCHMARK_MAIN();
