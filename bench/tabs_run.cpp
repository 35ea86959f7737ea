// Running a query into a result tab on the reference file (9.9 M records,
// bench_make_reference_csv writes it), all cores, each figure beside the
// same steps called directly in the same run:
// - BM_RunIntoTab/k: k = 0 "select * limit 1250000" (10 M cells), k = 1
//   "where price > 50000 sort by date desc limit 1250000": TabsModel::run to
//   "ran" against QueryEngine::run, ResultCSV::data, CSVFile::openResult and
//   index() called one after the other (x_direct: run over direct).
//   main_ms: what the main thread spent on the run (its jobs and the call),
//   with 49 other tabs open; mb: the result's bytes; x_memory: the most
//   resident memory the run added (peak RSS since a reset, less RSS before)
//   over the bytes plus 8 B a row; direct_added_mb: the same of the direct
//   steps.
// - BM_TooLarge: "select *" (79 M cells) to "too_large" against the engine
//   alone (x_engine); no bytes are made.
// - BM_SaveAsTab: a tab of "select * limit 1250000" (10 M cells) with
//   1,000 edits spread over it saved by TabsModel::saveAs against cp + sync
//   of the written file (x_cp: save over cp + sync); main_ms: what the main
//   thread spent on the save.
// - BM_Spin15: 15 threads spinning for a wall-clock slice; cpus: the
//   processors they got, to read the all-core figures by.
//
// usage: bench_tabs_run [benchmark flags] (TSR_REFERENCE_CSV names the file;
// a short run reads its first 125,000 records and limits tenfold smaller)

#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/loaded_tabs.h"
#include "bench/reference_file.h"
#include "bench/spin_loop.h"
#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/document/document_services.h"
#include "core/drafts/edit.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/query/query_engine.h"
#include "core/query/query_table.h"
#include "core/tabs/result_csv.h"
#include "core/tabs/tabs_model.h"

namespace tsr {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A line "<key>: <n> kB" of /proc/self/status, in bytes.
double statusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) * 1024.0;
  }
  return 0;
}
// Resets the peak resident size to the present one; the resident size.
double resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusBytes("VmRSS");
}

