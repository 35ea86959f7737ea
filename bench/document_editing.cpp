// Cell edits, undo and redo, and the save request of a document over the
// reference file (9.9M rows) that already holds 1,000,000 edited cells. Each
// figure comes with its reference, timed in the same run and interleaved
// with it step by step, so that a noisy machine moves both alike.
//
// Commit / Undo / Redo: the median of one journaled step against a bare
// `Journal::append` of the same edit to a journal beside it.
// Light: the members that touch no disk (begin, cancel, cell, select, ...),
// each a median in microseconds.
// Memory: heap bytes in use after 10,000 commits to distinct cells, less the
// bytes of what they hold (texts, undo entries), per commit.
// Save: `save()` against `summary` + `editsDigest` alone; the hash it starts
// (run afterwards on this thread) against `Fingerprint::of` alone.
// DeleteRowsUnderSort: deleteRows() of 5,000,000 rows selected in a view
// sorted by name, up to the edit applied and journaled (the view job it then
// starts runs untimed), against std::sort of those rows plus the overlay's
// delete on a copy of the overlay; each delete is undone, untimed. Last, as
// it sorts the fixture's view.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/change_summary.h"
#include "core/drafts/journal.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/telemetry.h"
#include "core/foundation/thread_pool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tsr;

// Counts events and keeps none, so that memory figures are the document's.
class CountingTelemetry final : public Telemetry {
 public:
  void track(std::string_view, const TelemetryProperties&) override { ++count; }
  int64_t count = 0;
};

