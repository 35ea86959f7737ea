// Displayed texts of number cells.
//
// MoneyCell: NumberDisplay::text of typical money cells in en_US, per cell
// (the formatter is cached after the first call).
// Threads/N: the same cells on 1 thread, then on N (4, 15) threads at once,
// each thread doing the whole list; the counter `ratio` is the N-thread
// throughput over the 1-thread throughput measured in the same run.

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unicode/locid.h>

#include "bench/reference_file.h"
#include "core/view/number_display.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> moneyCells() {
  std::vector<std::string> cells;
  for (int i = 0; i < 1000; ++i) {
    const int whole = (i * 7919) % 100000;
    const int cents = (i * 31) % 100;
    std::string cell = (i % 3 == 0 ? "$" : "") + std::to_string(whole) + "." +
                       (cents < 10 ? "0" : "") + std::to_string(cents);
    if (i % 5 == 0) cell = "-" + cell;
    cells.push_back(cell);
  }
  return cells;
}

size_t showAll(const std::vector<std::string>& cells, const icu::Locale& locale, int rounds) {
  size_t bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& cell : cells) {
      bytes += tsr::NumberDisplay::text(cell, tsr::NumberKind::money, locale).size();
    }
  }
  return bytes;
}

void MoneyCell(benchmark::State& state) {
  const std::vector<std::string> cells = moneyCells();
  const icu::Locale locale("en_US");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(showAll(cells, locale, 1));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ns/cell"] =
      1e9 * seconds / (static_cast<double>(cells.size()) * static_cast<double>(state.iterations()));
}

// Work without formatters or locks: the shortest text of each cell's value,
// the machine's own parallel headroom in the same run.
size_t shortestAll(const std::vector<std::string>& cells, const icu::Locale&, int rounds) {
  size_t bytes = 0;
  for (int round = 0; round < rounds * 8; ++round) {
    for (const std::string& cell : cells) {
      char buffer[64];
      double value = 0;
      std::from_chars(cell.data() + (cell[0] == '-' || cell[0] == '$'), cell.data() + cell.size(), value);
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value * 1.0001);
      bytes += static_cast<size_t>(end - buffer);
    }
  }
  return bytes;
}

template <size_t (*Work)(const std::vector<std::string>&, const icu::Locale&, int)>
void Threads(benchmark::State& state) {
  const std::vector<std::string> cells = moneyCells();
  const icu::Locale locale("en_US");
  const int rounds = static_cast<int>(tsr::bench::scaled(200));
  const int kThreads = static_cast<int>(state.range(0));
  showAll(cells, locale, 1);
  double one = 0;
  double many = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(Work(cells, locale, rounds));
    one += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] { benchmark::DoNotOptimize(Work(cells, locale, rounds)); });
    }
    for (std::thread& thread : threads) thread.join();
    many += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double cellsPerRun = static_cast<double>(cells.size()) * rounds;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["1_thread_cells/s"] = cellsPerRun * iterations / one;
  state.counters["n_threads_cells/s"] = kThreads * cellsPerRun * iterations / many;
  state.counters["ratio"] = (kThreads * cellsPerRun / many) / (cellsPerRun / one);
  state.counters["processors"] = std::thread::hardware_concurrency();
}

}  // namespace

BENCHMARK(MoneyCell)->MinTime(tsr::bench::minSeconds(0.5));
BENCHMARK_TEMPLATE(Threads, shortestAll)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_TEMPLATE(Threads, showAll)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
