// The chips and the header-row choice on the reference file (about ten
// million rows), each figure beside a reference measured in the same run:
// - FlipSortChip: a click on a sort chip whose column data and sorted
//   column are kept, until its view job settled, against the order taken
//   from that sorted column alone (the least the flip must do), one copy of
//   the row list, and a sort of the same column from nothing;
// - UseAsHeaderRow: the choice on the main thread (it awaits no job), for a
//   row above the widest record, and on a copy of the reference with a
//   record wider than all others below its header, for a row below that
//   record: the new layout then finds the widest record again over the rest
//   of the file; that case against one pass counting the copy's line breaks
//   (wc -l);
// - RestoreView: restoring a saved view of 50 steps on the main thread
//   (the view job it starts is not awaited and not timed), against decoding
//   the same record from its JSON.
//
// usage: bench_view_chips [--benchmark_...] (TSR_REFERENCE_CSV names the file)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/document_services.h"
#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/key_sort.h"
#include "core/view/view_engine.h"
#include "core/view/view_run.h"
#include "core/view/view_store.h"

namespace {

using namespace tsr;
using Clock = std::chrono::steady_clock;

constexpr int64_t kPriceColumn = 3;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
  std::shared_ptr<DocumentModel> document;

  explicit Bench(const CSVTable& table = referenceTable()) {
    main.bindToCurrentThread();
    document = DocumentModel::make(bench::referenceCsv(), OpenSource::dialog,
                                   bench::viewDocumentServices(main), std::nullopt);
    document->setTable(table);
    document->book().replaceSample(ViewEngine::tallies(table.prefix(1000), table.columnCount()));
    document->extendColumnLayout();
    document->setPhase(DocumentPhase::indexed());
  }

