// The query engine's filter and sort on the reference file
// (bench_make_reference_csv writes it: about ten million rows of id, name,
// city, price, quantity, date, active, comment), all cores, each beside its
// reference measured in the same run. Column data and sorted columns are at
// hand, as a query finds them after the document's view has used the
// columns; only the step itself is timed.
// - a keyed filter (price > 50000) and a text filter (city = one city)
//   against ViewEngine::run of the same filter step;
// - id in (10,000 numbers) against id = N, and city in (1,000 texts)
//   against city = one text;
// - two sort keys (city, price desc) against std::stable_sort of the
//   (rank, rank, row) triples; one key over rows in file order (every row,
//   and the rows an active filter keeps) against ViewEngine::rows;
// - three keys (city, active desc, price desc) with a limit of 100 over the
//   rows of price > 50000 shuffled, against the full sort then the cut, with
//   no sorted column at hand (as a query meets the columns) and with them,
//   beside the CPUs a 15-thread spin loop gets;
// - the heap a step takes beyond the column data, per row.
//
// usage: bench_query_ops [--benchmark_...] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "bench/random.h"
#include "bench/timing.h"
#include "bench/heap_count.h"
#include "bench/reference_file.h"
#include "bench/spin_loop.h"
#include "core/csv/csv_file.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/query/query_filter.h"
#include "core/query/query_sort.h"
#include "core/query/query_where.h"
#include "core/view/key_sort.h"
#include "core/view/text_order.h"
#include "core/view/view_run.h"


