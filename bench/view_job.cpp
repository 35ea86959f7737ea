// The document's view job on the reference file with 1,000,000 edited cells,
// each figure beside its reference measured in the same run:
// - the main thread's time per job (the install, the job's start on the main
//   actor, its merge and its report) for a sort whose column data and sorted
//   column are stored, against one copy of the row list the job installs;
// - a sort installed from nothing computed until its job settled, against
//   the view engine's run of the same job alone.
//
// usage: bench_view_job [--benchmark_...] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/random.h"
#include "bench/document_services.h"
#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/overlay.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/view_engine.h"
#include "core/view/view_run.h"

namespace {

using namespace tsr;
using Clock = std::chrono::steady_clock;

constexpr int64_t kPriceColumn = 3;
constexpr int64_t kEditedCells = 1'000'000;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const CSVTable& referenceTable() {
  static const CSVTable table = [] {
    const auto path = bench::requireReferenceCsv();
    bench::warmPageCache(path);
    return blockOn(CSVFile::open(path)->index());
  }();
  return table;
}

// Prices set across the whole file, so that every chunk meets edits.
const Overlay& editedOverlay() {
  static const Overlay overlay = [] {
    const CSVTable& table = referenceTable();
    Overlay edited;
    bench::Random random;
    const int64_t cells = bench::scaled(kEditedCells);
    const auto rows = static_cast<uint64_t>(table.rowCount());
    for (int64_t i = 0; i < cells; ++i) {
      const auto row = static_cast<int64_t>(random.below(rows));
      const int64_t column = i % 2 == 0 ? kPriceColumn : 1;
      edited.apply(Edit::operation(Operation::setCell(row, column, std::to_string(random.below(100000)))),
                   table);
    }
    return edited;
  }();
  return overlay;
}

struct Bench {
  MainActor& main = MainActor::shared();
  std::shared_ptr<DocumentModel> document;

  Bench() {
    main.bindToCurrentThread();
    document = DocumentModel::make("/nonexistent/reference.csv", OpenSource::dialog,
                                   bench::viewDocumentServices(main), std::nullopt);
    document->setTable(referenceTable());
    document->setOverlay(editedOverlay());
    document->book().replaceSample(ViewEngine::tallies(referenceTable().prefix(1000), referenceTable().columnCount()));
    document->setPhase(DocumentPhase::indexed());
  }

  ViewSnapshot sortSnapshot(bool ascending) const {
    ViewSnapshot snapshot = document->book().undoSnapshot();
    snapshot.steps = {ViewStep::sort(kPriceColumn, ascending)};
    snapshot.rows = nullptr;
    return snapshot;
  }

  // Pumps the main actor until the job ended; answers the time its jobs took.
  double settle(const Task<void>& job) {
    double busy = 0;
    while (!job.isReady()) {
      const auto start = Clock::now();
      if (main.drain() > 0) {
        busy += since(start);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    const auto start = Clock::now();
    if (main.drain() > 0) busy += since(start);
    return busy;
  }
};

void BM_MainThreadPerJob(benchmark::State& state) {
  Bench bench;
  {
    auto first = bench.document->install(bench.sortSnapshot(true), std::nullopt, false);
    bench.settle(*first);  // column data and the sorted column stored
  }
  double mainSeconds = 0, copySeconds = 0, installSeconds = 0;
  std::vector<double> perJob;
  bool ascending = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    const ViewReport report{ViewOp::sort, ViewSource::header, Clock::now()};
    auto job = bench.document->install(bench.sortSnapshot(ascending), report, false);
    const double installed = since(start);
    installSeconds += installed;
    perJob.push_back(installed + bench.settle(*job));
    mainSeconds += perJob.back();
    ascending = !ascending;

    const RowList rows = bench.document->book().rows();
    const auto copied = Clock::now();
    std::vector<uint32_t> copy(*rows);
    benchmark::DoNotOptimize(copy.data());
    copySeconds += since(copied);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(referenceTable().rowCount());
  state.counters["edited_cells"] = static_cast<double>(bench::scaled(kEditedCells));
  state.counters["main_ms_per_job"] = 1e3 * mainSeconds / n;
  // The mean carries the odd job whose main-thread step was preempted on a
  // busy machine; the median is the typical job.
  std::sort(perJob.begin(), perJob.end());
  state.counters["main_ms_median"] = 1e3 * perJob[perJob.size() / 2];
  state.counters["main_ms_max"] = 1e3 * perJob.back();
  state.counters["install_ms"] = 1e3 * installSeconds / n;
  state.counters["row_list_copy_ms"] = 1e3 * copySeconds / n;
  state.counters["main_per_copy"] = mainSeconds / copySeconds;
}
BENCHMARK(BM_MainThreadPerJob)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortUntilSettled(benchmark::State& state) {
  Bench bench;
  double viaInstall = 0, engineAlone = 0;
  double fastestInstall = 1e9, fastestEngine = 1e9;
  bool ascending = true;
  int64_t round = 0;
  // The engine alone, from the same copies and nothing computed.
  auto engine = [&] {
    ViewEngine::Job job{referenceTable(), editedOverlay(), {ViewStep::sort(kPriceColumn, ascending)},
                        {}, {}, {}, {}, bench.document->localeOrder(), bench.document->locale()};
    const auto start = Clock::now();
    const Task<ViewEngine::Result> run = ViewEngine::run(std::move(job), ThreadPool::shared());
    ViewEngine::Result result = blockOn(run);
    const double took = since(start);
    engineAlone += took;
    fastestEngine = std::min(fastestEngine, took);
    benchmark::DoNotOptimize(result.rows);
  };
  // The document: nothing computed, then the sort's job until it merged.
  // The book's sort is the other direction (or none), so this is a change.
  auto document = [&] {
    bench.document->invalidateViewData();
    const auto start = Clock::now();
    const ViewReport report{ViewOp::sort, ViewSource::header, Clock::now()};
    auto job = bench.document->install(bench.sortSnapshot(ascending), report, false);
    bench.settle(*job);
    const double took = since(start);
    viaInstall += took;
    fastestInstall = std::min(fastestInstall, took);
  };
  for (auto _ : state) {
    // Either goes first in turn, so that neither gains from the other's
    // warm caches or loses to its freed memory.
    if (round++ % 2 == 0) {
      engine();
      document();
    } else {
      document();
      engine();
    }
    ascending = !ascending;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["install_ms"] = 1e3 * viaInstall / n;
  state.counters["engine_ms"] = 1e3 * engineAlone / n;
  state.counters["install_per_engine"] = viaInstall / engineAlone;
  state.counters["fastest_install_per_engine"] = fastestInstall / fastestEngine;
}
BENCHMARK(BM_SortUntilSettled)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
