// Whether a result tab has unsaved edits, and how many cells they touch, on
// a result of 1,000,000 edited cells that was saved and then edited once,
// against the same calls on two equal overlays built apart (no block
// shared), measured in the same run:
// - BM_TabEdits/0: hasEdits; BM_TabEdits/1: editedCells.
//   shared_us: the saved-then-edited call; apart_us: the reference;
//   ratio: shared over apart (at most 0.01 is the aim);
//   allocations: operator new calls per shared call.
//
// usage: bench_tab_edits [benchmark flags] (TSR_BENCH_SHORT=1: 100,000 cells)

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/heap_count.h"
#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/tabs/result_tab.h"

using tsr::bench::gAllocations;

namespace tsr {
namespace {

const int64_t kCells = tsr::bench::scaled(1'000'000);

// A result of kCells rows and two columns.
const CSVTable& resultTable() {
  static const CSVTable table = [] {
    std::string text = "id,value\n";
    text.reserve(static_cast<size_t>(kCells) * 12);
    for (int64_t r = 0; r < kCells; ++r) text += std::to_string(r) + ",v\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    return blockOn(CSVFile::open(std::move(bytes))->index()).withLayout(0, true);
  }();
  return table;
}

// One edited cell in every row, as a user's edits land: one at a time.
Overlay editedOverlay() {
  const CSVTable& table = resultTable();
  Overlay overlay;
  for (int64_t r = 0; r < kCells; ++r) {
    overlay.apply(Edit::operation(Operation::setCell(r, 1, "e" + std::to_string(r))), table);
  }
  return overlay;
}

double microseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void BM_TabEdits(benchmark::State& state) {
  const bool counting = state.range(0) == 1;
  const CSVTable& table = resultTable();
  // Saved, then one more edit: the current overlay shares all blocks but one.
  const Overlay saved = editedOverlay();
  Overlay current = saved;
  current.apply(Edit::operation(Operation::setCell(kCells / 2, 0, "one more")), table);
  const std::optional<Overlay> savedAsTab = saved;
  // The reference: an equal overlay built apart.
  const std::optional<Overlay> apart = editedOverlay();

  auto call = [&](const Overlay& now, const std::optional<Overlay>& then) {
    return counting ? editedCellsSince(now, then, table) : (hasEditsSince(now, then) ? 1 : 0);
  };
  int64_t answer = 0, reference = 0;
  double shared = 0, separate = 0;
  int64_t allocations = 0, sharedCalls = 0, apartCalls = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t before = gAllocations.load(std::memory_order_relaxed);
    constexpr int kRepeats = 200;
    for (int i = 0; i < kRepeats; ++i) benchmark::DoNotOptimize(answer = call(current, savedAsTab));
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    const auto middle = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reference = call(saved, apart));
    const auto end = std::chrono::steady_clock::now();
    shared += microseconds(middle - start);
    separate += microseconds(end - middle);
    sharedCalls += kRepeats;
    apartCalls += 1;
  }
  if (answer != 1 || reference != 0) {
    state.SkipWithError("wrong answer");
    return;
  }
  const double sharedUs = shared / static_cast<double>(sharedCalls);
  const double apartUs = separate / static_cast<double>(apartCalls);
  state.counters["cells"] = static_cast<double>(kCells);
  state.counters["shared_us"] = sharedUs;
  state.counters["apart_us"] = apartUs;
  state.counters["ratio"] = sharedUs / apartUs;
  state.counters["allocations"] = static_cast<double>(allocations) / static_cast<double>(sharedCalls);
  state.SetLabel(counting ? "editedCells" : "hasEdits");
}
BENCHMARK(BM_TabEdits)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
