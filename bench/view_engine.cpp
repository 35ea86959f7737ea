// The view engine's column scan on the reference file (bench_make_reference_csv
// writes it), each figure beside its reference measured in the same run:
// - column data of the price and date columns on all cores against one core,
//   and one core against the type tally of the same column;
// - heap allocations of a scan (operator new is counted) and bytes per row;
// - the raw field walk over the whole record (the last column) in GB/s per core;
// - the text order of the name and comment columns through the table (cell
//   walks, parts, order) on all cores and one, against std::sort of the
//   rows by the locale's comparison of their decoded texts;
// - the type survey of every column: one pass over each record against one
//   scan per column, and on a table of 6 rows and 40,000 columns against
//   indexing the same text.
//
// usage: bench_view_engine [--benchmark_...] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bench/random.h"
#include "bench/timing.h"
#include "bench/heap_count.h"
#include "bench/reference_file.h"
#include "core/csv/column_scan.h"
#include "core/csv/csv_file.h"
#include "core/csv/field_walk.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/view/text_collation.h"
#include "core/view/text_order.h"
#include "core/view/text_part.h"
#include "core/view/view_engine.h"

using tsr::bench::gAllocations;

namespace {

using namespace tsr;

const CSVTable* referenceTable(benchmark::State&) {
  static const CSVTable table = [] {
    const auto path = bench::requireReferenceCsv();
    bench::warmPageCache(path);
    return blockOn(CSVFile::open(path)->index());
  }();
  return &table;
}

// Processor time of every thread of the process so far.
double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

using tsr::bench::wallSeconds;

ColumnData columnData(const CSVTable& table, int64_t column, Executor& executor) {
  return blockOn(ViewEngine::columnData(table, Overlay(), column, std::nullopt, std::nullopt,
                                        DateOrder::monthDay, executor));
}

// Column 3 is the price, column 5 the date.
void BM_ColumnData(benchmark::State& state) {
  const CSVTable* table = referenceTable(state);
  if (!table) return;
  const int64_t column = state.range(0);
  ThreadPool one(1);
  double oneCore = 0, allCores = 0, tallied = 0, processor = 0;
  int64_t allocated = 0;
  ColumnData data;
  for (auto _ : state) {
    oneCore += wallSeconds([&] { data = columnData(*table, column, one); });
    const int64_t before = gAllocations.load();
    const double processorBefore = processSeconds();
    allCores += wallSeconds([&] { data = columnData(*table, column, ThreadPool::shared()); });
    processor += processSeconds() - processorBefore;
    allocated += gAllocations.load() - before;
    tallied += wallSeconds([&] {
      TypeTally t;
      int64_t scanned = 0;
      tally(*table, column, 0, table->rowCount(), t, scanned);
      benchmark::DoNotOptimize(t);
    });
  }
  const auto n = static_cast<double>(state.iterations());
  const auto rows = static_cast<double>(table->rowCount());
  state.counters["rows"] = rows;
  state.counters["one_core_ms"] = 1e3 * oneCore / n;
  state.counters["all_cores_ms"] = 1e3 * allCores / n;
  state.counters["tally_ms"] = 1e3 * tallied / n;
  state.counters["speedup"] = oneCore / allCores;
  // Processors the all-cores scan was given on average: on a busy machine
  // the speedup cannot pass it.
  state.counters["processors_used"] = processor / allCores;
  state.counters["one_core_per_tally"] = oneCore / tallied;
  state.counters["allocations"] = static_cast<double>(allocated) / n;
  state.counters["result_bytes_per_row"] =
      static_cast<double>(data.keys.size() * sizeof(double) + data.decimals.size()) / rows;
  state.counters["width"] = static_cast<double>(ViewEngine::parallelWidth());
  state.SetLabel(std::string(rawValue(data.info.type)));
}
BENCHMARK(BM_ColumnData)->Arg(3)->Arg(5)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Column 1 is the name, column 7 the comment (2 % of them hold a line break:
// the mixed order).
void BM_TextOrderOfTable(benchmark::State& state) {
  const CSVTable* table = referenceTable(state);
  if (!table) return;
  const int64_t column = state.range(0);
  const TextCollation collation{icu::Locale("en_US")};
  ThreadPool one(1);
  double oneCore = 0, allCores = 0, partsAllCores = 0, reference = 0;
  for (auto _ : state) {
    SortedColumn sorted;
    oneCore += wallSeconds([&] { sorted = blockOn(ViewEngine::textOrder(*table, Overlay(), column, collation, one)); });
    allCores += wallSeconds([&] { sorted = blockOn(ViewEngine::textOrder(*table, Overlay(), column, collation)); });
    benchmark::DoNotOptimize(sorted.order.data());
    // The cell walks and parts alone, on all cores.
    partsAllCores += wallSeconds([&] {
      const Overlay::ColumnLookup lookup = Overlay().columnLookup(column);
      auto parts = ViewEngine::mapChunks(ViewEngine::chunks(table->rowCount()), [&](const ViewEngine::Chunk& chunk) {
        return ViewEngine::textPart(*table, lookup, chunk, collation);
      });
      benchmark::DoNotOptimize(parts.data());
    });
    // The reference decodes each text once, outside its timing, and sorts
    // with the same comparison the order falls back on.
    std::vector<std::string> texts(static_cast<size_t>(table->rowCount()));
    for (int64_t row = 0; row < table->rowCount(); ++row) texts[static_cast<size_t>(row)] = table->cell(row, column);
    std::vector<uint32_t> rows(texts.size());
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint32_t>(i);
    reference += wallSeconds([&] {
      std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
        return collation.compare(texts[a], texts[b]) < 0;
      });
    });
    benchmark::DoNotOptimize(rows.data());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(table->rowCount());
  state.counters["one_core_ms"] = 1e3 * oneCore / n;
  state.counters["all_cores_ms"] = 1e3 * allCores / n;
  state.counters["parts_all_cores_ms"] = 1e3 * partsAllCores / n;
  state.counters["std_sort_ms"] = 1e3 * reference / n;
  state.counters["all_cores_vs_std_sort"] = reference / allCores;
  state.counters["one_core_vs_std_sort"] = reference / oneCore;
  state.counters["width"] = static_cast<double>(ViewEngine::parallelWidth());
}
BENCHMARK(BM_TextOrderOfTable)->Arg(1)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The field walk over the last column reads every byte of every record.
void BM_VisitFields(benchmark::State& state) {
  const CSVTable* table = referenceTable(state);
  if (!table) return;
  for (auto _ : state) {
    int64_t total = 0;
    visitFields(*table, 7, 0, table->rowCount(), [&](int64_t, const uint8_t*, int64_t count) {
      total += count;
      return true;
    });
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(table->source()->text().size()));
}
BENCHMARK(BM_VisitFields)->Iterations(3)->Unit(benchmark::kMillisecond);

// The reference for the field walk: counting the line feeds of the same
// bytes with memchr, as wc -l does.
void BM_CountLines(benchmark::State& state) {
  const CSVTable* table = referenceTable(state);
  if (!table) return;
  const auto text = table->source()->text();
  for (auto _ : state) {
    int64_t lines = 0;
    const uint8_t* p = text.data();
    const uint8_t* end = p + text.size();
    while (const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++lines;
      p = static_cast<const uint8_t*>(hit) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CountLines)->Iterations(3)->Unit(benchmark::kMillisecond);

// The type survey of every column: one pass over each record against the
// scan of one column after another (the road before), both on all cores.
void BM_TypesOfEveryColumn(benchmark::State& state) {
  const CSVTable* table = referenceTable(state);
  if (!table) return;
  double onePass = 0, perColumn = 0;
  for (auto _ : state) {
    onePass += wallSeconds([&] { benchmark::DoNotOptimize(tallyColumns(*table, table->columnCount())); });
    perColumn += wallSeconds([&] {
      for (int64_t c = 0; c < table->columnCount(); ++c) benchmark::DoNotOptimize(tallyColumn(*table, c));
    });
  }
  state.counters["one_pass_ms"] = 1e3 * onePass / static_cast<double>(state.iterations());
  state.counters["per_column_ms"] = 1e3 * perColumn / static_cast<double>(state.iterations());
  state.counters["per_column_per_one_pass"] = perColumn / onePass;
}
BENCHMARK(BM_TypesOfEveryColumn)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// 6 rows of 40,000 columns: every type, against indexing the same text.
void BM_TypesOfAWideTable(benchmark::State& state) {
  bench::Random random;
  std::string text;
  for (int r = 0; r < 6; ++r) {
    for (int64_t c = 0; c < bench::scaled(40000); ++c) {
      if (c) text += ',';
      text += c % 3 ? std::to_string(random.below(1000)) : "w" + std::to_string(c);
    }
    text += '\n';
  }
  const auto file = CSVFile::open(std::vector<uint8_t>(text.begin(), text.end()));
  double indexing = 0, typing = 0;
  for (auto _ : state) {
    CSVTable table;
    indexing += wallSeconds([&] { table = blockOn(file->index()); });
    typing += wallSeconds([&] { benchmark::DoNotOptimize(tallyColumns(table, table.columnCount())); });
  }
  state.counters["index_ms"] = 1e3 * indexing / static_cast<double>(state.iterations());
  state.counters["types_ms"] = 1e3 * typing / static_cast<double>(state.iterations());
  state.counters["types_per_index"] = typing / indexing;
}
BENCHMARK(BM_TypesOfAWideTable)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
