// Column settings and the saved view, each figure beside its reference
// measured in the same run:
// - setting the reference file's date column to date, from nothing
//   computed until the call returned, against one column-data scan of the
//   same column alone (the setting must scan once);
// - saving a view whose values filter holds 100,000 texts (the record built,
//   its texts put in order, encoded and written), against encoding the same
//   record alone.
//
// usage: bench_view_settings [--benchmark_...] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/random.h"
#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/view_engine.h"
#include "core/view/view_store.h"

namespace {

using namespace tsr;
using Clock = std::chrono::steady_clock;

constexpr int64_t kDateColumn = 5;
constexpr int64_t kFilterTexts = 100'000;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Indexed on the first call and kept for the process, so both benchmarks share one table. The
// Bench constructor makes that call, which keeps the indexing out of the timed loops.
const CSVTable& referenceTable() {
  static const CSVTable table = [] {
    const auto path = bench::requireReferenceCsv();
    bench::warmPageCache(path);
    return blockOn(CSVFile::open(path)->index());
  }();
  return table;
}

struct Bench {
  MainActor& main = MainActor::shared();
  // Must stay declared above views: members are initialized in declaration order, and the store's
  // path is built from this one.
  std::filesystem::path scratch = bench::scratchFolder("tsr-bench-settings");
  std::shared_ptr<ViewStore> views = std::make_shared<ViewStore>(scratch / "Views");
  std::shared_ptr<DocumentModel> document;

  Bench() {
    // Binds the thread that builds the bench, the same one that later drains the main actor in
    // settle.
    main.bindToCurrentThread();
    document = DocumentModel::make(
        scratch / "reference.csv", OpenSource::dialog,
        DocumentServices{DraftStore(scratch / "Drafts"), std::make_shared<RecordingTelemetry>(),
                         std::make_shared<MainQueueScheduler>(main), [] { return Date(); },
                         GridMetrics{7, 16}, views, icu::Locale("en_US"),
                         Runtime(main, ThreadPool::shared(), ThreadPool::io())},
        std::nullopt);
    document->setTable(referenceTable());
    document->book().replaceSample(
        ViewEngine::tallies(referenceTable().prefix(1000), referenceTable().columnCount()));
    document->setPhase(DocumentPhase::indexed());
  }
  ~Bench() {
    // Lets go of the document before the folder that its drafts and views are rooted in is
    // deleted.
    document.reset();
    std::filesystem::remove_all(scratch);
  }

  // Waits by running the main actor's queued work on this thread; a plain block would leave that
  // work undone. It sleeps only when nothing was queued, so a timed wait can end some 50
  // microseconds late. The last drain runs what was still queued when the task became ready.
  void settle(const Task<void>& task) {
    while (!task.isReady()) {
      if (main.drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    main.drain();
  }
};

void BM_SetDateTypeAgainstOneScan(benchmark::State& state) {
  Bench bench;
  double viaSetting = 0, scanAlone = 0;
  // Start values in seconds, far above a real round, so the first round's time replaces them.
  double fastestSetting = 1e9, fastestScan = 1e9;
  int64_t round = 0;
  // Scans with an empty overlay; the bench sets no edits on its document either, so both sides
  // read the same cells.
  auto scan = [&] {
    const auto start = Clock::now();
    const Task<ColumnData> running =
        ViewEngine::columnData(referenceTable(), Overlay(), kDateColumn, std::nullopt,
                               ColumnType::date, bench.document->localeOrder(), ThreadPool::shared());
    ColumnData data = blockOn(running);
    const double took = since(start);
    scanAlone += took;
    fastestScan = std::min(fastestScan, took);
    benchmark::DoNotOptimize(data.keys.data());
  };
  auto setting = [&] {
    const auto start = Clock::now();
    bench.settle(bench.document->setColumnType(ColumnTypeSetting::date, {kDateColumn},
                                               ColumnSettingVia::menu));
    // Taken before the check and the reset below, so neither counts towards the setting.
    const double took = since(start);
    viaSetting += took;
    fastestSetting = std::min(fastestSetting, took);
    if (!bench.document->book().data().count(kDateColumn)) state.SkipWithError("no data stored");
    // Back to automatic: the next round scans from nothing again.
    bench.settle(bench.document->setColumnType(ColumnTypeSetting::automatic, {kDateColumn},
                                               ColumnSettingVia::menu));
    // Comes after the reset has settled, so that nothing the reset stores can outlast it.
    bench.document->forgetColumnData(kDateColumn);
  };
  for (auto _ : state) {
    // Takes turns at going first: with 10 iterations, each side leads five rounds.
    if (round++ % 2 == 0) {
      scan();
      setting();
    } else {
      setting();
      scan();
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(referenceTable().rowCount());
  state.counters["set_date_ms"] = 1e3 * viaSetting / n;
  state.counters["scan_ms"] = 1e3 * scanAlone / n;
  // A ratio of totals, so the round count cancels out: 2.0 s of settings against 1.6 s of scans
  // gives 1.25.
  state.counters["setting_per_scan"] = viaSetting / scanAlone;
  // The two minimums may come from different rounds; one slow round moves this ratio less than the
  // one above.
  state.counters["fastest_setting_per_scan"] = fastestSetting / fastestScan;
}
BENCHMARK(BM_SetDateTypeAgainstOneScan)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveLargeValuesFilter(benchmark::State& state) {
  Bench bench;
  std::set<std::string> texts;
  bench::Random random;
  const int64_t count = bench::scaled(kFilterTexts);
  // Counts distinct texts, not draws, since the set drops repeats. Among 100,000 draws from a
  // thousand million values about five repeats are expected, so the loop ends soon after count
  // draws.
  while (static_cast<int64_t>(texts.size()) < count) {
    texts.insert("value " + std::to_string(random.below(1'000'000'000)));
  }
  bench.document->book().setSteps(std::vector<ViewStep>{ViewStep::filter(Filter::values(1, texts))});
  // The reference: the record as saved, built once, only encoded.
  const SavedView record = bench.document->savedViewRecord("ID", std::nullopt);
  double saving = 0, encoding = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bench.document->saveView();
    saving += since(start);
    start = Clock::now();
    const std::string bytes = record.encode();
    encoding += since(start);
    benchmark::DoNotOptimize(bytes.data());
  }
  // Checked once after the loop: without an id no save took hold, and the ratio would compare
  // nothing useful.
  if (!bench.document->savedView().id()) state.SkipWithError("the view was not saved");
  const auto n = static_cast<double>(state.iterations());
  state.counters["texts"] = static_cast<double>(count);
  state.counters["save_ms"] = 1e3 * saving / n;
  state.counters["encode_ms"] = 1e3 * encoding / n;
  state.counters["save_per_encode"] = saving / encoding;
}
BENCHMARK(BM_SaveLargeValuesFilter)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