namespace {

using namespace tsr;
using QueryEngine::Test;

constexpr int64_t kId = 0, kCity = 2, kPrice = 3, kActive = 6;

const QuerySnapshot& snapshot() {
  static const QuerySnapshot made = [] {
    const auto path = bench::requireReferenceCsv();
    bench::warmPageCache(path);
    QuerySnapshot s;
    s.table = blockOn(CSVFile::open(path)->index());
    s.rowCount = s.overlay.rowCount(s.table);
    s.localeOrder = DateOrder::monthDay;
    s.locale = icu::Locale("en_US");
    for (const int64_t column : {kId, kCity, kPrice, kActive}) {
      s.data[column] = std::make_shared<const ColumnData>(blockOn(
          ViewEngine::columnData(s.table, s.overlay, column, std::nullopt, std::nullopt, s.localeOrder)));
    }
    const TextCollation collation(s.locale);
    s.sorted[kCity] =
        std::make_shared<const SortedColumn>(blockOn(ViewEngine::textOrder(s.table, s.overlay, kCity, collation)));
    s.sorted[kPrice] = std::make_shared<const SortedColumn>(ViewEngine::sortedColumn(*s.data[kPrice], s.rowCount));
    return s;
  }();
  return made;
}

using tsr::bench::wallSeconds;

template <class F>
int64_t peakBytes(F&& f) {
  return tsr::bench::peakAdded(f);
}

Test leaf(int64_t column, Comparison comparison, std::string value) {
  return Test::filter(Filter::condition(column, comparison, std::move(value)));
}

RowList filtered(const Test& test, RowList rows = nullptr) {
  const QuerySnapshot& s = snapshot();
  return blockOn(QueryEngine::filter(test, std::move(rows), s, TextCollation(s.locale)));
}

// The view engine's run of the one filter step, its column data at hand.
size_t viewRun(const Filter& filter) {
  const QuerySnapshot& s = snapshot();
  ViewEngine::Job job;
  job.table = s.table;
  job.steps = {ViewStep::filter(filter)};
  job.data[filter.column] = s.data.at(filter.column);
  job.localeOrder = s.localeOrder;
  job.locale = s.locale;
  const ViewEngine::Result result = blockOn(ViewEngine::run(std::move(job)));
  return result.rows ? result.rows->size() : 0;
}

std::string cityOfRow(int64_t row) { return snapshot().table.cell(row, kCity, Overlay()); }

// Made before any clock starts: indexing the file and its columns is not
// what is measured.
void warm() { (void)snapshot(); }

// The times of one measurement, one per iteration: on a shared machine the
// median says more than the mean.
struct Times {
  std::vector<double> seconds;
  Times& operator+=(double s) {
    seconds.push_back(s);
    return *this;
  }
  double median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

void report(benchmark::State& state, const Times& step, const Times& reference, const char* name) {
  state.counters["rows"] = static_cast<double>(snapshot().rowCount);
  state.counters["step_ms"] = 1e3 * step.median();
  state.counters[std::string(name) + "_ms"] = 1e3 * reference.median();
  state.counters[std::string("per_") + name] = step.median() / reference.median();
}

// A keyed and a text filter against the view run of the same step.
void BM_FilterAgainstViewRun(benchmark::State& state) {
  warm();
  const Filter filter = state.range(0) == 0 ? Filter::condition(kPrice, Comparison::greater, "50000")
                                            : Filter::condition(kCity, Comparison::equal, cityOfRow(0));
  Times step, reference;
  size_t kept = 0, runKept = 0;
  for (auto _ : state) {
    // Turn about, so that neither always runs on the other's leftovers.
    if (step.seconds.size() % 2) reference += wallSeconds([&] { runKept = viewRun(filter); });
    step += wallSeconds([&] { kept = filtered(Test::filter(filter))->size(); });
    if (step.seconds.size() % 2) reference += wallSeconds([&] { runKept = viewRun(filter); });
  }
  report(state, step, reference, "view_run");
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["same_rows"] = kept == runKept;
  state.counters["heap_per_row"] =
      static_cast<double>(peakBytes([&] { kept = filtered(Test::filter(filter))->size(); })) /
      static_cast<double>(snapshot().rowCount);
  state.SetLabel(state.range(0) == 0 ? "price > 50000" : "city = " + cityOfRow(0));
}
BENCHMARK(BM_FilterAgainstViewRun)->Arg(0)->Arg(1)->Iterations(31)->Unit(benchmark::kMillisecond)->UseRealTime();

// id in (10,000 numbers) against id = N.
void BM_InNumbers(benchmark::State& state) {
  warm();
  bench::Random random{7};
  const auto rowCount = static_cast<uint64_t>(snapshot().rowCount);
  std::vector<Test> members;
  for (int i = 0; i < 10000; ++i) members.push_back(leaf(kId, Comparison::equal, std::to_string(1 + random.below(rowCount))));
  const Test list = Test::any(std::move(members));
  const Test one = leaf(kId, Comparison::equal, std::to_string(1 + random.below(rowCount)));
  Times step, reference;
  size_t kept = 0;
  for (auto _ : state) {
    step += wallSeconds([&] { kept = filtered(list)->size(); });
    reference += wallSeconds([&] { benchmark::DoNotOptimize(filtered(one)->size()); });
  }
  report(state, step, reference, "one_equality");
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_InNumbers)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

// city in (1,000 texts) against city = one text: the file's cities in other
// letter cases among texts no cell holds.
void BM_InTexts(benchmark::State& state) {
  warm();
  bench::Random random{11};
  std::vector<Test> members;
  for (int i = 0; i < 1000; ++i) {
    std::string text = i % 250 == 0 ? cityOfRow(i) : "City " + std::to_string(random.below(1000000));
    if (i % 3 == 0) std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    members.push_back(leaf(kCity, Comparison::equal, text));
  }
  const Test list = Test::any(std::move(members));
  const Test one = leaf(kCity, Comparison::equal, cityOfRow(0));
  Times step, reference;
  size_t kept = 0;
  for (auto _ : state) {
    step += wallSeconds([&] { kept = filtered(list)->size(); });
    reference += wallSeconds([&] { benchmark::DoNotOptimize(filtered(one)->size()); });
  }
  report(state, step, reference, "one_equality");
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_InTexts)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

RowList sortRows(RowList rows, std::vector<QueryEngine::SortKey> keys) {
  QuerySnapshot working = snapshot();
  return blockOn(QueryEngine::sortRows(std::move(rows), std::move(keys), working, TextCollation(working.locale)));
}

// Two keys against std::stable_sort of (rank, rank, row) triples.
void BM_TwoKeys(benchmark::State& state) {
  warm();
  const QuerySnapshot& s = snapshot();
  const std::vector<QueryEngine::SortKey> keys = {{kCity, true}, {kPrice, false}};
  const std::vector<uint32_t> cityRanks = QueryEngine::ranks(*s.sorted.at(kCity), true, s.rowCount);
  const std::vector<uint32_t> priceRanks = QueryEngine::ranks(*s.sorted.at(kPrice), false, s.rowCount);
  Times step, reference;
  bool same = true;
  for (auto _ : state) {
    RowList sorted;
    step += wallSeconds([&] { sorted = sortRows(nullptr, keys); });
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> triples;
    triples.reserve(static_cast<size_t>(s.rowCount));
    for (uint32_t row = 0; row < s.rowCount; ++row) triples.emplace_back(cityRanks[row], priceRanks[row], row);
    reference += wallSeconds([&] { std::stable_sort(triples.begin(), triples.end()); });
    for (size_t i = 0; i < sorted->size() && same; ++i) same = (*sorted)[i] == std::get<2>(triples[i]);
  }
  report(state, step, reference, "stable_sort");
  state.counters["same_rows"] = same;
  state.counters["heap_per_row"] = static_cast<double>(peakBytes([&] { benchmark::DoNotOptimize(sortRows(nullptr, keys)->size()); })) /
                                   static_cast<double>(s.rowCount);
}
BENCHMARK(BM_TwoKeys)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One key over rows in file order against ViewEngine::rows of the same
// sorted column: every row (0), and the rows active = true keeps (1), where
// the reference builds its mask the way the view run does.
void BM_OneKeyFileOrder(benchmark::State& state) {
  warm();
  const QuerySnapshot& s = snapshot();
  const SortedColumn& column = *s.sorted.at(kPrice);
  RowList rows;
  if (state.range(0) == 1) rows = filtered(leaf(kActive, Comparison::equal, "true"));
  Times step, reference;
  bool same = true;
  for (auto _ : state) {
    RowList sorted;
    std::vector<uint32_t> plain;
    step += wallSeconds([&] { sorted = sortRows(rows, {{kPrice, true}}); });
    reference += wallSeconds([&] {
      if (!rows) {
        plain = ViewEngine::rows(column, true);
        return;
      }
      std::vector<bool> mask(static_cast<size_t>(s.rowCount), false);
      for (const uint32_t row : *rows) mask[row] = true;
      plain = ViewEngine::rows(column, true, &mask);
    });
    same = same && *sorted == plain;
  }
  report(state, step, reference, "view_rows");
  state.counters["same_rows"] = same;
  state.SetLabel(state.range(0) == 0 ? "every row" : "active = true");
}
BENCHMARK(BM_OneKeyFileOrder)->Arg(0)->Arg(1)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three keys of three types with a limit of 100 over rows not in file
// order, against the full sort of the same rows cut to 100: without sorted
// columns (0), the full sort then ordering the whole city column, and with
// the city and price orders at hand (1).
void BM_SeveralKeysLimit(benchmark::State& state) {
  warm();
  const std::vector<QueryEngine::SortKey> keys = {{kCity, true}, {kActive, false}, {kPrice, false}};
  constexpr int64_t kLimit = 100;
  std::vector<uint32_t> shuffled = *filtered(leaf(kPrice, Comparison::greater, "50000"));
  bench::Random random{13};
  for (size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[random.below(i)]);
  const RowList rows = std::make_shared<const std::vector<uint32_t>>(std::move(shuffled));
  QuerySnapshot working = snapshot();
  if (state.range(0) == 0) working.sorted.clear();
  const TextCollation collation(working.locale);
  Times step, reference;
  bool same = true;
  for (auto _ : state) {
    RowList first, full;
    step += wallSeconds([&] { first = *blockOn(QueryEngine::topRows(rows, keys, kLimit, working, collation)); });
    reference += wallSeconds([&] {
      QuerySnapshot sorting = working;
      full = QueryEngine::limit(blockOn(QueryEngine::sortRows(rows, keys, sorting, collation)), kLimit,
                                working.rowCount);
    });
    same = same && *first == *full;
  }
  report(state, step, reference, "full_sort");
  state.counters["spin_cpus"] = bench::spin15Cpus(bench::shortRun() ? 0.05 : 0.5);
  state.counters["listed"] = static_cast<double>(rows->size());
  state.counters["same_rows"] = same;
  state.SetLabel(state.range(0) == 0 ? "no sorted column" : "sorted columns at hand");
}
BENCHMARK(BM_SeveralKeysLimit)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
