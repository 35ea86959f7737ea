// The query bar's completion over a wide sheet, beside a reference measured
// in the same run:
// - BM_CompletionKeystroke: one edit of "select col_1…" over 10,000 columns
//   (the slot, the select list, the match of every title and the list of 8),
//   against one pass of Overlay::columnName over the columns
//   (x_columnName: keystroke over the pass).
//
// usage: bench_completion [benchmark flags]

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/loaded_tabs.h"
#include "bench/reference_file.h"
#include "core/document/document_model.h"
#include "core/document/document_services.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/query/query_text.h"
#include "core/tabs/tabs_model.h"

namespace tsr {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kColumns = 10'000;

// A 10,000-column file, three rows.
std::filesystem::path wideFile(const std::filesystem::path& folder) {
  MainActor::shared().bindToCurrentThread();
  const std::filesystem::path file = folder / "wide.csv";
  std::ofstream out(file);
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < kColumns; ++c) {
      out << (c ? "," : "") << (row == 0 ? "col_" + std::to_string(c) : std::to_string(row * c));
    }
    out << '\n';
  }
  return file;
}

struct Wide {
  // Removed once the tabs below are closed.
  struct Folder {
    std::filesystem::path path = bench::scratchFolder("tsr-bench-completion");
    ~Folder() { std::filesystem::remove_all(path); }
  } folder;
  bench::LoadedTabs loaded{wideFile(folder.path), folder.path / "drafts"};
  const std::shared_ptr<DocumentModel>& original = loaded.original;
  const std::shared_ptr<TabsModel>& tabs = loaded.tabs;
};

void BM_CompletionKeystroke(benchmark::State& state) {
  Wide wide;
  const std::string texts[] = {"select col_1", "select col_12"};
  double keystrokes = 0;
  double passes = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const std::string& text = texts[n % 2];
    auto start = Clock::now();
    wide.tabs->barEdited(text, queryLength(text));
    keystrokes += since(start);
    benchmark::DoNotOptimize(wide.tabs->completionList());
    start = Clock::now();
    benchmark::DoNotOptimize(wide.original->columnNames());
    passes += since(start);
    ++n;
  }
  state.counters["x_columnName"] = keystrokes / passes;
  state.counters["keystroke_us"] = keystrokes / static_cast<double>(n) * 1e6;
  state.counters["pass_us"] = passes / static_cast<double>(n) * 1e6;
}
BENCHMARK(BM_CompletionKeystroke)->Unit(benchmark::kMicrosecond)->Iterations(bench::shortRun() ? 20 : 400);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
