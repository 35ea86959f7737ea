// The document's saves over a copy of the reference file (see
// reference_file.h) with three edited cells, each against `cp` + `sync FILE`
// of the same file timed right before it in the same run:
//   confirmReplace: from the confirm to the replaced answer, the sheet's hash
//     already done (it ran while the user read the sheet);
//   replaceDirectly: from save() to the replaced answer, the hash included,
//     as when the user chose not to be asked again;
//   saveAs: from the call to its end (the new file written, synced, the
//     draft dropped);
//   working copy: one write of working.csv, from the timer to its end.
// Then the timer's share of the main thread with 1,000,000 edited cells:
// from the timer's firing to the write handed to the I/O lane.
//
// Every pool job runs on this thread when the figure's loop says so, so the
// main thread's work and the background work are timed apart. The read of
// the saved file that a save starts is not part of its figure.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <variant>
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

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "document_saving: %s\n", what);
  std::exit(1);
}

// A main actor on this thread and manual pools: nothing runs unless pumped.
struct Lanes {
  ManualScheduler clock;
  MainActor main{clock};
  ManualPool compute;
  ManualPool io;
  std::shared_ptr<ManualScheduler> timers = std::make_shared<ManualScheduler>();

  Lanes() { main.bindToCurrentThread(); }
  // Runs jobs, the main actor's first, until `done`; waits for the main
  // actor when only other threads' work is left.
  void until(const std::function<bool()>& done) {
    const auto began = Clock::now();
    while (!done()) {
      if (main.drain() > 0) continue;
      if (io.runOne() || compute.runOne()) continue;
      (void)main.runUntil([&] { return done() || io.pending() > 0 || compute.pending() > 0; }, 0.01);
      if (Clock::now() - began > std::chrono::minutes(10)) fail("a step never ended");
    }
  }
  void settle() {
    while (main.drain() + compute.runAll() + io.runAll() > 0) {
    }
  }
};

struct Scratch {
  fs::path folder = bench::scratchFolder("bench-saving");
  fs::path reference = bench::requireReferenceCsv();
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // cp + sync of the reference to `to`: the figure every save is held to.
  double copy(const fs::path& to) {
    return seconds([&] { shell("cp " + quoted(reference) + " " + quoted(to) + " && sync " + quoted(to)); });
  }
};

