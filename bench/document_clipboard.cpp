// Copying and result tabs over the reference file.
//
// ClipboardText: the text of the first 125,000 rows x 8 columns (1,000,000
// cells) against a std::string per cell read through CSVTable::cell with the
// overlay, the same cells, interleaved run by run; medians and their ratio.
// Result: DocumentModel::result of a prefix of the reference with 1,000,000
// and 10,000,000 cells, on the main thread; the two should be alike.
// DistinctValues: the main thread's part of distinctValues (the copies and
// the start of the count) over a document with 3 edits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/telemetry.h"
#include "core/foundation/thread_pool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tsr;

class NoTelemetry final : public Telemetry {
 public:
  void track(std::string_view, const TelemetryProperties&) override {}
};

template <class F>
double seconds(F&& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Fixture {
  fs::path folder = bench::scratchFolder("bench-clipboard");
  ManualScheduler clock;
  MainActor main{clock};
  ManualPool compute;
  ManualPool io;
  CSVTable table;
  std::shared_ptr<DocumentModel> parent;

  Fixture() {
    main.bindToCurrentThread();
    const fs::path reference = bench::requireReferenceCsv();
    bench::warmPageCache(reference);
    table = blockOn(CSVFile::open(reference)->index(), main);
    parent = DocumentModel::make(reference, OpenSource::dialog, DraftStore(folder / "Drafts"),
                                 std::make_shared<NoTelemetry>(),
                                 std::make_shared<ManualScheduler>(),
                                 [] { return Date::fromUnix(1'700'000'000); }, GridMetrics{7, 16},
                                 std::nullopt, nullptr, icu::Locale("en_US"),
                                 Runtime(main, compute, io));
    parent->setTable(table);
    parent->setPhase(DocumentPhase::indexed());
  }
  ~Fixture() {
    parent.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture* made = new Fixture();  // lives to the end: the figures share it
  return *made;
}

void BM_ClipboardText(benchmark::State& state) {
  Fixture& f = fixture();
  const int64_t rows = bench::scaled(125'000);
  const int64_t columns = 8;
  const Overlay overlay;
  std::vector<double> ours, reference;
  for (auto _ : state) {
    std::string text;
    ours.push_back(seconds([&] {
      text = DocumentModel::clipboardText(*ClosedRange::of(0, rows - 1),
                                          *ClosedRange::of(0, columns - 1), f.table, overlay,
                                          nullptr, std::nullopt);
    }));
    benchmark::DoNotOptimize(text.data());
    size_t bytes = 0;
    reference.push_back(seconds([&] {
      for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
          const std::string cell = f.table.cell(r, c, overlay);
          bytes += cell.size();
        }
      }
    }));
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["cells"] = static_cast<double>(rows * columns);
  state.counters["clipboard_ms"] = median(ours) * 1e3;
  state.counters["cell_strings_ms"] = median(reference) * 1e3;
  state.counters["speedup"] = median(reference) / median(ours);
}
BENCHMARK(BM_ClipboardText)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Result(benchmark::State& state) {
  Fixture& f = fixture();
  const int64_t cells = bench::scaled(state.range(0));
  const CSVTable result = f.table.prefix(cells / f.table.columnCount());
  ResultColumns columns;
  columns.types.assign(static_cast<size_t>(result.columnCount()), ColumnType::text);
  std::vector<double> times;
  for (auto _ : state) {
    DraftInfo info;
    const Draft draft{info, f.folder / "tabs" / "1" / info.id.raw()};
    std::shared_ptr<DocumentModel> document;
    times.push_back(seconds([&] {
      document = DocumentModel::result(result, draft, DraftStore(f.folder / "Drafts"), *f.parent,
                                       "Result 1", columns);
    }));
    benchmark::DoNotOptimize(document.get());
  }
  state.counters["rows"] = static_cast<double>(result.rowCount());
  state.counters["result_ms"] = median(times) * 1e3;
}
BENCHMARK(BM_Result)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DistinctValuesMainThread(benchmark::State& state) {
  Fixture& f = fixture();
  const auto document = DocumentModel::make(
      f.folder / "distinct.csv", OpenSource::dialog, DraftStore(f.folder / "Drafts"),
      std::make_shared<NoTelemetry>(), std::make_shared<ManualScheduler>(),
      [] { return Date::fromUnix(1'700'000'000); }, GridMetrics{7, 16}, std::nullopt, nullptr,
      icu::Locale("en_US"), Runtime(f.main, f.compute, f.io));
  // A prefix, so that finishing each count after the timing stays short.
  const CSVTable table = f.table.prefix(bench::scaled(100'000));
  document->setTable(table);
  Overlay overlay;
  for (int64_t row : {5, 500, 5000}) overlay.apply(Operation::setCell(row, 2, "edited"), table);
  document->setOverlay(overlay);
  document->setPhase(DocumentPhase::indexed());
  std::vector<double> times;
  for (auto _ : state) {
    std::optional<Task<std::vector<DistinctValue>>> task;
    times.push_back(seconds([&] { task = document->distinctValues(2, 100); }));
    f.compute.runAll();  // the count itself, not timed
    f.main.drain();
    benchmark::DoNotOptimize(task->isReady());
  }
  state.counters["main_thread_us"] = median(times) * 1e6;
}
BENCHMARK(BM_DistinctValuesMainThread)->Iterations(9)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