  // Pumps the main actor until the task ended; answers the main thread's
  // busy time.
  template <typename T>
  double settle(const Task<T>& task) {
    double busy = 0;
    while (!task.isReady()) {
      const auto start = Clock::now();
      if (main.drain() > 0) {
        busy += msSince(start);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    const auto start = Clock::now();
    if (main.drain() > 0) busy += msSince(start);
    return busy;
  }
  void settleView() {
    while (document->book().job() && !document->book().job()->isReady()) settle(*document->book().job());
    settle(document->viewSettled());
  }
};

void BM_FlipSortChip(benchmark::State& state) {
  Bench bench;
  bench.settle(bench.document->apply(ViewStep::sort(kPriceColumn, true), ViewSource::header));
  const std::shared_ptr<const SortedColumn> sorted = bench.document->book().sorted().at(kPriceColumn);
  double flips = 0, worst = 0, fromSorted = 0, fresh = 0;
  double ascendingMs = 0, descendingMs = 0, copyMs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const Task<ChipAction> clicked = bench.document->chipClicked(0);
    bench.settle(clicked);
    const double took = msSince(start);
    flips += took;
    worst = std::max(worst, took);
    if (!std::holds_alternative<ChipAction::Flipped>(clicked.result().action)) {
      state.SkipWithError("the chip did not flip");
      return;
    }
    const bool ascending =
        std::get<ViewStep::Sort>((*bench.document->book().steps())[0].step).ascending;
    const auto order = Clock::now();
    std::vector<uint32_t> rows = ViewEngine::rows(*sorted, ascending);
    const double ordered = msSince(order);
    fromSorted += ordered;
    (ascending ? ascendingMs : descendingMs) += ordered;
    benchmark::DoNotOptimize(rows.data());
    const auto copying = Clock::now();
    std::vector<uint32_t> copy(rows);
    copyMs += msSince(copying);
    benchmark::DoNotOptimize(copy.data());
  }
  {
    // A sort from nothing computed, once: what a flip without the kept
    // sorted column would cost.
    ViewEngine::Job job{referenceTable(), Overlay(), {ViewStep::sort(kPriceColumn, false)}, {}, {}, {}, {},
                        bench.document->localeOrder(), bench.document->locale()};
    const auto start = Clock::now();
    ViewEngine::Result result = blockOn(ViewEngine::run(std::move(job), ThreadPool::shared()));
    fresh = msSince(start);
    benchmark::DoNotOptimize(result.rows);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(referenceTable().rowCount());
  state.counters["flip_ms"] = flips / n;
  state.counters["flip_ms_max"] = worst;
  state.counters["order_from_sorted_ms"] = fromSorted / n;
  state.counters["sort_from_nothing_ms"] = fresh;
  state.counters["order_ascending_ms"] = 2 * ascendingMs / n;
  state.counters["order_descending_ms"] = 2 * descendingMs / n;
  state.counters["row_list_copy_ms"] = copyMs / n;
  state.counters["flip_per_order"] = flips / fromSorted;
  state.counters["flip_per_copy"] = flips / copyMs;
}
BENCHMARK(BM_FlipSortChip)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass over the file's bytes counting line breaks.
double lineCountMs(const CSVTable& table) {
  const auto text = table.source()->text();
  const auto start = Clock::now();
  int64_t lines = 0;
  const uint8_t* at = text.data();
  const uint8_t* end = text.data() + text.size();
  while ((at = static_cast<const uint8_t*>(std::memchr(at, '\n', static_cast<size_t>(end - at))))) {
    ++lines;
    ++at;
  }
  benchmark::DoNotOptimize(lines);
  return msSince(start);
}

// The reference with one record wider than all others right below its
// header: a header chosen below that record must find the widest record
// again over the rest of the file.
struct WideFirst {
  std::filesystem::path folder = bench::scratchFolder("tsr-bench-chips");
  CSVTable table;

  WideFirst() {
    const auto text = referenceTable().source()->text();
    const auto* bytes = reinterpret_cast<const char*>(text.data());
    const size_t header = static_cast<size_t>(std::find(bytes, bytes + text.size(), '\n') - bytes) + 1;
    const std::filesystem::path path = folder / "wide-first.csv";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(bytes, static_cast<std::streamsize>(header));
      for (int field = 0; field < 40; ++field) out << (field ? ",w" : "w") << field;
      out << '\n';
      out.write(bytes + header, static_cast<std::streamsize>(text.size() - header));
    }
    bench::warmPageCache(path);
    table = blockOn(CSVFile::open(path)->index());
  }
  ~WideFirst() { std::filesystem::remove_all(folder); }
};

// Chooses the view row, then undoes the choice; answers the choice's time
// and adds the undo's to `undoMs`.
double chooseAndUndo(Bench& bench, int64_t row, double& undoMs, benchmark::State& state) {
  const auto start = Clock::now();
  const Task<void> chosen = bench.document->useAsHeaderRow(row, HeaderRowVia::contextMenu);
  bench.settle(chosen);
  const double took = msSince(start);
  if (!bench.document->headerRowOverridden()) state.SkipWithError("the header row was not chosen");
  const auto undone = Clock::now();
  bench.document->undo();
  undoMs += msSince(undone);
  return took;
}

void BM_UseAsHeaderRow(benchmark::State& state) {
  // The reference's widest record is among its last ones: a choice near the
  // top keeps it below the header, so nothing is scanned again.
  Bench plain;
  const int64_t widest = referenceTable().widths().last;
  WideFirst wide;
  Bench rescanning(wide.table);
  double choiceMs = 0, worst = 0, rescanMs = 0, undoMs = 0;
  for (auto _ : state) {
    const double took = chooseAndUndo(plain, 10, undoMs, state);
    choiceMs += took;
    worst = std::max(worst, took);
    rescanMs += chooseAndUndo(rescanning, 1, undoMs, state);
  }
  const auto n = static_cast<double>(state.iterations());
  const double count = lineCountMs(wide.table);
  state.counters["widest_record"] = static_cast<double>(widest);
  state.counters["choice_ms"] = choiceMs / n;
  state.counters["choice_ms_max"] = worst;
  state.counters["undo_ms"] = undoMs / (2 * n);
  state.counters["rescan_choice_ms"] = rescanMs / n;
  state.counters["line_count_ms"] = count;
  state.counters["rescan_per_line_count"] = rescanMs / n / count;
}
BENCHMARK(BM_UseAsHeaderRow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

SavedView fiftySteps() {
  SavedView view;
  view.id = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  view.originalPath = bench::referenceCsv().string();
  auto step = [](std::string op, int64_t column) {
    SavedStep s;
    s.op = std::move(op);
    s.column = column;
    return s;
  };
  for (int i = 0; i < 50; ++i) {
    const int64_t column = i % 8;
    switch (i % 5) {
      case 0: {
        SavedStep sort = step("sort", column);
        sort.ascending = i % 2 == 0;
        view.steps.push_back(sort);
        break;
      }
      case 1:
      case 2: {
        SavedStep filter = step("filter", column);
        filter.cmp = "is not empty";
        filter.value = "";
        view.steps.push_back(filter);
        break;
      }
      case 3: {
        SavedStep filter = step("filter", column);
        filter.values = std::vector<std::string>{"Oslo", "Porto", "Seoul", "Lyon"};
        view.steps.push_back(filter);
        break;
      }
      default:
        view.steps.push_back(step("hide", column));
    }
  }
  view.columnTypes = SavedView::Settings{{"3", "number"}, {"0", "text"}};
  view.columnAligns = SavedView::Settings{{"1", "left"}};
  view.numberKinds = SavedView::Settings{{"3", "price"}};
  view.dateOrders = {{"5", "day_month"}};
  return view;
}

void BM_RestoreView(benchmark::State& state) {
  Bench bench;
  const SavedView view = fiftySteps();
  const std::string json = view.encode();
  double restoreMs = 0, decodeMs = 0, worst = 0;
  size_t kept = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    bench.document->restoreView(view);
    const double took = msSince(start);
    restoreMs += took;
    worst = std::max(worst, took);
    kept = bench.document->book().steps()->size();
    const auto decoding = Clock::now();
    std::optional<SavedView> decoded = SavedView::decode(json);
    decodeMs += msSince(decoding);
    benchmark::DoNotOptimize(decoded);
    bench.settleView();  // the job it started, untimed
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["saved_steps"] = static_cast<double>(view.steps.size());
  state.counters["kept_steps"] = static_cast<double>(kept);
  state.counters["restore_ms"] = restoreMs / n;
  state.counters["restore_ms_max"] = worst;
  state.counters["decode_ms"] = decodeMs / n;
  state.counters["restore_per_decode"] = restoreMs / decodeMs;
}
BENCHMARK(BM_RestoreView)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
