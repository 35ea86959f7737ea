// Cell classification speed: ns per cell for numbers, dates and text words,
// with the heap allocations made per cell (expected 0 on these paths); and
// the type scan of one column of a 10-million-row table in memory, on one
// core (one chunk) and on all usable cores.
//
// usage: bench_cell_class [benchmark flags]

#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/random.h"
#include "bench/heap_count.h"
#include "bench/reference_file.h"
#include "core/csv/cell_class.h"
#include "core/csv/column_scan.h"
#include "core/csv/csv_file.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"

namespace {

using tsr::bench::gAllocations;

// Cells packed into one buffer, as they stand in a mapped file.
struct Cells {
  std::string bytes;
  // Each pair is a cell's offset and length in bytes. Offsets are kept instead of pointers because
  // bytes may reallocate while cells are still being added.
  std::vector<std::pair<int64_t, int64_t>> spans;
  void add(const std::string& cell) {
    // The span has to be taken before the append, while bytes.size() is still the new cell's
    // start: "yes" added after "USD" gives {3, 3}.
    spans.emplace_back(static_cast<int64_t>(bytes.size()), static_cast<int64_t>(cell.size()));
    bytes += cell;
  }
};

using tsr::bench::Random;

constexpr int kCells = 1 << 16;

Cells numbers() {
  Cells cells;
  Random r;
  char buffer[64];
  for (int i = 0; i < kCells; ++i) {
    switch (r.below(5)) {
      case 0: std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(r.below(1000000))); break;
      case 1: std::snprintf(buffer, sizeof buffer, "%d.%02d", static_cast<int>(r.below(100000)), static_cast<int>(r.below(100))); break;
      case 2: std::snprintf(buffer, sizeof buffer, "-%d.%d", static_cast<int>(r.below(1000)), static_cast<int>(r.below(10))); break;
      // The + 1 keeps the leading group between 1 and 999, and %03d pads the second one, so 7 and
      // 45 give "7,045" and never "7,45" or "0,045".
      case 3: std::snprintf(buffer, sizeof buffer, "%d,%03d.%02d", static_cast<int>(r.below(999) + 1), static_cast<int>(r.below(1000)), static_cast<int>(r.below(100))); break;
      default: std::snprintf(buffer, sizeof buffer, "$%d.%02d", static_cast<int>(r.below(10000)), static_cast<int>(r.below(100))); break;
    }
    cells.add(buffer);
  }
  return cells;
}

Cells dates() {
  Cells cells;
  Random r;
  char buffer[64];
  for (int i = 0; i < kCells; ++i) {
    const int year = 1990 + static_cast<int>(r.below(40));
    const int month = 1 + static_cast<int>(r.below(12));
    // Stopping at 28 makes each day valid in each month, February included, so no cell is a date
    // that does not exist.
    const int day = 1 + static_cast<int>(r.below(28));
    switch (r.below(3)) {
      case 0: std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day); break;
      case 1: std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, static_cast<int>(r.below(24)), static_cast<int>(r.below(60)), static_cast<int>(r.below(60))); break;
      // Day first: 25/03/2001 can only be read that way, while 03/04/2001 would also pass as month
      // first.
      default: std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", day, month, year); break;
    }
    cells.add(buffer);
  }
  return cells;
}

Cells text() {
  static const char* const kWords[] = {"shipped", "Berlin", "yes", "n/a", "USD", "no",
                                       "García", "warehouse", "note", "TRUE", "blue", "—"};
  Cells cells;
  Random r;
  for (int i = 0; i < kCells; ++i) cells.add(kWords[r.below(std::size(kWords))]);
  return cells;
}

