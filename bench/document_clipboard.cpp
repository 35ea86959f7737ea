// Copying and result tabs over the reference file.
//
// ClipboardText: the text of the first 125,000 rows x 8 columns (1,000,000
// cells) against a std::string per cell read through CSVTable::cell with the
// overlay, the same cells, interleaved run by run; medians and their ratio.
// Result: DocumentModel::result of a prefix of the reference with 1,000,000
// and 10,000,000 cells, on the main thread; the two should be alike.
// DistinctValues: the main thread's part of distinctValues (the copies and
// the start of the count) over a document with 3 edits.
// CopySelection: copySelection() of those 1,000,000 cells: its main-thread
// steps (before and after the pool's work) in microseconds, and the text it
// built on the pool against appending the same CSVTable::cell texts, with
// their tabs and line breaks, to one string.
// Paste: pasteCells() of that text at A200001 of a document with a draft, parse
// and main thread together, against PasteText::parse of the text plus a
// Journal::append of the edit it makes; each paste is undone, untimed.
// Beside them, Overlay::apply of that edit alone: the part of a paste that
// the reference leaves out.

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
#include "core/csv/paste_text.h"
#include "core/document/clipboard_text.h"
#include "core/document/document_model.h"
#include "core/drafts/journal.h"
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
    parent = DocumentModel::make(
        reference, OpenSource::dialog,
        DocumentServices{DraftStore(folder / "Drafts"), std::make_shared<NoTelemetry>(),
                         std::make_shared<ManualScheduler>(),
                         [] { return Date::fromUnix(1'700'000'000); }, GridMetrics{7, 16}, nullptr,
                         icu::Locale("en_US"), Runtime(main, compute, io)},
        std::nullopt);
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
      text = clipboardText(*ClosedRange::of(0, rows - 1), *ClosedRange::of(0, columns - 1), f.table,
                           overlay, nullptr, std::nullopt);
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
      f.folder / "distinct.csv", OpenSource::dialog,
      DocumentServices{DraftStore(f.folder / "Drafts"), std::make_shared<NoTelemetry>(),
                       std::make_shared<ManualScheduler>(),
                       [] { return Date::fromUnix(1'700'000'000); }, GridMetrics{7, 16}, nullptr,
                       icu::Locale("en_US"), Runtime(f.main, f.compute, f.io)},
      std::nullopt);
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

// At most half the table, so that a paste below the block still fits on a
// small reference.
GridSelection copiedCells(const CSVTable& table) {
  const int64_t rows = std::max<int64_t>(std::min<int64_t>(bench::scaled(125'000), table.rowCount() / 2), 1);
  return GridSelection(*ClosedRange::of(0, rows - 1), *ClosedRange::of(0, 7));
}

void BM_CopySelection(benchmark::State& state) {
  Fixture& f = fixture();
  const GridSelection selection = copiedCells(f.table);
  const int64_t rows = selection.rows.upper() + 1;
  const int64_t columns = selection.columns.upper() + 1;
  const Overlay overlay;
  std::vector<double> mainThread, built, reference;
  size_t bytes = 0;
  for (auto _ : state) {
    f.parent->select(selection);
    std::optional<Task<CopyResult>> copy;
    // Called from outside the main actor, the call hops onto it first.
    const double before = seconds([&] {
      copy = f.parent->copySelection();
      f.main.drain();
    });
    built.push_back(seconds([&] { f.compute.runAll(); }));
    const double after = seconds([&] { f.main.drain(); });
    mainThread.push_back(before + after);
    if (!copy->isReady() || copy->result().kind() != CopyResult::Case::text) std::abort();
    bytes = std::get<CopyResult::Text>(copy->result().value).text.size();
    std::string appended;
    reference.push_back(seconds([&] {
      for (int64_t r = 0; r < rows; ++r) {
        if (r > 0) appended += '\n';
        for (int64_t c = 0; c < columns; ++c) {
          if (c > 0) appended += '\t';
          appended += f.table.cell(r, c, overlay);
        }
      }
    }));
    benchmark::DoNotOptimize(appended.data());
  }
  state.counters["cells"] = static_cast<double>(rows * columns);
  state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["main_thread_us"] = median(mainThread) * 1e6;
  state.counters["text_ms"] = median(built) * 1e3;
  state.counters["append_cells_ms"] = median(reference) * 1e3;
  state.counters["text_ratio"] = median(built) / median(reference);
}
BENCHMARK(BM_CopySelection)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// Away from the copied rows, so that every pasted cell is an edit (on a
// short run's small reference, as far down as the block still fits).
int64_t pasteRow(const CSVTable& table, const GridSelection& copied) {
  const int64_t rows = copied.rows.upper() + 1;
  return std::max<int64_t>(std::min<int64_t>(200'000, table.rowCount() - rows), 0);
}

void BM_Paste(benchmark::State& state) {
  Fixture& f = fixture();
  auto document = DocumentModel::make(
      bench::referenceCsv(), OpenSource::dialog,
      DocumentServices{DraftStore(f.folder / "PasteDrafts"), std::make_shared<NoTelemetry>(),
                       std::make_shared<ManualScheduler>(),
                       [] { return Date::fromUnix(1'700'000'000); }, GridMetrics{7, 16}, nullptr,
                       icu::Locale("en_US"), Runtime(f.main, f.compute, f.io)},
      std::nullopt);
  document->setTable(f.table);
  document->setPhase(DocumentPhase::indexed());
  // The first edit makes the draft (a copy of the reference); not timed.
  document->commitEdit(f.table.rowCount() - 1, 0, "first");
  const GridSelection copied = copiedCells(f.table);
  const std::string text =
      clipboardText(copied.rows, copied.columns, f.table, Overlay(), nullptr, std::nullopt);
  const int64_t pasteAt = pasteRow(f.table, copied);
  const std::filesystem::path bare = f.folder / "bare-journal.jsonl";
  std::vector<double> pasted, mainThread, reference, overlayApply;
  for (auto _ : state) {
    document->select(GridSelection(ClosedRange::single(pasteAt), ClosedRange::single(0)));
    const Overlay unpasted = document->overlay();
    std::string given = text;
    std::optional<Task<PasteResult>> paste;
    const double before = seconds([&] {
      paste = document->pasteCells(std::move(given));
      f.main.drain();
    });
    const double parse = seconds([&] { f.compute.runAll(); });
    const double after = seconds([&] { f.main.drain(); });
    if (!paste->isReady() || paste->result() != PasteResult::pasted(copied.cellCount(), 0)) {
      std::abort();
    }
    pasted.push_back(before + parse + after);
    mainThread.push_back(before + after);
    reference.push_back(seconds([&] {
      PasteText::Parsed parsed = PasteText::parse(text, DocumentModel::copyCellLimit);
      Journal(bare).append(Edit::setCells(pasteAt, 0, std::move(parsed.rows)));
    }));
    // Beside the figures: what the overlay alone takes for the same edit.
    PasteText::Parsed parsed = PasteText::parse(text, DocumentModel::copyCellLimit);
    const Edit edit = Edit::setCells(pasteAt, 0, std::move(parsed.rows));
    Overlay copy = unpasted;
    overlayApply.push_back(seconds([&] { copy.apply(edit, f.table); }));
    document->undo();
    f.compute.runAll();
    f.main.drain();
    std::filesystem::remove(bare);
  }
  state.counters["cells"] = static_cast<double>(copied.cellCount());
  state.counters["paste_ms"] = median(pasted) * 1e3;
  state.counters["main_thread_ms"] = median(mainThread) * 1e3;
  state.counters["parse_append_ms"] = median(reference) * 1e3;
  state.counters["ratio"] = median(pasted) / median(reference);
  state.counters["overlay_apply_ms"] = median(overlayApply) * 1e3;
  // The draft holds a copy of the reference: not left behind.
  document.reset();
  std::error_code ec;
  std::filesystem::remove_all(f.folder / "PasteDrafts", ec);
}
BENCHMARK(BM_Paste)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
