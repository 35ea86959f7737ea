// Tokenizing and parsing long query texts: a 1 MiB in list (about 150,000
// numbers) and a 1 MiB or-chain, each beside one u_strToLower pass over the
// same text in the same run (x_lower: parse time over lowercasing time), and
// the 2 MiB texts beside the 1 MiB ones (x_1MiB), which shows whether the
// parse stays linear.
//
// usage: bench_query_parse [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <unicode/ustring.h>

#include "bench/best_seconds.h"
#include "bench/random.h"
#include "core/query/parsed_query.h"
#include "core/query/query_parser.h"

namespace tsr {
namespace {

constexpr size_t kMiB = 1 << 20;

// Whole numbers and decimals without leading zeros, as typed into a list.
std::string number(bench::Random& random) {
  std::string out = std::to_string(1 + random.below(99999));
  if (random.below(4) == 0) out += "." + std::to_string(1 + random.below(9));
  return out;
}

std::string inList(size_t bytes) {
  bench::Random random;
  std::string text = "where n in (" + number(random);
  while (text.size() + 1 < bytes) text += ", " + number(random);
  return text + ")";
}

std::string orChain(size_t bytes) {
  bench::Random random;
  const char* const comparisons[] = {"=", "!=", "<", ">=", "contains"};
  std::string text = "where a = 1";
  while (text.size() < bytes) {
    text += " or col";
    text += std::to_string(random.below(50));
    text += ' ';
    const char* comparison = comparisons[random.below(5)];
    text += comparison;
    text += ' ';
    text += comparison[0] == 'c' ? "'part'" : number(random);
  }
  return text;
}

double lowerSeconds(const std::string& text) {
  std::vector<UChar> units(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  std::vector<UChar> lower(static_cast<size_t>(length) + 1);
  return bench::bestSeconds(20, [&] {
    UErrorCode lowerStatus = U_ZERO_ERROR;
    const int32_t written = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                         units.data(), length, "", &lowerStatus);
    benchmark::DoNotOptimize(written);
  });
}

bool parses(const std::string& text) {
  return std::holds_alternative<ParsedQuery>(QueryParser::parse(text));
}

void runParse(benchmark::State& state, std::string (*make)(size_t)) {
  const size_t mebibytes = static_cast<size_t>(state.range(0));
  const std::string text = make(mebibytes * kMiB);
  if (!parses(text)) {
    state.SkipWithError("the text does not parse");
    return;
  }
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QueryParser::Outcome outcome = QueryParser::parse(text);
    benchmark::DoNotOptimize(outcome);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["best_ms"] = best * 1e3;
  state.counters["x_lower"] = best / lowerSeconds(text);
  if (mebibytes > 1) {
    const std::string one = make(kMiB);
    state.counters["x_1MiB"] = best / bench::bestSeconds(5, [&] { benchmark::DoNotOptimize(QueryParser::parse(one)); });
  }
  state.counters["tokens"] = static_cast<double>(
      std::get<std::vector<QueryToken>>(QueryToken::tokenize(text, false)).size());
}

void BM_InList(benchmark::State& state) { runParse(state, inList); }
void BM_OrChain(benchmark::State& state) { runParse(state, orChain); }

BENCHMARK(BM_InList)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrChain)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tsr

BENCHMARK_MAIN();
