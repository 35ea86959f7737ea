// The first edit of a document over the reference file, read as a session
// reads it (so its fingerprint is known), on the process's runtime.
//
// FirstEdit: the time until commitEdit returns (the draft's record and the
// synced journal line; the base copy runs behind it) and the time until the
// base copy stands proven, against `cp` of the same file into the same
// folder and against `cp` + `sync` of that copy (the base copy is synced),
// each timed in the same run, alternating with ours. Between rounds the
// draft is discarded, so that each round's edit is a first edit again.
// The folder is a fresh one beside the reference, removed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/document/document_model.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"
#include "core/foundation/thread_pool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tsr;

class QuietTelemetry final : public Telemetry {
 public:
  void track(std::string_view, const TelemetryProperties&) override {}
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

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void FirstEdit(benchmark::State& state) {
  const fs::path reference = bench::requireReferenceCsv();
  const fs::path folder = bench::scratchFolder("bench-first-edit");
  bench::warmPageCache(reference);
  MainActor& main = MainActor::shared();
  main.bindToCurrentThread();
  auto document = DocumentModel::make(
      reference, OpenSource::dialog,
      DocumentServices{DraftStore(folder / "Drafts"), std::make_shared<QuietTelemetry>(),
                       std::make_shared<MainQueueScheduler>(main), [] { return Date::now(); },
                       GridMetrics{7, 16}, nullptr, icu::Locale("en_US"), Runtime::shared()},
      std::nullopt);
  Task<void> loading = document->load();
  blockOn(loading, main);

  const int rounds = bench::shortRun() ? 1 : 5;
  std::vector<double> edit, copy, cp, cpSync;
  const fs::path copied = folder / "cp.csv";
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const std::string value = "first " + std::to_string(round);
      edit.push_back(seconds([&] { document->commitEdit(round, 1, value); }));
      if (!document->draft()) {
        state.SkipWithError("the first edit made no draft");
        return;
      }
      const auto started = Clock::now();
      Task<void> settled = document->baseCopySettled();
      blockOn(settled, main);
      copy.push_back(edit.back() + std::chrono::duration<double>(Clock::now() - started).count());
      if (!fs::exists(document->draft()->baseURL())) {
        state.SkipWithError("the base copy failed");
        return;
      }
      document->discardDraft(std::nullopt);

      cp.push_back(seconds([&] {
        if (std::system(("cp " + quoted(reference) + " " + quoted(copied)).c_str()) != 0) std::abort();
      }));
      fs::remove(copied);
      cpSync.push_back(seconds([&] {
        if (std::system(("cp " + quoted(reference) + " " + quoted(copied) + " && sync " +
                         quoted(copied)).c_str()) != 0) {
          std::abort();
        }
      }));
      fs::remove(copied);
    }
  }
  document->close();
  state.counters["edit_ms"] = median(edit) * 1e3;
  state.counters["copy_s"] = median(copy);
  state.counters["cp_s"] = median(cp);
  state.counters["cp_sync_s"] = median(cpSync);
  state.counters["copy_vs_cp"] = median(copy) / median(cp);
  state.counters["copy_vs_cp_sync"] = median(copy) / median(cpSync);
  state.counters["MB"] = static_cast<double>(fs::file_size(reference)) / 1e6;
  std::error_code ec;
  fs::remove_all(folder, ec);
}

BENCHMARK(FirstEdit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