// Builds one CellClass per span on each pass over the buffer. DoNotOptimize keeps the otherwise
// unused object from being dropped, and the counters are worked out after the loop so that they
// cost no measured time.
void classify(benchmark::State& state, const Cells& cells) {
  const auto* base = reinterpret_cast<const uint8_t*>(cells.bytes.data());
  // Warm the process-wide tables before counting allocations.
  benchmark::DoNotOptimize(tsr::CellClass(std::string_view("USD")));
  const int64_t before = gAllocations.load();
  for (auto _ : state) {
    for (const auto& [offset, length] : cells.spans) {
      tsr::CellClass c(base + offset, length, false);
      benchmark::DoNotOptimize(c);
    }
  }
  const double classified = static_cast<double>(state.iterations()) * cells.spans.size();
  // kIsRate divides the cells by the elapsed time and kInvert turns that into time per cell. For
  // example, 100 passes over 65,536 cells in 0.131072 s are 50 million cells a second, shown as
  // 20n.
  state.counters["ns_per_cell"] = benchmark::Counter(
      classified, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.counters["allocs_per_cell"] = static_cast<double>(gAllocations.load() - before) / classified;
  state.SetItemsProcessed(static_cast<int64_t>(classified));
}

void BM_ClassifyNumbers(benchmark::State& state) {
  // Static, because the library may call this function several times while it looks for an
  // iteration count; the cells are generated once, outside the timed loop.
  static const Cells cells = numbers();
  classify(state, cells);
}
void BM_ClassifyDates(benchmark::State& state) {
  static const Cells cells = dates();
  classify(state, cells);
}
void BM_ClassifyText(benchmark::State& state) {
  static const Cells cells = text();
  classify(state, cells);
}

// Reference in the same run: the library's conversion of the same number cells
// (the "$" skipped), which checks no grammar and sets no widths.
void BM_FromCharsNumbers(benchmark::State& state) {
  static const Cells cells = numbers();
  const char* base = cells.bytes.data();
  for (auto _ : state) {
    for (const auto& [offset, length] : cells.spans) {
      const char* first = base + offset;
      // std::from_chars takes a leading minus but no currency sign, so without this skip the "$"
      // cells would fail at their first character and cost next to nothing.
      if (*first == '$') ++first;
      double value = 0;
      std::from_chars(first, base + offset + length, value);
      benchmark::DoNotOptimize(value);
    }
  }
  const double converted = static_cast<double>(state.iterations()) * cells.spans.size();
  state.counters["ns_per_cell"] = benchmark::Counter(
      converted, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// id, price, date: 10 million rows, about 330 MB, opened and indexed in memory.
struct BigTable {
  int64_t rows = tsr::bench::scaled(10'000'000);
  tsr::CSVTable table;

  BigTable() {
    Random r;
    std::vector<uint8_t> text;
    // A row with a seven-digit id takes at most 28 bytes: 7 for the id, 8 for the price, 10 for
    // the date, two commas and the line break. With 34 reserved per row the vector does not regrow
    // and copy itself while filling.
    text.reserve(static_cast<size_t>(rows) * 34);
    char buffer[80];
    for (int64_t i = 0; i < rows; ++i) {
      const int n = std::snprintf(buffer, sizeof buffer, "%lld,%d.%02d,%04d-%02d-%02d\n",
                                  static_cast<long long>(i), static_cast<int>(r.below(100000)),
                                  static_cast<int>(r.below(100)), 1990 + static_cast<int>(r.below(40)),
                                  1 + static_cast<int>(r.below(12)), 1 + static_cast<int>(r.below(28)));
      // snprintf returns the length without the terminating zero, so buffer + n leaves that byte
      // out of the table's text.
      text.insert(text.end(), buffer, buffer + n);
    }
    table = tsr::blockOn(tsr::CSVFile::open(std::move(text))->index()).withLayout(0, false);
  }
};

const BigTable& bigTable() {
  // Built at the first call, so a run filtered to the cell benchmarks does not pay for the big
  // table, and the four scan variants share one.
  static const BigTable table;
  return table;
}

// Argument 0: the column (1 price, 2 date); argument 1: chunks, 0 for all cores.
void BM_TypeScan10M(benchmark::State& state) {
  const BigTable& table = bigTable();
  const int64_t column = state.range(0);
  // Four chunks per usable core when the argument is 0: 8 cores give 32 chunks.
  const int64_t chunks = state.range(1) ? state.range(1) : 4 * tsr::usableProcessorCount();
  for (auto _ : state) {
    auto tally = tsr::tallyColumn(table.table, column, chunks);
    benchmark::DoNotOptimize(tally);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  // A single chunk cannot be split between cores, so that variant reports 1 whatever the machine
  // has.
  state.counters["cores"] = state.range(1) == 1 ? 1 : tsr::usableProcessorCount();
  // One scan reads one column, so the number of rows is also the number of cells.
  state.counters["ns_per_cell"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * table.rows,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Wall time is used because the chunks may run on other threads, whose work the calling thread's
// CPU time would miss.
BENCHMARK(BM_TypeScan10M)->Args({1, 1})->Args({1, 0})->Args({2, 1})->Args({2, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_FromCharsNumbers);
BENCHMARK(BM_ClassifyNumbers);
BENCHMARK(BM_ClassifyDates);
BENCHMARK(BM_ClassifyText);

}  // namespace


BENCHMARK_MAIN();
