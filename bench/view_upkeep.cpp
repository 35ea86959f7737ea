// The selection summary and the view upkeep of a document, each against a
// reference measured in the same run.
//
// SummaryAtOnce: refreshing a selection of 100,000 number cells (one column
// with its data) on the calling thread, against a loop that adds the same
// keys with the same compensation (counter key_loop_ratio; the target is 2).
// SummaryInBackground: a selection of 10 million rows by 2 columns (a
// million in a short run), from the refresh until onSelectionChange, against
// ViewEngine::sum of the same cells alone (counter sum_ratio; target 1.2).
// ColumnDelete: one column deleted and restored in a sheet of 1,000 columns
// whose every column has data, sorted order and a width, at 1,000 and at a
// million rows: the same microseconds whatever the rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <unicode/locid.h>

#include "bench/reference_file.h"
#include "core/document/document_model.h"
#include "core/foundation/recording_telemetry.h"
#include "core/view/selection_sum.h"

namespace tsr {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const ColumnData> numberData(int64_t rows, uint64_t seed) {
  auto data = std::make_shared<ColumnData>();
  data->info = ColumnTypeInfo(ColumnType::number, std::nullopt, false);
  data->keys.resize(static_cast<size_t>(rows));
  data->decimals.assign(static_cast<size_t>(rows), 2);
  uint64_t state = seed;
  for (double& key : data->keys) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    key = static_cast<double>(state >> 40) / 100.0;
  }
  return data;
}

// A sheet of rows by columns with the given data in its book, on the
// process's runtime.
std::shared_ptr<DocumentModel> sheet(int64_t rows, int64_t columns) {
  MainActor::shared().bindToCurrentThread();
  auto document = DocumentModel::make(
      "/nonexistent/summed.csv", OpenSource::dialog,
      DocumentServices{DraftStore("/nonexistent/drafts"), std::make_shared<RecordingTelemetry>(),
                       std::make_shared<ManualScheduler>(), [] { return Date(); },
                       GridMetrics{7, 16}, nullptr, icu::Locale("en_US")},
      std::nullopt);
  document->setTable(emptyTable().sheet(rows, columns));
  document->setPhase(DocumentPhase::indexed());
  return document;
}

// The reference: the keys added one by one with Neumaier's compensation.
double keyLoop(const std::vector<double>& keys) {
  double total = 0, compensation = 0;
  for (const double x : keys) {
    if (std::isnan(x)) continue;
    const double t = total + x;
    compensation += std::abs(total) >= std::abs(x) ? (total - t) + x : (x - t) + total;
    total = t;
  }
  return total + compensation;
}

void SummaryAtOnce(benchmark::State& state) {
  constexpr int64_t kCells = 100'000;
  auto document = sheet(kCells, 2);
  const auto data = numberData(kCells, 1);
  document->book().setData(0, data);
  const GridSelection selection(*ClosedRange::of(0, kCells - 1), ClosedRange::single(0));

  const auto referenceStart = Clock::now();
  constexpr int kReferenceRounds = 200;
  for (int i = 0; i < kReferenceRounds; ++i) benchmark::DoNotOptimize(keyLoop(data->keys));
  const double reference =
      std::chrono::duration<double>(Clock::now() - referenceStart).count() / kReferenceRounds;

  int64_t rounds = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    document->select(selection);
    benchmark::DoNotOptimize(document->book().summary());
    ++rounds;
  }
  const double each = std::chrono::duration<double>(Clock::now() - start).count() /
                      static_cast<double>(std::max<int64_t>(rounds, 1));
  if (!document->book().summary() || document->book().summaryJob().valid()) {
    state.SkipWithError("the selection was not summed at once");
  }
  state.counters["refresh_us"] = each * 1e6;
  state.counters["key_loop_us"] = reference * 1e6;
  state.counters["key_loop_ratio"] = each / reference;
}
BENCHMARK(SummaryAtOnce)->Unit(benchmark::kMicrosecond);

void SummaryInBackground(benchmark::State& state) {
  const int64_t rows = bench::scaled(10'000'000);
  auto document = sheet(rows, 2);
  ColumnDataMap data{{0, numberData(rows, 1)}, {1, numberData(rows, 2)}};
  for (const auto& [column, d] : data) document->book().setData(column, d);
  int told = 0;
  document->setOnSelectionChange([&] { ++told; });
  const GridSelection selection(*ClosedRange::of(0, rows - 1), *ClosedRange::of(0, 1));

  double summary = 0, alone = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const auto referenceStart = Clock::now();
    const Task<ViewEngine::Sum> summing = ViewEngine::sum(
        document->table(), document->overlay(), RowList(), {0, rows}, {0, 1}, data,
        document->runtime().compute());
    benchmark::DoNotOptimize(blockOn(summing));
    alone += std::chrono::duration<double>(Clock::now() - referenceStart).count();

    const auto start = Clock::now();
    const int before = told;
    document->select(selection);
    const Task<std::optional<SelectionSummary>> waited = document->selectionSummary();
    const std::optional<SelectionSummary> result = blockOn(waited);
    summary += std::chrono::duration<double>(Clock::now() - start).count();
    if (!result || result->count != 2 * rows || told != before + 2) {
      state.SkipWithError("the background summary did not arrive");
      break;
    }
    ++rounds;
  }
  rounds = std::max<int64_t>(rounds, 1);
  state.counters["refresh_to_change_ms"] = summary / static_cast<double>(rounds) * 1e3;
  state.counters["sum_alone_ms"] = alone / static_cast<double>(rounds) * 1e3;
  state.counters["sum_ratio"] = summary / alone;
}
BENCHMARK(SummaryInBackground)->Unit(benchmark::kMillisecond)->Iterations(5);

void ColumnDelete(benchmark::State& state) {
  constexpr int64_t kColumns = 1000;
  const int64_t rows = state.range(0);
  auto document = sheet(rows, kColumns);
  document->extendColumnLayout();
  // One column's arrays shared by all: what is timed moves handles, and
  // must not depend on how long the arrays are.
  const auto data = numberData(rows, 3);
  const auto sorted = std::make_shared<const SortedColumn>();
  ViewBook& book = document->book();
  for (int64_t c = 0; c < kColumns; ++c) {
    book.setData(c, data);
    book.setSorted(c, sorted);
    book.setInferred(c, data->info);
    book.setGeneration(c, c);
  }
  const Edit remove = Edit::deleteColumns(IndexSet{kColumns / 2});
  for (auto _ : state) {
    Overlay before = document->overlay();
    Overlay edited = before;
    const Edit restore = edited.apply(remove, document->table());
    document->setOverlay(edited);
    document->adjustView(remove, before);

    Overlay restored = edited;
    restored.apply(restore, document->table());
    document->setOverlay(restored);
    document->adjustView(restore, edited);
  }
  if (book.data().size() != static_cast<size_t>(kColumns - 1) ||
      document->columnWidths().size() != static_cast<size_t>(kColumns)) {
    state.SkipWithError("the column maps did not follow the edits");
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(ColumnDelete)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