double seconds(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

size_t heapInUse() { return mallinfo2().uordblks; }

// One document over the reference, indexed, with its edits, on a main actor
// of this thread; the io lane is manual, so a hash runs only when told.
struct Fixture {
  fs::path folder = bench::scratchFolder("bench-editing");
  ManualScheduler clock;
  MainActor main{clock};
  ManualPool io;
  std::shared_ptr<CountingTelemetry> telemetry = std::make_shared<CountingTelemetry>();
  std::shared_ptr<DocumentModel> document;
  std::mt19937_64 random{29};

  Fixture() {
    main.bindToCurrentThread();
    const fs::path reference = bench::requireReferenceCsv();
    bench::warmPageCache(reference);
    document = DocumentModel::make(
        reference, OpenSource::dialog,
        DocumentServices{DraftStore(folder / "Drafts"), telemetry,
                         std::make_shared<ManualScheduler>(),
                         [] { return Date::fromUnix(1'700'000'000); }, GridMetrics{7, 16}, nullptr,
                         icu::Locale("en_US"), Runtime(main, ThreadPool::shared(), io)},
        std::nullopt);
    document->setTable(blockOn(CSVFile::open(reference)->index(), main));
    document->setPhase(DocumentPhase::indexed());
    Overlay overlay;
    const int64_t cells = bench::scaled(1'000'000);
    for (int64_t i = 0; i < cells; ++i) {
      overlay.apply(Operation::setCell(row(), column(), "edited " + std::to_string(i)),
                    document->table());
    }
    document->setOverlay(std::move(overlay));
    // The first commit makes the draft (a clone of the reference); not timed.
    document->commitEdit(row(), column(), "first");
  }
  ~Fixture() {
    document.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  int64_t row() { return static_cast<int64_t>(random() % document->table().rowCount()); }
  int64_t column() { return static_cast<int64_t>(random() % document->table().columnCount()); }
};

Fixture& fixture() {
  static Fixture* made = new Fixture();  // lives to the end: the figures share it
  return *made;
}

void BM_CommitUndoRedo(benchmark::State& state) {
  Fixture& f = fixture();
  Journal bare(f.folder / "bare.jsonl");
  const int steps = static_cast<int>(bench::scaled(2000));
  std::vector<double> commit, undo, redo, referenceCommit, referenceUndo, referenceRedo;
  for (auto _ : state) {
    std::vector<Operation> made;
    for (int i = 0; i < steps; ++i) {
      const Operation op = Operation::setCell(f.row(), f.column(), "value " + std::to_string(i));
      commit.push_back(seconds([&] { f.document->commitEdit(op.row, op.column, op.value); }));
      referenceCommit.push_back(seconds([&] { bare.append(op); }));
      made.push_back(op);
    }
    for (int i = 0; i < steps; ++i) {
      undo.push_back(seconds([&] { f.document->undo(); }));
      referenceUndo.push_back(seconds([&] { bare.append(made[steps - 1 - i]); }));
    }
    for (int i = 0; i < steps; ++i) {
      redo.push_back(seconds([&] { f.document->redo(); }));
      referenceRedo.push_back(seconds([&] { bare.append(made[i]); }));
    }
  }
  const auto put = [&](const char* name, const std::vector<double>& ours,
                       const std::vector<double>& reference) {
    state.counters[std::string(name) + "_us"] = median(ours) * 1e6;
    state.counters[std::string(name) + "_append_us"] = median(reference) * 1e6;
    state.counters[std::string(name) + "_ratio"] = median(ours) / median(reference);
  };
  put("commit", commit, referenceCommit);
  put("undo", undo, referenceUndo);
  put("redo", redo, referenceRedo);
}

void BM_Light(benchmark::State& state) {
  Fixture& f = fixture();
  const int steps = static_cast<int>(bench::scaled(20000));
  std::vector<double> begin, cancel, cell, accepts, select, deselect, same;
  for (auto _ : state) {
    for (int i = 0; i < steps; ++i) {
      const int64_t r = f.row();
      const int64_t c = f.column();
      begin.push_back(seconds([&] { benchmark::DoNotOptimize(f.document->beginEdit(r, c, EditVia::typing)); }));
      cancel.push_back(seconds([&] { f.document->cancelEdit(); }));
      std::string text;
      cell.push_back(seconds([&] { text = f.document->cell(r, c); }));
      accepts.push_back(seconds([&] { benchmark::DoNotOptimize(f.document->acceptsEdits()); }));
      const GridSelection selection(*ClosedRange::of(r, r + 9), *ClosedRange::of(0, c));
      select.push_back(seconds([&] { f.document->select(selection); }));
      deselect.push_back(seconds([&] { f.document->deselect(); }));
      // The text already shown: answered without an apply.
      same.push_back(seconds([&] { f.document->commitEdit(r, c, text); }));
    }
  }
  state.counters["beginEdit_us"] = median(begin) * 1e6;
  state.counters["cancelEdit_us"] = median(cancel) * 1e6;
  state.counters["cell_us"] = median(cell) * 1e6;
  state.counters["acceptsEdits_us"] = median(accepts) * 1e6;
  state.counters["select_us"] = median(select) * 1e6;
  state.counters["deselect_us"] = median(deselect) * 1e6;
  state.counters["commit_unchanged_us"] = median(same) * 1e6;
}

void BM_Memory(benchmark::State& state) {
  Fixture& f = fixture();
  const int commits = static_cast<int>(bench::scaled(10000));
  for (auto _ : state) {
    const size_t before = heapInUse();
    size_t held = 0;
    for (int i = 0; i < commits; ++i) {
      const std::string value = "memory " + std::to_string(i);
      f.document->commitEdit(f.row(), f.column(), value);
      // The new text in the overlay, the old one in its undo entry, the entry.
      held += 2 * (value.size() + 1) + sizeof(UndoEntry);
    }
    const double grown = static_cast<double>(heapInUse()) - static_cast<double>(before);
    state.counters["heap_grown_MB"] = grown / 1e6;
    state.counters["per_commit_B"] = grown / commits;
    state.counters["beyond_texts_per_commit_B"] = (grown - static_cast<double>(held)) / commits;
    state.counters["undo_entry_B"] = static_cast<double>(sizeof(UndoEntry));
    state.counters["edited_rows"] = static_cast<double>(f.document->overlay().rows().size());
  }
}

void BM_Save(benchmark::State& state) {
  Fixture& f = fixture();
  const int saves = static_cast<int>(bench::shortRun() ? 3 : 15);
  std::vector<double> save, reference;
  double hash = 0;
  double fingerprint = 0;
  bool returnedBeforeHash = true;
  for (auto _ : state) {
    for (int i = 0; i < saves; ++i) {
      SaveRequest answer;
      save.push_back(seconds([&] { answer = f.document->save(); }));
      if (answer.kind() != SaveRequest::Case::showSheet) std::abort();
      reference.push_back(seconds([&] {
        benchmark::DoNotOptimize(summary(f.document->overlay()));
        benchmark::DoNotOptimize(editsDigest(f.document->overlay()));
      }));
      if (i + 1 < saves) continue;
      const auto& sheet = std::get<SaveRequest::ShowSheet>(answer.value).state;
      Task<std::variant<Fingerprint, AppError>> task = f.document->takePendingHash(sheet);
      returnedBeforeHash = returnedBeforeHash && !task.isReady();
      // One job per hash, in save order: the cancelled ones end at their
      // first step, the last is the one the sheet took.
      while (f.io.pending() > 1) f.io.runOne();
      hash = seconds([&] { f.io.runOne(); });
      if (!task.isReady() || !std::holds_alternative<Fingerprint>(task.result())) std::abort();
      fingerprint = seconds([&] {
        benchmark::DoNotOptimize(Fingerprint::of(f.document->url().string()));
      });
    }
  }
  state.counters["save_ms"] = median(save) * 1e3;
  state.counters["summary_digest_ms"] = median(reference) * 1e3;
  state.counters["save_ratio"] = median(save) / median(reference);
  state.counters["hash_s"] = hash;
  state.counters["fingerprint_s"] = fingerprint;
  state.counters["hash_ratio"] = hash / fingerprint;
  state.counters["returned_before_hash"] = returnedBeforeHash ? 1 : 0;
}

BENCHMARK(BM_CommitUndoRedo)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Light)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Iterations(1)->Unit(benchmark::kMillisecond);

void waitForViewJob(Fixture& f) {
  const std::optional<Task<void>> job = f.document->book().job();
  if (job && !f.main.runUntil([&] { return job->isReady(); }, 3600)) std::abort();
}

void BM_DeleteRowsUnderSort(benchmark::State& state) {
  Fixture& f = fixture();
  ViewSnapshot sorted = f.document->book().undoSnapshot();
  sorted.steps = ViewSteps(std::vector<ViewStep>{ViewStep::sort(1, true)});
  sorted.rows = nullptr;
  sorted.needsReapply = false;
  f.document->install(sorted, std::nullopt, true);
  waitForViewJob(f);
  // Half the rows of a short run's small reference.
  const int64_t count = std::min(bench::scaled(5'000'000), f.document->rowCount() / 2);
  const int64_t columns = f.document->columnCount();
  std::vector<double> ours, reference;
  int64_t runs = 0;
  for (auto _ : state) {
    const RowList shown = f.document->view().rows;
    if (!shown || static_cast<int64_t>(shown->size()) <= count) std::abort();
    const Overlay before = f.document->overlay();
    f.document->select(GridSelection(*ClosedRange::of(0, count - 1), *ClosedRange::of(0, columns - 1)));
    std::optional<Task<bool>> deleting;
    // Called from outside the main actor, the call hops onto it first.
    ours.push_back(seconds([&] {
      deleting = f.document->deleteRows(TableEditVia::menu);
      f.main.drain();
    }));
    if (f.document->overlay().rowCount(f.document->table()) !=
        before.rowCount(f.document->table()) - count) {
      std::abort();
    }
    if (!f.main.runUntil([&] { return deleting->isReady(); }, 3600) || !deleting->result()) {
      std::abort();
    }

    std::vector<uint32_t> picked(shown->begin(), shown->begin() + count);
    const double sort = seconds([&] { std::sort(picked.begin(), picked.end()); });
    IndexSet set;
    int64_t found = 0;
    size_t start = 0;
    for (size_t i = 1; i <= picked.size(); ++i) {
      if (i == picked.size() || picked[i] != picked[i - 1] + 1) {
        set.insertRange(picked[start], picked[i - 1]);
        start = i;
        ++found;
      }
    }
    Overlay copy = before;
    const Edit edit = Edit::deleteRows(std::move(set));
    const double remove = seconds([&] { copy.apply(edit, f.document->table()); });
    reference.push_back(sort + remove);
    runs = found;

    if (!f.document->undo()) std::abort();
    waitForViewJob(f);
  }
  state.counters["rows"] = static_cast<double>(count);
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["delete_ms"] = median(ours) * 1e3;
  state.counters["sort_and_overlay_delete_ms"] = median(reference) * 1e3;
  state.counters["ratio"] = median(ours) / median(reference);
}
BENCHMARK(BM_DeleteRowsUnderSort)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
