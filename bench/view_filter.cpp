// Filters, distinct values and sums of the view engine on the reference file
// (bench_make_reference_csv writes it), each beside its reference measured
// in the same run. "one core" is the engine on a pool of one thread (the
// calling thread does every chunk); "all cores" its shared pool. Run the
// program under `taskset -c 0` too: the engine then sees one processor.
// - price > 50000 against a plain loop over the keys;
// - contains: an ASCII word on the comment, "zür" on the city, against a
//   naive filter (CSVTable::cell, ICU case folding, indexOf), and the first
//   job on the column, which also scans its column data;
// Column data is at hand (as a document holds it after its first job) unless
// said otherwise.
// - distinct values of the city, and of the id (all distinct, limit 1000)
//   against a one-core unordered_map count, with the peak heap of each;
// - the sum of the prices against a one-core Neumaier loop.
//
// usage: bench_view_filter [--benchmark_...] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <map>
#include <unordered_map>

#include <unicode/unistr.h>

#include "bench/reference_file.h"
#include "bench/heap_count.h"
#include "core/csv/csv_file.h"
#include "core/csv/field_walk.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/view/distinct_values.h"
#include "core/view/selection_sum.h"
#include "core/view/view_run.h"


namespace {

using namespace tsr;
using Clock = std::chrono::steady_clock;

constexpr int64_t kId = 0, kCity = 2, kPrice = 3, kComment = 7;

const CSVTable& referenceTable() {
  static const CSVTable table = [] {
    const auto path = bench::requireReferenceCsv();
    bench::warmPageCache(path);
    return blockOn(CSVFile::open(path)->index());
  }();
  return table;
}

// A column's data as the document holds it after its first view job.
std::shared_ptr<const ColumnData> dataOf(int64_t column) {
  static std::map<int64_t, std::shared_ptr<const ColumnData>> made;
  auto& data = made[column];
  if (!data) {
    data = std::make_shared<const ColumnData>(blockOn(ViewEngine::columnData(
        referenceTable(), Overlay(), column, std::nullopt, std::nullopt, DateOrder::monthDay)));
  }
  return data;
}

std::shared_ptr<const ColumnData> priceData() { return dataOf(kPrice); }

// Processor time of every thread of the process so far.
double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Processors the timed work had on average, summed over the benchmark: on a
// busy machine a speedup cannot pass it.
double processorSeconds = 0;

template <class F>
double seconds(F&& f) {
  const double processorStart = processSeconds();
  const auto start = Clock::now();
  f();
  processorSeconds += processSeconds() - processorStart;
  return std::chrono::duration<double>(Clock::now() - start).count();
}


// The peak heap growth while f runs, in bytes.
template <class F>
int64_t peakBytes(F&& f) {
  return tsr::bench::peakAdded(f);
}

ViewEngine::Job filterJob(const Filter& filter, bool withData) {
  ViewEngine::Job job;
  job.table = referenceTable();
  job.steps = {ViewStep::filter(filter)};
  if (withData) job.data[filter.column] = dataOf(filter.column);
  job.localeOrder = DateOrder::monthDay;
  job.locale = icu::Locale("en_US");
  return job;
}

// The run alone: the job is made before the clock starts and the result is
// let go after it stops.
double timedRun(const Filter& filter, Executor& executor, bool withData, size_t& kept) {
  ViewEngine::Job job = filterJob(filter, withData);
  ViewEngine::Result result;
  const double s = seconds([&] { result = blockOn(ViewEngine::run(std::move(job), executor)); });
  kept = result.rows ? result.rows->size() : 0;
  return s;
}

void BM_FilterPriceAbove(benchmark::State& state) {
  const CSVTable& table = referenceTable();
  const ColumnData& data = *priceData();
  const Filter filter = Filter::condition(kPrice, Comparison::greater, "50000");
  ThreadPool one(1);
  double oneCore = 0, allCores = 0, plain = 0, processors = 0;
  size_t kept = 0, plainKept = 0;
  for (auto _ : state) {
    oneCore += timedRun(filter, one, true, kept);
    const double before = processorSeconds;
    allCores += timedRun(filter, ThreadPool::shared(), true, kept);
    processors += processorSeconds - before;
    plain += seconds([&] {
      std::vector<uint32_t> rows;
      for (size_t i = 0; i < data.keys.size(); ++i) {
        if (data.keys[i] > 50000) rows.push_back(static_cast<uint32_t>(i));
      }
      plainKept = rows.size();
      benchmark::DoNotOptimize(rows.data());
    });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(table.rowCount());
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["same_as_plain"] = kept == plainKept;
  state.counters["one_core_ms"] = 1e3 * oneCore / n;
  state.counters["all_cores_ms"] = 1e3 * allCores / n;
  state.counters["processors_used"] = processors / allCores;
  state.counters["plain_loop_ms"] = 1e3 * plain / n;
  state.counters["one_core_per_plain"] = oneCore / plain;
  state.counters["speedup"] = oneCore / allCores;
  state.counters["width"] = static_cast<double>(ViewEngine::parallelWidth());
}
BENCHMARK(BM_FilterPriceAbove)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Column 7 the comment with an ASCII word, column 2 the city with "zür".
void BM_FilterContains(benchmark::State& state) {
  const CSVTable& table = referenceTable();
  const int64_t column = state.range(0);
  const std::string needle = column == kComment ? "fragile" : "z\xC3\xBCr";
  const Filter filter = Filter::condition(column, Comparison::contains, needle);
  ThreadPool one(1);
  double oneCore = 0, allCores = 0, naive = 0, processors = 0, firstRun = 0;
  size_t kept = 0, naiveKept = 0;
  for (auto _ : state) {
    // The first job on a column also scans its column data.
    firstRun += timedRun(filter, ThreadPool::shared(), false, kept);
    oneCore += timedRun(filter, one, true, kept);
    const double before = processorSeconds;
    allCores += timedRun(filter, ThreadPool::shared(), true, kept);
    processors += processorSeconds - before;
    naive += seconds([&] {
      icu::UnicodeString folded = icu::UnicodeString::fromUTF8(needle);
      folded.foldCase();
      size_t found = 0;
      for (int64_t row = 0; row < table.rowCount(); ++row) {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(table.cell(row, column));
        if (text.foldCase().indexOf(folded) >= 0) ++found;
      }
      naiveKept = found;
    });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["naive_kept"] = static_cast<double>(naiveKept);
  state.counters["one_core_ms"] = 1e3 * oneCore / n;
  state.counters["all_cores_ms"] = 1e3 * allCores / n;
  state.counters["processors_used"] = processors / allCores;
  state.counters["naive_ms"] = 1e3 * naive / n;
  state.counters["first_run_all_cores_ms"] = 1e3 * firstRun / n;
  state.counters["naive_per_one_core"] = naive / oneCore;
  state.counters["speedup"] = oneCore / allCores;
  state.counters["width"] = static_cast<double>(ViewEngine::parallelWidth());
}
BENCHMARK(BM_FilterContains)->Arg(kComment)->Arg(kCity)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DistinctCity(benchmark::State& state) {
  const CSVTable& table = referenceTable();
  ThreadPool one(1);
  double oneCore = 0, allCores = 0, processors = 0;
  size_t values = 0;
  for (auto _ : state) {
    oneCore += seconds([&] { values = blockOn(ViewEngine::distinctValues(table, Overlay(), kCity, 1000, one)).size(); });
    const double before = processorSeconds;
    allCores += seconds([&] { values = blockOn(ViewEngine::distinctValues(table, Overlay(), kCity, 1000)).size(); });
    processors += processorSeconds - before;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["values"] = static_cast<double>(values);
  state.counters["one_core_ms"] = 1e3 * oneCore / n;
  state.counters["all_cores_ms"] = 1e3 * allCores / n;
  state.counters["processors_used"] = processors / allCores;
  state.counters["speedup"] = oneCore / allCores;
}
BENCHMARK(BM_DistinctCity)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: every id's field counted in one map on one core.
std::unordered_map<std::string, int64_t> countIds(const CSVTable& table) {
  std::unordered_map<std::string, int64_t> counts;
  FieldWalk walk(table);
  for (int64_t row = 0; row < table.rowCount(); ++row) {
    const FieldBytes f = walk.field(row, kId);
    ++counts[std::string(reinterpret_cast<const char*>(f.bytes), f.bytes ? static_cast<size_t>(f.count) : 0)];
  }
  return counts;
}

void BM_DistinctId(benchmark::State& state) {
  const CSVTable& table = referenceTable();
  double allCores = 0, reference = 0, processors = 0;
  int64_t enginePeak = 0, referencePeak = 0;
  size_t values = 0, counted = 0;
  for (auto _ : state) {
    const double before = processorSeconds;
    allCores += seconds([&] { values = blockOn(ViewEngine::distinctValues(table, Overlay(), kId, 1000)).size(); });
    processors += processorSeconds - before;
    reference += seconds([&] { counted = countIds(table).size(); });
  }
  // The heap is counted apart from the timings: counting costs time.
  enginePeak = peakBytes([&] { benchmark::DoNotOptimize(blockOn(ViewEngine::distinctValues(table, Overlay(), kId, 1000))); });
  referencePeak = peakBytes([&] { benchmark::DoNotOptimize(countIds(table)); });
  const auto n = static_cast<double>(state.iterations());
  state.counters["values"] = static_cast<double>(values);
  state.counters["distinct"] = static_cast<double>(counted);
  state.counters["all_cores_ms"] = 1e3 * allCores / n;
  state.counters["processors_used"] = processors / allCores;
  state.counters["map_count_ms"] = 1e3 * reference / n;
  state.counters["all_cores_per_map_count"] = allCores / reference;
  state.counters["peak_MB"] = static_cast<double>(enginePeak) / 1e6;
  state.counters["map_peak_MB"] = static_cast<double>(referencePeak) / 1e6;
  state.counters["peak_per_map_peak"] = static_cast<double>(enginePeak) / static_cast<double>(referencePeak);
}
BENCHMARK(BM_DistinctId)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SumPrices(benchmark::State& state) {
  const ColumnData& data = *priceData();
  const auto rows = static_cast<int64_t>(data.keys.size());
  ColumnDataMap map;
  map[kPrice] = priceData();
  double allCores = 0, loop = 0, engineSum = 0, loopSum = 0, processors = 0;
  for (auto _ : state) {
    const double before = processorSeconds;
    allCores += seconds([&] {
      const ViewEngine::Sum s = blockOn(ViewEngine::sum(referenceTable(), Overlay(), std::nullopt, {0, rows},
                                                        {kPrice}, map));
      engineSum = s.total + s.compensation;
    });
    processors += processorSeconds - before;
    loop += seconds([&] {
      double total = 0, compensation = 0;
      for (double x : data.keys) {
        if (!std::isfinite(x)) continue;
        const double t = total + x;
        compensation += std::abs(total) >= std::abs(x) ? (total - t) + x : (x - t) + total;
        total = t;
      }
      loopSum = total + compensation;
    });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["sum"] = engineSum;
  state.counters["loop_sum"] = loopSum;
  state.counters["all_cores_ms"] = 1e3 * allCores / n;
  state.counters["processors_used"] = processors / allCores;
  state.counters["neumaier_loop_ms"] = 1e3 * loop / n;
  state.counters["loop_per_all_cores"] = loop / allCores;
}
BENCHMARK(BM_SumPrices)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
