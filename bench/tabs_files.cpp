// The tab list and history files of a tabs model with 50 stored tabs of
// 20,000 rows by 10 columns (2,000 rows in a short run), each figure beside
// a reference measured in the same run:
// - BM_TabsJsonWrite: saveTabs() until the chain has written tabs.json
//   (ms_chain) against FileIO::atomicWrite of the same bytes plus the
//   folder flush (ms_plain); x_plain = chain / plain (target <= 1.3).
//   us_saveTabs: the main thread's part, the call itself, in processor time
//   of the thread; x_main = that over the chain's write (target < 0.01).
// - BM_ReadStored: readStored of the draft folder against reading and
//   parsing the same files plainly (tabs.json, history.json, each tab
//   folder's listing, base.json and result.json); x_plain (target <= 1.5).
// - BM_Load: load() until every tab is indexed against loading the 50 tab
//   documents one after another; x_sequential (target <= 0.6);
//   ms_longest_main_step: the longest single pump of the main actor during
//   load() (target <= 2), beside ms_longest_step_alone, the longest of one
//   document loading alone; cpus: what 15 spinning threads got in this run.
//
// usage: bench_tabs_files [--benchmark_...] (files go to a folder beside
// $TSR_REFERENCE_CSV's place, removed at the end)

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/reference_file.h"
#include "bench/spin_loop.h"
#include "core/document/document_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "core/drafts/journal.h"
#include "core/foundation/json.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/platform/bookmark.h"
#include "core/platform/file_io.h"
#include "core/platform/folder_listing.h"
#include "core/platform/whole_file.h"
#include "core/tabs/tab_folders.h"
#include "core/tabs/tabs_model.h"

namespace {

using namespace tsr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTabs = 50;
constexpr int kColumns = 10;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's processor time, unlike the wall clock blind to the other
// programs of a busy machine.
double threadMilliseconds() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) * 1e-6;
}

// One drafts folder for the whole run: an original with a draft, and 50
// result tabs stored in it as a landed result leaves them.
struct Stage {
  fs::path root;
  fs::path original;
  DraftStore store{fs::path()};
  Draft draft;
  std::vector<Draft> tabDrafts;

  Stage() : root(bench::scratchFolder("tsr-bench-tabs")), store(root / "Drafts") {
    original = root / "original.csv";
    std::string text = "id,name,amount\n";
    for (int i = 0; i < 100; ++i) text += std::to_string(i) + ",n" + std::to_string(i) + ",1.5\n";
    writeWholeFile(original, text);
    draft = store.create(original, Fingerprint::of(original.string()), bookmarkData(original),
                         [](const AppError&) {});
    Journal(draft).append(Operation::setCell(0, 1, "edited"));

    const int64_t rows = bench::scaled(20'000);
    TabsFile list;
    list.shown = 1;
    HistoryFile history;
    for (int number = 1; number <= kTabs; ++number) {
      std::string csv;
      for (int c = 0; c < kColumns; ++c) csv += (c ? ",c" : "c") + std::to_string(c);
      csv += '\n';
      for (int64_t r = 0; r < rows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
          if (c) csv += ',';
          csv += c % 3 == 0 ? std::to_string(r * 7 + c) : "text " + std::to_string((r + number) % 977);
        }
        csv += '\n';
      }
      const Draft tabDraft = newTabDraft(draft.folder, number, Date::now());
      ResultFile result;
      for (int c = 0; c < kColumns; ++c) result.types.push_back(c % 3 == 0 ? "number" : "text");
      const auto* bytes = reinterpret_cast<const uint8_t*>(csv.data());
      if (auto failed = writeTabDraftFiles(tabDraft, {bytes, csv.size()}, result)) {
        std::fprintf(stderr, "tab draft: %s\n", failed->description().c_str());
        std::exit(1);
      }
      tabDrafts.push_back(tabDraft);
      TabsFile::Entry entry;
      entry.number = number;
      entry.query = "select c0, c1 from original where c0 > " + std::to_string(number);
      entry.ranAt = Date::now();
      list.tabs.push_back(entry);
      history.queries.push_back(entry.query);
    }
    list.nextNumber = kTabs + 1;
    writeWholeFile(draft.folder / "tabs.json", list.encode());
    writeWholeFile(draft.folder / "history.json", history.encode());
  }
  ~Stage() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static void writeWholeFile(const fs::path& path, const std::string& text) {
    FileIO::atomicWrite(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        path);
  }

