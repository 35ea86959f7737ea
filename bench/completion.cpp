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

struct Wide {
  std::filesystem::path folder = bench::scratchFolder("tsr-bench-completion");
  std::shared_ptr<DocumentModel> original;
  std::shared_ptr<TabsModel> tabs;

  Wide() {
    MainActor::shared().bindToCurrentThread();
    const std::filesystem::path file = folder / "wide.csv";
    {
      std::ofstream out(file);
      for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < kColumns; ++c) {
          out << (c ? "," : "") << (row == 0 ? "col_" + std::to_string(c) : std::to_string(row * c));
        }
        out << '\n';
      }
    }
    MainActor& main = MainActor::shared();
    DocumentServices services{DraftStore(folder / "drafts"),
                              std::make_shared<RecordingTelemetry>(),
                              std::make_shared<MainQueueScheduler>(main),
                              [] { return Date(); },
                              GridMetrics{7, 16},
                              nullptr,
                              icu::Locale("en_US"),
                              Runtime(main, ThreadPool::shared(), ThreadPool::io())};
    original = DocumentModel::make(std::filesystem::absolute(file), OpenSource::dialog, std::move(services),
                                   std::nullopt);
    tabs = TabsModel::make(original);
    Task<void> loading = tabs->load();
    blockOn(loading);
  }
  ~Wide() {
    tabs->close();
    Task<void> writes = tabs->settled();
    blockOn(writes);
    std::filesystem::remove_all(folder);
  }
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
