// The document's view state and undo snapshots over a stale row list of ten
// million rows (a million in a short run) in a sheet of 1,000 columns, 200 of
// them hidden.
//
// CopyRowList: one copy of the row list, the reference: what a view state or
// an undo snapshot would cost if it copied the list.
// UndoSnapshots: 100 view steps recorded while the list is stale (so every
// snapshot holds it); the bytes they allocate, counted by a replaced
// operator new, against the list's own size.
// ViewAfterChange: the view state read right after a change dropped it, at a
// tenth and at the full row count: the same time whatever the rows.

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <cstdlib>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include <unicode/locid.h>

#include "bench/reference_file.h"
#include "bench/heap_count.h"
#include "core/csv/record_index.h"
#include "core/document/document_model.h"
#include "core/foundation/recording_telemetry.h"

using tsr::bench::gAllocatedBytes;

namespace tsr {
namespace {

constexpr int64_t kColumns = 1000;
constexpr int64_t kHidden = 200;

int64_t rowsOfList() { return bench::scaled(10'000'000); }

// Made once per size: the last row first, as a descending sort leaves it.
RowList staleList(int64_t count) {
  static std::map<int64_t, RowList> made;
  RowList& list = made[count];
  if (!list) {
    auto rows = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(count));
    std::iota(rows->rbegin(), rows->rend(), 0u);
    list = std::move(rows);
  }
  return list;
}

// A sheet of the list's rows and kColumns columns, every fifth column hidden,
// sorted and filtered, with the stale list in its book.
std::shared_ptr<DocumentModel> viewedSheet(int64_t rows) {
  MainActor::shared().bindToCurrentThread();
  auto document = DocumentModel::make(
      "/nonexistent/viewed.csv", OpenSource::dialog,
      DocumentServices{DraftStore("/nonexistent/drafts"), std::make_shared<RecordingTelemetry>(),
                       std::make_shared<ManualScheduler>(), [] { return Date(); },
                       GridMetrics{7, 16}, nullptr, icu::Locale("en_US")},
      std::nullopt);
  document->setTable(emptyTable().sheet(rows, kColumns));
  ViewBook& book = document->book();
  std::vector<ViewStep> steps;
  steps.push_back(ViewStep::sort(3, false));
  steps.push_back(ViewStep::filter(Filter::condition(1, Comparison::contains, "a")));
  for (int64_t i = 0; i < kHidden; ++i) steps.push_back(ViewStep::hide(i * 5));
  book.setSteps(std::move(steps));
  book.setRows(staleList(rows));
  book.setNeedsReapply(true);
  return document;
}

void CopyRowList(benchmark::State& state) {
  const RowList list = staleList(rowsOfList());
  for (auto _ : state) {
    std::vector<uint32_t> copy(*list);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["list_MiB"] =
      static_cast<double>(list->size() * sizeof(uint32_t)) / (1024.0 * 1024.0);
}
BENCHMARK(CopyRowList)->Unit(benchmark::kMicrosecond);

void UndoSnapshots(benchmark::State& state) {
  auto document = viewedSheet(rowsOfList());
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ViewSnapshot> taken;
    taken.reserve(100);
    state.ResumeTiming();
    const int64_t before = gAllocatedBytes.load();
    for (int i = 0; i < 100; ++i) document->pushViewUndo("sort", document->book().undoSnapshot());
    bytes = gAllocatedBytes.load() - before;
    state.PauseTiming();
    document = viewedSheet(rowsOfList());  // a fresh, empty undo stack for the next round
    state.ResumeTiming();
  }
  state.counters["added_KiB_per_100"] = static_cast<double>(bytes) / 1024.0;
  state.counters["list_MiB"] =
      static_cast<double>(rowsOfList() * sizeof(uint32_t)) / (1024.0 * 1024.0);
}
BENCHMARK(UndoSnapshots)->Unit(benchmark::kMicrosecond);

// The view state read after a change dropped it, so that it is built afresh:
// chips for 202 steps, the 800 shown columns, the counts; the list is shared.
void ViewAfterChange(benchmark::State& state) {
  auto document = viewedSheet(bench::scaled(state.range(0)));
  for (auto _ : state) {
    document->book().forgetCache();  // what every change of the view does
    ViewState view = document->view();
    benchmark::DoNotOptimize(view.rows.get());
  }
  state.counters["rows"] = static_cast<double>(document->view().rowCount);
}
BENCHMARK(ViewAfterChange)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);


}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