  DocumentServices services() const {
    return DocumentServices{store,
                            std::make_shared<RecordingTelemetry>(),
                            std::make_shared<MainQueueScheduler>(MainActor::shared()),
                            [] { return Date::now(); },
                            GridMetrics{7, 16},
                            nullptr,
                            icu::Locale("en_US"),
                            Runtime::shared()};
  }
};

Stage& stage() {
  static Stage made;
  return made;
}

// Pumps the main actor on this thread until the task ends; the longest
// single pump in milliseconds.
double pump(const Task<void>& task) {
  MainActor& main = MainActor::shared();
  double longest = 0;
  while (!task.isReady()) {
    const auto from = Clock::now();
    if (main.drain() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      continue;
    }
    longest = std::max(longest, milliseconds(Clock::now() - from));
  }
  return longest;
}

// A tabs model over the stage's original with its 50 tabs loaded.
std::shared_ptr<TabsModel> loadedTabs(double* longestStep = nullptr) {
  auto tabs = TabsModel::make(DocumentModel::make(stage().original, OpenSource::finder,
                                                  stage().services(), std::nullopt));
  Task<void> load = tabs->load();
  const double longest = pump(load);
  if (longestStep) *longestStep = longest;
  if (tabs->tabs().size() != kTabs) {
    std::fprintf(stderr, "load restored %zu tabs\n", tabs->tabs().size());
    std::exit(1);
  }
  for (const auto& tab : tabs->tabs()) {
    if (tab->model()->phase() != DocumentPhase::indexed()) {
      std::fprintf(stderr, "tab %lld is not indexed\n", static_cast<long long>(tab->number()));
      std::exit(1);
    }
  }
  return tabs;
}

void closeAndSettle(const std::shared_ptr<TabsModel>& tabs) {
  tabs->close();
  Task<void> settled = tabs->settled();
  pump(settled);
}

void BM_TabsJsonWrite(benchmark::State& state) {
  MainActor::shared().bindToCurrentThread();
  auto tabs = loadedTabs();
  const fs::path target = stage().draft.folder / "tabs.json";
  const fs::path plainTarget = stage().root / "plain" / "tabs.json";
  fs::create_directories(plainTarget.parent_path());
  double chain = 0, plain = 0, call = 0;
  int64_t rounds = 0;
  std::string bytes;
  const auto plainWrite = [&] {
    const auto from = Clock::now();
    FileIO::atomicWrite(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                        plainTarget);
    (void)FileIO::flushFolder(plainTarget, false);
    return milliseconds(Clock::now() - from);
  };
  for (auto _ : state) {
    // Which write goes first alternates, so that neither always finds the
    // disk's queue emptied by the other.
    if (rounds % 2 == 1) plain += plainWrite();
    const auto started = Clock::now();
    const double cpuStarted = threadMilliseconds();
    tabs->saveTabs();
    call += threadMilliseconds() - cpuStarted;
    Task<void> settled = tabs->settled();
    pump(settled);
    const auto written = Clock::now();
    if (bytes.empty()) (void)readWhole(target, bytes);
    if (rounds % 2 == 0) plain += plainWrite();
    chain += milliseconds(written - started);
    ++rounds;
  }
  closeAndSettle(tabs);
  state.counters["ms_chain"] = chain / rounds;
  state.counters["ms_plain"] = plain / rounds;
  state.counters["x_plain"] = chain / plain;
  state.counters["us_saveTabs"] = call * 1000 / rounds;
  state.counters["x_main"] = call / chain;
}
BENCHMARK(BM_TabsJsonWrite)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(2))->UseRealTime();