// A document over `file`, indexed, with three edited cells journaled (the
// first edit makes the draft and its base copy: not timed), and the disk
// settled so that no earlier write-back lands in a figure.
std::shared_ptr<DocumentModel> editedDocument(Lanes& lanes, const fs::path& file,
                                              const fs::path& drafts,
                                              std::shared_ptr<CountingTelemetry> telemetry) {
  auto document = DocumentModel::make(
      file, OpenSource::dialog,
      DocumentServices{DraftStore(drafts), std::move(telemetry), lanes.timers,
                       [] { return Date::fromUnix(1'700'000'000); }, GridMetrics{7, 16}, nullptr,
                       icu::Locale("en_US"), Runtime(lanes.main, lanes.compute, lanes.io)},
      std::nullopt);
  document->setTable(blockOn(CSVFile::open(file)->index(), lanes.main));
  document->setPhase(DocumentPhase::indexed());
  const int64_t rows = document->table().rowCount();
  for (int64_t row : {int64_t{1}, rows / 2, rows - 2}) {
    if (!document->commitEdit(row, 0, "edited")) fail("an edit was refused");
  }
  lanes.settle();
  // The timer the edits armed is not part of the saves.
  (void)document->cancelWorkingCopy();
  ::sync();
  return document;
}

void BM_Saves(benchmark::State& state) {
  Scratch scratch;
  auto telemetry = std::make_shared<CountingTelemetry>();
  bench::warmPageCache(scratch.reference);
  const int runs = bench::shortRun() ? 1 : 3;
  std::vector<double> cpConfirm, confirm, cpDirect, direct, cpSaveAs, saveAs, cpWorking, working;
  for (auto _ : state) {
    for (int run = 0; run < runs; ++run) {
      Lanes lanes;
      const fs::path original = scratch.folder / "original.csv";
      const fs::path drafts = scratch.folder / "Drafts";

      // confirmReplace after the sheet's hash, ticking "don't ask again".
      cpConfirm.push_back(scratch.copy(original));
      auto document = editedDocument(lanes, original, drafts, telemetry);
      const SaveRequest asked = document->save();
      if (asked.kind() != SaveRequest::Case::showSheet) fail("no replace sheet");
      lanes.settle();  // the sheet's hash
      const ReplaceSheetState sheet = std::get<SaveRequest::ShowSheet>(asked.value).state;
      confirm.push_back(seconds([&] {
        Task<SaveRequest> replacing = document->confirmReplace(sheet, true, false);
        lanes.until([&] { return replacing.isReady(); });
        if (replacing.result().kind() != SaveRequest::Case::replaced) fail("confirmReplace failed");
      }));
      lanes.settle();  // the read of the replaced file

      // replaceDirectly, its hash included, on the file just replaced.
      const fs::path spare = scratch.folder / "spare.csv";
      cpDirect.push_back(scratch.copy(spare));
      fs::remove(spare);
      const int64_t rows = document->table().rowCount();
      for (int64_t row : {int64_t{2}, rows / 3, rows - 3}) {
        if (!document->commitEdit(row, 0, "again")) fail("an edit was refused");
      }
      lanes.settle();
      (void)document->cancelWorkingCopy();
      ::sync();
      direct.push_back(seconds([&] {
        const SaveRequest request = document->save();
        if (request.kind() != SaveRequest::Case::replaceDirectly) fail("not replaced directly");
        Task<SaveRequest> replacing =
            document->replaceDirectly(std::get<SaveRequest::ReplaceDirectly>(request.value).state);
        lanes.until([&] { return replacing.isReady(); });
        if (replacing.result().kind() != SaveRequest::Case::replaced) fail("replaceDirectly failed");
      }));
      lanes.settle();
      document.reset();
      fs::remove(original);

      // A working-copy write, then save as to a new file.
      cpWorking.push_back(scratch.copy(original));
      document = editedDocument(lanes, original, drafts, telemetry);
      working.push_back(seconds([&] {
        document->scheduleWorkingCopy();
        lanes.timers->advance(3.0);
        lanes.settle();
      }));
      const fs::path saved = scratch.folder / "saved.csv";
      cpSaveAs.push_back(scratch.copy(spare));
      fs::remove(spare);
      ::sync();
      saveAs.push_back(seconds([&] {
        Task<void> saving = document->saveAs(saved);
        lanes.until([&] { return saving.isReady(); });
        saving.result();
      }));
      lanes.settle();
      document.reset();
      fs::remove(original);
      fs::remove(saved);
      fs::remove_all(drafts);
    }
  }
  const auto put = [&](const std::string& name, const std::vector<double>& ours,
                       const std::vector<double>& copies) {
    state.counters[name + "_s"] = median(ours);
    state.counters[name + "_cp_sync_s"] = median(copies);
    state.counters[name + "_ratio"] = median(ours) / median(copies);
  };
  put("confirmReplace", confirm, cpConfirm);
  put("replaceDirectly", direct, cpDirect);
  put("saveAs", saveAs, cpSaveAs);
  put("workingCopy", working, cpWorking);
}

// The main thread's part of a working-copy write with many edited cells: the
// timer's action copies the document's values into the job and hands it on.
void BM_WorkingCopyTimerShare(benchmark::State& state) {
  Scratch scratch;
  Lanes lanes;
  auto telemetry = std::make_shared<CountingTelemetry>();
  const fs::path original = scratch.folder / "original.csv";
  scratch.copy(original);
  auto document = editedDocument(lanes, original, scratch.folder / "Drafts", telemetry);
  std::mt19937_64 random{31};
  Overlay overlay = document->overlay();
  const int64_t cells = bench::scaled(1'000'000);
  const int64_t rows = document->table().rowCount();
  const int64_t columns = document->table().columnCount();
  for (int64_t i = 0; i < cells; ++i) {
    overlay.apply(Operation::setCell(static_cast<int64_t>(random() % rows),
                                     static_cast<int64_t>(random() % columns),
                                     "edited " + std::to_string(i)),
                  document->table());
  }
  document->setOverlay(std::move(overlay));
  std::vector<double> share;
  double write = 0;
  for (auto _ : state) {
    const int fires = bench::shortRun() ? 2 : 5;
    for (int i = 0; i < fires; ++i) {
      document->scheduleWorkingCopy();
      share.push_back(seconds([&] {
        lanes.timers->advance(3.0);
        lanes.main.drain();
      }));
      if (lanes.io.pending() == 0) fail("the timer handed no write on");
      write = seconds([&] { lanes.settle(); });
    }
  }
  state.counters["timer_main_thread_ms"] = median(share) * 1e3;
  state.counters["edited_rows"] = static_cast<double>(document->overlay().rows().size());
  state.counters["write_with_those_edits_s"] = write;
  document.reset();
}

BENCHMARK(BM_Saves)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkingCopyTimerShare)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