// The reference, or in a short run its first records in a file of the
// bench's own folder.
std::filesystem::path benchFile(const std::filesystem::path& folder) {
  MainActor::shared().bindToCurrentThread();
  std::filesystem::path file = bench::requireReferenceCsv();
  if (!bench::shortRun()) return file;
  std::ifstream in(file);
  const std::filesystem::path part = folder / "part.csv";
  std::ofstream out(part);
  std::string line;
  for (int i = 0; i <= 125'000 && std::getline(in, line); ++i) out << line << '\n';
  return part;
}

struct Bench {
  // Removed once the tabs below are closed.
  struct Folder {
    std::filesystem::path path = bench::scratchFolder("tsr-bench-tabs");
    ~Folder() { std::filesystem::remove_all(path); }
  } folder;
  bench::LoadedTabs loaded{benchFile(folder.path), folder.path / "drafts"};
  const std::shared_ptr<DocumentModel>& original = loaded.original;
  const std::shared_ptr<TabsModel>& tabs = loaded.tabs;

  // Pumps the main actor until the task is done; the time its jobs took.
  template <typename T>
  double pump(const Task<T>& task) {
    MainActor& main = MainActor::shared();
    double spent = 0;
    while (!task.isReady()) {
      const auto start = Clock::now();
      if (main.drain() > 0) spent += since(start);
      if (task.isReady()) break;
      struct pollfd fds[1] = {{main.eventFd(), POLLIN, 0}};
      (void)::poll(fds, 1, 10);
    }
    return spent;
  }
  void settle() {
    Task<void> writes = tabs->settled();
    blockOn(writes);
  }
};

Bench& bench() {
  static Bench made;
  return made;
}

int64_t limitRows() { return bench::shortRun() ? 12'500 : 1'250'000; }

std::string query(int64_t k) {
  const std::string limit = std::to_string(limitRows());
  return k == 0 ? "select * limit " + limit : "where price > 50000 sort by date desc limit " + limit;
}

// The steps of a run called directly: engine, bytes, file, index.
int64_t direct(const std::string& text, DocumentModel& original) {
  Task<QueryEngine::Outcome> running = QueryEngine::run(text, queryTable(original), {});
  const QueryEngine::Outcome outcome = blockOn(running);
  const QueryTable& table = std::get<QueryResult>(outcome).table;
  const Bytes data = ResultCSV::data(table);
  const std::shared_ptr<const CSVFile> file = CSVFile::openResult(data);
  Task<CSVTable> indexing = file->index();
  const CSVTable indexed = blockOn(indexing);
  benchmark::DoNotOptimize(indexed.recordCount());
  return data->size();
}

void BM_RunIntoTab(benchmark::State& state) {
  Bench& b = bench();
  const std::string text = query(state.range(0));
  // 49 small tabs beside the one the runs land in: their snapshots are
  // part of every run's main-thread work.
  while (b.tabs->tabs().size() < 49) {
    b.tabs->setBarText("select name limit 100");
    Task<TabRunOutcome> small = b.tabs->run(TabRunTarget::newTab);
    b.pump(small);
  }
  b.settle();
  double runTime = 0;
  double directTime = 0;
  double mainTime = 0;
  double bytes = 0;
  double added = 0;
  double directAdded = 0;
  int runs = 0;
  for (auto _ : state) {
    const double before = resetPeak();
    auto start = Clock::now();
    bytes = static_cast<double>(direct(text, *b.original));
    directTime += since(start);
    directAdded = std::max(directAdded, statusBytes("VmHWM") - before);

    // The 50th tab, then runs into it (the last landed is on show).
    const TabRunTarget target = b.tabs->tabs().size() >= 50 ? TabRunTarget::thisTab : TabRunTarget::newTab;
    b.tabs->setBarText(text);
    const double resident = resetPeak();
    start = Clock::now();
    const auto callStart = Clock::now();
    Task<TabRunOutcome> running = b.tabs->run(target);
    double main = since(callStart);
    main += b.pump(running);
    runTime += since(start);
    mainTime += main;
    added = std::max(added, statusBytes("VmHWM") - resident);
    if (running.result().kind() != TabRunOutcome::Case::ran) state.SkipWithError("the run did not land");
    ++runs;
    state.PauseTiming();
    b.settle();
    state.ResumeTiming();
  }
  state.counters["run_ms"] = runTime / runs * 1e3;
  state.counters["direct_ms"] = directTime / runs * 1e3;
  state.counters["x_direct"] = runTime / directTime;
  state.counters["main_ms"] = mainTime / runs * 1e3;
  state.counters["mb"] = bytes / 1e6;
  state.counters["added_mb"] = added / 1e6;
  state.counters["direct_added_mb"] = directAdded / 1e6;
  state.counters["x_memory"] = added / (bytes + 8.0 * static_cast<double>(b.tabs->tabs().back()->model()->rowCount()));
}
BENCHMARK(BM_RunIntoTab)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(bench::shortRun() ? 1 : 4)->UseRealTime();

void BM_TooLarge(benchmark::State& state) {
  Bench& b = bench();
  double runTime = 0;
  double engineTime = 0;
  int runs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Task<QueryEngine::Outcome> engine = QueryEngine::run("select *", queryTable(*b.original), {});
    benchmark::DoNotOptimize(blockOn(engine).index());
    engineTime += since(start);

    b.tabs->setBarText("select *");
    start = Clock::now();
    Task<TabRunOutcome> running =
        b.tabs->run(b.tabs->shown() != 0 ? TabRunTarget::thisTab : TabRunTarget::newTab);
    b.pump(running);
    runTime += since(start);
    const TabRunOutcome outcome = running.result();
    // A short run's part file stays under the limit and lands instead.
    if (!bench::shortRun() && outcome.kind() != TabRunOutcome::Case::failed) state.SkipWithError("not refused");
    ++runs;
  }
  state.counters["run_ms"] = runTime / runs * 1e3;
  state.counters["engine_ms"] = engineTime / runs * 1e3;
  state.counters["x_engine"] = runTime / engineTime;
}
BENCHMARK(BM_TooLarge)->Unit(benchmark::kMillisecond)->Iterations(bench::shortRun() ? 1 : 4)->UseRealTime();

// cp of the file and a sync of the copy, as a shell does it.
double copyAndSync(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::remove(to);
  const auto start = Clock::now();
  const std::string command = "cp '" + from.string() + "' '" + to.string() + "' && sync '" + to.string() + "'";
  if (std::system(command.c_str()) != 0) return -1;
  return since(start);
}

void BM_SaveAsTab(benchmark::State& state) {
  Bench& b = bench();
  b.tabs->setBarText("select * limit " + std::to_string(limitRows() * (bench::shortRun() ? 10 : 1)));
  Task<TabRunOutcome> running = b.tabs->run(TabRunTarget::newTab);
  b.pump(running);
  b.settle();
  const auto tab = b.tabs->tab(b.tabs->shown());
  if (!tab) {
    state.SkipWithError("the run did not land");
    return;
  }
  DocumentModel& document = *tab->model();
  const int64_t rows = document.rowCount();
  for (int64_t i = 0; i < 1000; ++i) {
    (void)document.apply(Edit::setCells(i * (rows / 1000), i % 8, {{"edited " + std::to_string(i)}}), std::nullopt);
  }
  Task<void> journaled = document.workingCopySettled();
  b.pump(journaled);
  const std::filesystem::path target = b.folder.path / "saved.csv";
  double saveTime = 0;
  double copyTime = 0;
  double mainTime = 0;
  int runs = 0;
  for (auto _ : state) {
    std::filesystem::remove(target);
    const auto start = Clock::now();
    Task<void> saving = b.tabs->saveAs(tab->number(), target);
    double main = since(start);
    main += b.pump(saving);
    saveTime += since(start);
    mainTime += main;
    saving.result();
    state.PauseTiming();
    b.settle();
    state.ResumeTiming();
    copyTime += copyAndSync(target, b.folder.path / "copied.csv");
    ++runs;
  }
  state.counters["save_ms"] = saveTime / runs * 1e3;
  state.counters["cp_sync_ms"] = copyTime / runs * 1e3;
  state.counters["x_cp"] = saveTime / copyTime;
  state.counters["main_ms"] = mainTime / runs * 1e3;
  state.counters["mb"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
}
BENCHMARK(BM_SaveAsTab)->Unit(benchmark::kMillisecond)->Iterations(bench::shortRun() ? 1 : 4)->UseRealTime();

const bool kSpin15 = bench::registerSpin15();

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