// The same files read and parsed with nothing of the model's checks.
size_t plainRead(const fs::path& folder) {
  size_t parsed = 0;
  std::string bytes;
  for (const char* name : {"history.json", "tabs.json"}) {
    bytes.clear();
    if (readWhole(folder / name, bytes) == 0 && parseJson(bytes)) ++parsed;
  }
  for (int number = 1; number <= kTabs; ++number) {
    const fs::path tabFolder = folder / "tabs" / std::to_string(number);
    std::vector<std::string> names;
    if (listFolder(tabFolder.string(), names) != 0) continue;
    for (const std::string& name : names) {
      for (const char* file : {"base.json", "result.json"}) {
        bytes.clear();
        if (readWhole(tabFolder / name / file, bytes) == 0 && parseJson(bytes)) ++parsed;
      }
    }
  }
  return parsed;
}

void BM_ReadStored(benchmark::State& state) {
  const fs::path folder = stage().draft.folder;
  double ours = 0, plain = 0;
  int64_t rounds = 0;
  const auto plainRound = [&] {
    const auto from = Clock::now();
    benchmark::DoNotOptimize(plainRead(folder));
    return milliseconds(Clock::now() - from);
  };
  for (auto _ : state) {
    if (rounds % 2 == 1) plain += plainRound();
    const auto started = Clock::now();
    TabsModel::Stored stored = TabsModel::readStored(folder);
    ours += milliseconds(Clock::now() - started);
    benchmark::DoNotOptimize(stored);
    if (rounds % 2 == 0) plain += plainRound();
    if (stored.tabs.size() != kTabs || !stored.tabs.back().result) std::exit(1);
    ++rounds;
  }
  state.counters["ms_ours"] = ours / rounds;
  state.counters["ms_plain"] = plain / rounds;
  state.counters["x_plain"] = ours / plain;
}
BENCHMARK(BM_ReadStored)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(1))->UseRealTime();

void BM_Load(benchmark::State& state) {
  MainActor::shared().bindToCurrentThread();
  double together = 0, sequential = 0, longest = 0, longestAlone = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    double step = 0;
    auto tabs = loadedTabs(&step);
    const auto loaded = Clock::now();
    state.PauseTiming();
    closeAndSettle(tabs);

    // The reference: the same documents, one after another, beside a
    // loaded original.
    auto original = DocumentModel::make(stage().original, OpenSource::finder, stage().services(),
                                        std::nullopt);
    Task<void> originalLoad = original->load();
    pump(originalLoad);
    const auto sequentialStarted = Clock::now();
    std::vector<std::shared_ptr<DocumentModel>> documents;
    for (int number = 1; number <= kTabs; ++number) {
      const Draft& draft = stage().tabDrafts[static_cast<size_t>(number - 1)];
      auto document = DocumentModel::make(draft, DraftStore(draft.folder.parent_path()), *original,
                                          "tab-" + std::to_string(number));
      Task<void> load = document->load();
      longestAlone = std::max(longestAlone, pump(load));
      documents.push_back(std::move(document));
    }
    const auto sequentialDone = Clock::now();
    for (const auto& document : documents) document->close();
    original->close();
    state.ResumeTiming();

    together += milliseconds(loaded - started);
    sequential += milliseconds(sequentialDone - sequentialStarted);
    longest = std::max(longest, step);
  }
  state.counters["ms_sequential"] = sequential / static_cast<double>(state.iterations());
  state.counters["x_sequential"] = together / sequential;
  state.counters["ms_longest_main_step"] = longest;
  state.counters["ms_longest_step_alone"] = longestAlone;
  state.counters["cpus"] = bench::spin15Cpus(bench::shortRun() ? 0.05 : 0.5);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(bench::minSeconds(2))->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
