// The query engine on the reference file (bench_make_reference_csv writes it),
// each figure beside its reference measured in the same run, all cores:
// - BM_QueryAgainstView/k: k = 0 "where price > 50000 and city = 'Oslo'
//   sort by date desc limit 100", k = 1 "sort by name", against
//   ViewEngine::run with the same filters and sort; cold (no column data
//   yet, both scan) and warm (both handed the data and sorted columns a
//   first run made). x_cold, x_warm: query time over view time. peak_ratio:
//   the most heap the query held at once beyond what it was given, over the
//   view run's.
// - BM_SelectOnly: "select name, price" over the whole file against the
//   same over its first 1,000 rows (x_1k): no row list is made.
// - BM_PlainWords/n: n plain words read against a table of 1,000 columns,
//   "only show" of n names and a condition after n words that name no
//   column; x_half is the time over the same with n / 2 words.
//
// usage: bench_query_engine [benchmark flags] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "bench/heap_count.h"
#include "bench/timing.h"
#include "bench/random.h"
#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/query/query_engine.h"
#include "core/query/quick_parser.h"
#include "core/view/view_run.h"

namespace tsr {
namespace {

using bench::peakAdded;


using tsr::bench::wallSeconds;

QueryTable tableOf(const CSVTable& file) {
  QueryTable t;
  t.snapshot.table = file;
  t.snapshot.rowCount = t.snapshot.overlay.rowCount(file);
  t.snapshot.localeOrder = DateOrder::monthDay;
  t.snapshot.locale = icu::Locale("en_US");
  std::vector<std::string> names;
  for (int64_t c = 0; c < file.columnCount(); ++c) {
    t.columns.push_back(c);
    t.shown.push_back(c);
    names.push_back(t.snapshot.overlay.columnName(c, file));
    t.columnTypes.push_back(ColumnType::text);
    t.typeSettings.push_back(ColumnTypeSetting::automatic);
    t.alignSettings.push_back(ColumnAlignSetting::automatic);
    t.dateOrders.push_back(std::nullopt);
  }
  t.columnNames = std::move(names);
  return t;
}

const CSVTable& reference() {
  static const CSVTable table = [] {
    const auto path = bench::requireReferenceCsv();
    bench::warmPageCache(path);
    return blockOn(CSVFile::open(path)->index());
  }();
  return table;
}

// Columns of the reference: 1 name, 2 city, 3 price, 5 date.
std::vector<ViewStep> viewSteps(int64_t which) {
  if (which == 1) return {ViewStep::sort(1, true)};
  return {ViewStep::filter(Filter::condition(3, Comparison::greater, "50000")),
          ViewStep::filter(Filter::condition(2, Comparison::equal, "Oslo")), ViewStep::sort(5, false)};
}

const char* queryText(int64_t which) {
  return which == 1 ? "sort by name" : "where price > 50000 and city = 'Oslo' sort by date desc limit 100";
}

QueryEngine::Outcome runQuery(const std::string& text, const QueryTable& table) {
  const Task<QueryEngine::Outcome> running = QueryEngine::run(text, table, {});
  return blockOn(running);
}

ViewEngine::Result runView(const CSVTable& file, int64_t which, const ColumnDataMap& data,
                           const SortedColumnMap& sorted) {
  ViewEngine::Job job;
  job.table = file;
  job.steps = viewSteps(which);
  job.data = data;
  job.sorted = sorted;
  job.localeOrder = DateOrder::monthDay;
  job.locale = icu::Locale("en_US");
  const Task<ViewEngine::Result> running = ViewEngine::run(std::move(job));
  return blockOn(running);
}

void BM_QueryAgainstView(benchmark::State& state) {
  const CSVTable& file = reference();
  const int64_t which = state.range(0);
  const std::string text = queryText(which);
  double queryCold = 0, viewCold = 0, queryWarm = 0, viewWarm = 0;
  int64_t queryPeak = 0, viewPeak = 0, resultRows = 0;
  for (auto _ : state) {
    ViewEngine::Result view;
    QueryEngine::Outcome outcome;
    const QueryTable cold = tableOf(file);
    viewPeak = peakAdded([&] { viewCold += wallSeconds([&] { view = runView(file, which, {}, {}); }); });
    view = ViewEngine::Result();
    queryPeak = peakAdded([&] { queryCold += wallSeconds([&] { outcome = runQuery(text, cold); }); });
    if (const auto* error = std::get_if<QueryError>(&outcome)) {
      state.SkipWithError(error->message().c_str());
      return;
    }
    resultRows = std::get<QueryResult>(outcome).table.rowCount();
    // Warm: both start from what a first view run computed.
    const ViewEngine::Result first = runView(file, which, {}, {});
    QueryTable warm = cold;
    warm.snapshot.data = first.data;
    warm.snapshot.sorted = first.sorted;
    // Neither timing frees the other's earlier result.
    view = ViewEngine::Result();
    outcome = QueryError("", {});
    viewWarm += wallSeconds([&] { view = runView(file, which, first.data, first.sorted); });
    queryWarm += wallSeconds([&] { outcome = runQuery(text, warm); });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(file.rowCount());
  state.counters["result_rows"] = static_cast<double>(resultRows);
  state.counters["query_cold_ms"] = 1e3 * queryCold / n;
  state.counters["view_cold_ms"] = 1e3 * viewCold / n;
  state.counters["x_cold"] = queryCold / viewCold;
  state.counters["query_warm_ms"] = 1e3 * queryWarm / n;
  state.counters["view_warm_ms"] = 1e3 * viewWarm / n;
  state.counters["x_warm"] = queryWarm / viewWarm;
  state.counters["query_peak_MiB"] = static_cast<double>(queryPeak) / (1 << 20);
  state.counters["view_peak_MiB"] = static_cast<double>(viewPeak) / (1 << 20);
  state.counters["peak_ratio"] = static_cast<double>(queryPeak) / static_cast<double>(std::max<int64_t>(viewPeak, 1));
}
BENCHMARK(BM_QueryAgainstView)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectOnly(benchmark::State& state) {
  const CSVTable& file = reference();
  // The first 1,000 records as a file of their own.
  const std::filesystem::path folder = bench::scratchFolder("query-engine");
  const std::filesystem::path small = folder / "small.csv";
  {
    std::ifstream in(bench::referenceCsv());
    std::ofstream out(small);
    std::string line;
    // Records with a line break take two lines; a few more lines do no harm.
    for (int i = 0; i < 1001 && std::getline(in, line); ++i) out << line << '\n';
  }
  const CSVTable smallFile = blockOn(CSVFile::open(small)->index());
  const QueryTable whole = tableOf(file), first = tableOf(smallFile);
  const std::string text = "select name, price";
  double big = 0, little = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    for (int k = 0; k < 20; ++k) {
      little += wallSeconds([&] { benchmark::DoNotOptimize(runQuery(text, first)); });
      peak = std::max(peak, peakAdded([&] { big += wallSeconds([&] { benchmark::DoNotOptimize(runQuery(text, whole)); }); }));
    }
  }
  std::filesystem::remove_all(folder);
  const auto n = 20.0 * static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(file.rowCount());
  state.counters["whole_ms"] = 1e3 * big / n;
  state.counters["first_1k_ms"] = 1e3 * little / n;
  state.counters["x_1k"] = big / little;
  state.counters["peak_KiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_SelectOnly)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

QueryTable wideTable() {
  QueryTable t;
  std::vector<std::string> names;
  for (int c = 0; c < 1000; ++c) {
    names.push_back("col " + std::to_string(c));
    t.columns.push_back(c);
    t.shown.push_back(c);
    t.columnTypes.push_back(ColumnType::text);
  }
  t.columnNames = std::move(names);
  return t;
}

std::string showWords(int64_t count) {
  std::string text = "only show";
  // Names of two words each.
  for (int64_t k = 0; k < count / 2; ++k) text += " col " + std::to_string(k % 1000);
  return text;
}

std::string strayWords(int64_t count) {
  bench::Random random;
  std::string text;
  for (int64_t k = 0; k < count; ++k) {
    text += k ? " " : "";
    for (int letter = 0, n = 3 + static_cast<int>(random.below(5)); letter < n; ++letter) {
      text += static_cast<char>('a' + random.below(26));
    }
    // Condition words along the way, none after a column's name.
    if (k % 50 == 49) text += " contains";
  }
  return text + " = 5";
}

void BM_PlainWords(benchmark::State& state) {
  const QueryTable table = wideTable();
  const int64_t count = bench::scaled(state.range(0));
  const std::string show = showWords(count), showHalf = showWords(count / 2);
  const std::string stray = strayWords(count), strayHalf = strayWords(count / 2);
  double full = 0, half = 0, strayFull = 0, strayHalfTime = 0;
  for (auto _ : state) {
    full += wallSeconds([&] { benchmark::DoNotOptimize(QuickParser::query(show, table)); });
    half += wallSeconds([&] { benchmark::DoNotOptimize(QuickParser::query(showHalf, table)); });
    strayFull += wallSeconds([&] { benchmark::DoNotOptimize(QuickParser::query(stray, table)); });
    strayHalfTime += wallSeconds([&] { benchmark::DoNotOptimize(QuickParser::query(strayHalf, table)); });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["words"] = static_cast<double>(count);
  state.counters["show_ms"] = 1e3 * full / n;
  state.counters["show_x_half"] = full / half;
  state.counters["stray_ms"] = 1e3 * strayFull / n;
  state.counters["stray_x_half"] = strayFull / strayHalfTime;
}
BENCHMARK(BM_PlainWords)->Arg(10000)->Arg(20000)->Arg(40000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
