#pragma once

// The processors the machine gives 15 busy threads right now: the figure
// beside which all-core results are read.

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/reference_file.h"

namespace tsr::bench {

// 15 threads spin for a wall-clock slice; the CPU seconds they got over the slice.
inline double spin15Cpus(double slice) {
  using Clock = std::chrono::steady_clock;
  std::atomic<double> cpu{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 15; ++t) {
    threads.emplace_back([&] {
      const auto end = Clock::now() + std::chrono::duration<double>(slice);
      volatile uint64_t x = 0;
      while (Clock::now() < end) x = x + 1;
      timespec used{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
      const double spent = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
      double old = cpu.load();
      while (!cpu.compare_exchange_weak(old, old + spent)) {
      }
    });
  }
  for (auto& t : threads) t.join();
  return cpu.load() / slice;
}

// Registers BM_Spin15: one run of the spin loop, its CPUs as "cpus". Call it
// once, from a static initializer of the benchmark program.
inline bool registerSpin15() {
  benchmark::RegisterBenchmark("BM_Spin15", [](benchmark::State& state) {
    for (auto _ : state) state.counters["cpus"] = spin15Cpus(shortRun() ? 0.05 : 0.5);
  })->Iterations(1)->UseRealTime();
  return true;
}

}  // namespace tsr::bench
