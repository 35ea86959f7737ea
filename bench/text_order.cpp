// The text order of ten-million-row text columns (the reference file's
// names; mixed-case words, 5 % of them with a Latin-1 letter; its comments,
// 2 % of them with a line break outside the weight table: the mixed order), on every processor and on one thread, beside
// std::sort of the rows by the collator's comparison of their texts in the
// same run. Run it under `taskset -c 0` too for the one-core figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/random.h"
#include "bench/reference_file.h"
#include "bench/reference_words.h"
#include "core/foundation/parallel_map.h"
#include "core/view/text_order.h"

namespace tsr {
namespace {

// A short run sorts a column small enough for the reference sort to finish quickly.
const size_t kRows = bench::shortRun() ? 50'000 : 10'000'000;
constexpr size_t kChunk = 16384;

// A column's texts in one arena.
struct Column {
  std::string arena;
  std::vector<uint64_t> ends;
  std::string_view cell(size_t row) const {
    const size_t begin = row == 0 ? 0 : ends[row - 1];
    return std::string_view(arena).substr(begin, ends[row] - begin);
  }
};

const char* const kLatin[] = {"\xC3\xA9", "\xC3\xB6", "\xC3\x9F", "\xC3\xA5", "\xC3\xB1", "\xC3\x89"};

std::string word(bench::Random& random, bool latin) {
  std::string out;
  const size_t length = 3 + random.below(8);
  for (size_t i = 0; i < length; ++i) {
    if (latin && random.below(length) == 0) {
      out += kLatin[random.below(std::size(kLatin))];
    } else {
      const char c = static_cast<char>('a' + random.below(26));
      out += random.below(4) == 0 ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

const Column& column(int kind) {
  static std::map<int, Column> made;
  Column& out = made[kind];
  if (!out.ends.empty()) return out;
  bench::Random random;
  random.state = 100 + static_cast<uint64_t>(kind);
  out.ends.reserve(kRows);
  for (size_t row = 0; row < kRows; ++row) {
    if (kind == 0) {
      out.arena += bench::pick(random, bench::kFirst);
      out.arena += ' ';
      out.arena += bench::pick(random, bench::kLast);
    } else if (kind == 1) {
      out.arena += word(random, random.below(20) == 0);
    } else {
      // As the reference file's comments: words, some commas, and in 2 % of
      // them a line break, which no weight table covers.
      const size_t words = 3 + random.below(9);
      for (size_t w = 0; w < words; ++w) {
        if (w) out.arena += random.below(4) == 0 ? ", " : " ";
        out.arena += bench::pick(random, bench::kWords);
      }
      if (random.below(50) == 0) {
        out.arena += ",\n";
        out.arena += bench::pick(random, bench::kWords);
      }
    }
    out.ends.push_back(out.arena.size());
  }
  return out;
}

const char* const kNames[] = {"names", "words (5% Latin-1)", "comments (2% foreign)"};

SortedColumn textOrderOf(const Column& cells, const TextCollation& collation, Executor& executor) {
  const int64_t chunks = static_cast<int64_t>((kRows + kChunk - 1) / kChunk);
  auto parts = parallelMap(
      chunks,
      [&](int64_t chunk) {
        const size_t lower = static_cast<size_t>(chunk) * kChunk;
        const size_t upper = std::min(kRows, lower + kChunk);
        ViewEngine::TextPart part;
        part.reserve(upper - lower);
        std::vector<uint8_t> buffer;
        for (size_t row = lower; row < upper; ++row) {
          const std::string_view text = cells.cell(row);
          ViewEngine::textCell(part, static_cast<uint32_t>(row), reinterpret_cast<const uint8_t*>(text.data()),
                               text.size(), false, collation, buffer);
        }
        return part;
      },
      executor);
  return ViewEngine::orderText(ViewEngine::mergeParts(std::move(parts)),
                               [&cells](uint32_t row) { return std::string(cells.cell(row)); }, collation,
                               executor);
}

void runTextOrder(benchmark::State& state, Executor& executor) {
  const int kind = static_cast<int>(state.range(0));
  const Column& cells = column(kind);
  const TextCollation collation{icu::Locale("en_US")};
  for (auto _ : state) benchmark::DoNotOptimize(textOrderOf(cells, collation, executor).order.data());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRows));
  state.SetLabel(std::string(kNames[kind]) + ", " + std::to_string(executor.concurrency()) + " threads");
}

void BM_TextOrderAllThreads(benchmark::State& state) { runTextOrder(state, ThreadPool::shared()); }

void BM_TextOrderOneThread(benchmark::State& state) {
  static ThreadPool one(1);
  runTextOrder(state, one);
}

// Reference: std::sort of the rows by the collator's comparison alone.
void BM_SortByCollator(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const Column& cells = column(kind);
  const TextCollation collation{icu::Locale("en_US")};
  for (auto _ : state) {
    std::vector<uint32_t> rows(kRows);
    for (size_t i = 0; i < kRows; ++i) rows[i] = static_cast<uint32_t>(i);
    std::sort(rows.begin(), rows.end(),
              [&](uint32_t a, uint32_t b) { return collation.compare(cells.cell(a), cells.cell(b)) < 0; });
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRows));
  state.SetLabel(kNames[kind]);
}

BENCHMARK(BM_TextOrderAllThreads)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TextOrderOneThread)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SortByCollator)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
