// Wide rows: every cell of a few rows of 20,000 columns, and of 5,000 rows
// of 1,000 columns, read as the row printers read them (ShownCells), and a
// fill of 1,000 columns x 1,000 rows through the overlay, which reads each
// old value. Beside them, in the same run: the dump's one split of each
// record (the reference a row of n cells is held to), and the way the cells
// were read before, each alone from its record's start (timed on at most
// 100 rows and scaled to all, since it grows with the square of the width).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/drafts/shown_cells.h"
#include "core/foundation/task.h"

namespace tsr {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// rows x columns of short cells, every seventh quoted with a delimiter inside.
CSVTable wideTable(int64_t rows, int64_t columns) {
  std::string text;
  for (int64_t c = 0; c < columns; ++c) text += (c ? ",h" : "h") + std::to_string(c);
  text += '\n';
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      if (c) text += ',';
      text += c % 7 == 0 ? "\"q," + std::to_string(c) + "\"" : std::to_string(r * columns + c);
    }
    text += '\n';
  }
  return blockOn(CSVFile::open(std::vector<uint8_t>(text.begin(), text.end()))->index()).withLayout(0, true);
}

// The dump's reading: each record's fields decoded in one split.
double dumpMs(const CSVTable& table) {
  const auto start = Clock::now();
  const auto text = table.source()->text();
  for (int64_t i = 0; i < table.recordCount(); ++i) {
    benchmark::DoNotOptimize(
        CSVTable::recordFields(text, i, *table.starts(), table.lastTerminated(), table.dialect()));
  }
  return msSince(start);
}

// Each cell read alone, on at most 100 rows, scaled to every row.
double perCellMs(const CSVTable& table, const Overlay& overlay) {
  // Seconds on one row of 20,000 columns: a short run leaves it out.
  if (bench::shortRun()) return 0;
  const int64_t rows = overlay.rowCount(table);
  const int64_t sample = std::min<int64_t>(rows, 100);
  const int64_t columns = overlay.columnLimit(table);
  const auto start = Clock::now();
  for (int64_t r = 0; r < sample; ++r) {
    for (int64_t c = 0; c < columns; ++c) benchmark::DoNotOptimize(table.cell(r, c, overlay));
  }
  return msSince(start) * static_cast<double>(rows) / static_cast<double>(std::max<int64_t>(sample, 1));
}

// Our time per iteration beside the two references, on the same table.
void report(benchmark::State& state, double ours, const CSVTable& table, const Overlay& overlay) {
  const double ms = ours / static_cast<double>(state.iterations());
  const double dump = dumpMs(table);
  state.counters["ms"] = ms;
  state.counters["dump_ms"] = dump;
  state.counters["ratio_to_dump"] = ms / dump;
  state.counters["per_cell_ms"] = perCellMs(table, overlay);
}

void BM_WideRowsRead(benchmark::State& state) {
  const int64_t rows = std::max<int64_t>(1, bench::scaled(state.range(0)));
  const int64_t columns = state.range(1);
  const CSVTable table = wideTable(rows, columns);
  const Overlay overlay;
  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    ShownCells reader(table, overlay);
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < columns; ++c) benchmark::DoNotOptimize(reader.cell(r, c));
    }
    ours += msSince(start);
  }
  report(state, ours, table, overlay);
}

void BM_WideFill(benchmark::State& state) {
  const int64_t rows = std::max<int64_t>(1, bench::scaled(state.range(0)));
  const int64_t columns = state.range(1);
  const CSVTable table = wideTable(rows, columns);
  Overlay overlay;
  const CellLines values(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(columns), "x"));
  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const Edit undo = overlay.apply(Edit::setCells(0, 0, values), table);
    ours += msSince(start);
    state.PauseTiming();
    overlay.apply(undo, table);
    state.ResumeTiming();
  }
  report(state, ours, table, overlay);
}

BENCHMARK(BM_WideRowsRead)->Args({5, 20'000})->Args({5'000, 1'000})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WideFill)->Args({1'000, 1'000})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
