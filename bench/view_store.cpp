// Saved views.
//
// LoadThousand: ViewStore::load over a folder of 1,000 view files of which
// none matches the file asked for (so every file is read and decoded, and
// every bookmark resolved), against `cat` of the same files to /dev/null,
// timed apart in the same run. The folder is made beside the reference file
// (see reference_file.h) and removed at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/reference_file.h"
#include "core/platform/bookmark.h"
#include "core/platform/uuid.h"
#include "core/view/view_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

tsr::SavedView typicalView(const fs::path& file, int i) {
  tsr::SavedView view;
  view.id = tsr::newUUIDString();
  view.originalPath = "/home/user/Documents/reports/" + std::to_string(i) + "/sales.csv";
  if (i % 2 == 0) view.bookmark = tsr::bookmarkData(file);
  view.steps = {tsr::SavedStep{"sort", 2, false, {}, {}, {}, {}},
                tsr::SavedStep{"filter", 4, {}, ">=", "100", {}, {}},
                tsr::SavedStep{"filter", 1, {}, {}, {}, {}, std::vector<std::string>{"EUR", "USD"}},
                tsr::SavedStep{"hide", 7, {}, {}, {}, {}, {}}};
  view.dateOrders = {{"3", "day_month"}};
  view.columnTypes = tsr::SavedView::Settings{{"5", "number"}};
  view.numberKinds = tsr::SavedView::Settings{{"4", "money"}, {"6", "price"}};
  return view;
}

void LoadThousand(benchmark::State& state) {
  const fs::path work = tsr::bench::scratchFolder("tsr-bench-views");
  const fs::path asked = work / "asked.csv";
  const fs::path other = work / "other.csv";
  std::FILE* out = std::fopen(asked.c_str(), "w");
  std::fputs("a\n", out);
  std::fclose(out);
  out = std::fopen(other.c_str(), "w");
  std::fputs("b\n", out);
  std::fclose(out);

  tsr::ViewStore store(work / "Views");
  for (int i = 0; i < 1000; ++i) store.save(typicalView(other, i), std::nullopt);
  const std::string cat = "cat '" + (work / "Views").string() + "'/*.json > /dev/null";

  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (store.load(asked)) state.SkipWithError("a view matched");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    start = Clock::now();
    if (std::system(cat.c_str()) != 0) state.SkipWithError("cat failed");
    reference += std::chrono::duration<double>(Clock::now() - start).count();
    state.ResumeTiming();
  }
  fs::remove_all(work);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ms"] = 1000 * ours / iterations;
  state.counters["cat_ms"] = 1000 * reference / iterations;
  state.counters["ratio"] = ours / reference;
}

}  // namespace

BENCHMARK(LoadThousand)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
