// The key sort of a ten-million-row price column's sort bits, on every
// processor the process may use and on one thread, beside std::stable_sort of
// (key, row) pairs in the same run; and the first build of a locale's
// collation table. Run it under `taskset -c 0` too for the one-core figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bench/random.h"
#include "bench/reference_file.h"
#include "core/view/key_sort.h"
#include "core/view/text_collation.h"

namespace tsr {
namespace {

// A short run sorts a column small enough for the reference sort to finish quickly.
const size_t kRows = bench::shortRun() ? 50'000 : 10'000'000;

// Prices with two decimals from 0.01 to 99,999.99, a few negative refunds:
// keys whose high digits are mostly shared, as in real money columns.
const std::vector<uint64_t>& priceBits() {
  static const std::vector<uint64_t> bits = [] {
    bench::Random random;
    std::vector<uint64_t> out(kRows);
    for (auto& key : out) {
      double price = static_cast<double>(random.below(10'000'000) + 1) / 100.0;
      if (random.below(50) == 0) price = -price;
      key = ViewEngine::sortBits(price);
    }
    return out;
  }();
  return bits;
}

std::vector<uint32_t> rowNumbers() {
  std::vector<uint32_t> rows(kRows);
  for (size_t i = 0; i < kRows; ++i) rows[i] = static_cast<uint32_t>(i);
  return rows;
}

void runRadix(benchmark::State& state, Executor& executor) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint64_t> keys = priceBits();
    std::vector<uint32_t> rows = rowNumbers();
    state.ResumeTiming();
    ViewEngine::sort(keys, rows, executor);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRows));
  state.SetLabel(std::to_string(executor.concurrency()) + " threads");
}

void BM_RadixSortAllThreads(benchmark::State& state) { runRadix(state, ThreadPool::shared()); }

void BM_RadixSortOneThread(benchmark::State& state) {
  static ThreadPool one(1);
  runRadix(state, one);
}

// Reference: a stable comparison sort of the same (key, row) pairs.
void BM_StableSortPairs(benchmark::State& state) {
  const auto& bits = priceBits();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<uint64_t, uint32_t>> pairs(kRows);
    for (size_t i = 0; i < kRows; ++i) pairs[i] = {bits[i], static_cast<uint32_t>(i)};
    state.ResumeTiming();
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(pairs.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRows));
}

// The first collation of each locale in the process builds its table.
void BM_CollationTableBuild(benchmark::State& state) {
  static const char* const kLocales[] = {"en_US", "de_DE", "sv_SE", "fr_FR", "pl_PL",
                                         "es_ES", "tr_TR", "nl_NL", "it_IT", "pt_BR"};
  size_t next = 0;
  for (auto _ : state) {
    if (next == std::size(kLocales)) {
      state.SkipWithError("out of unbuilt locales");
      break;
    }
    TextCollation collation{icu::Locale(kLocales[next++])};
    benchmark::DoNotOptimize(collation.table());
  }
}

BENCHMARK(BM_RadixSortAllThreads)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RadixSortOneThread)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StableSortPairs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CollationTableBuild)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
