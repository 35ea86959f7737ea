#pragma once

// The all-core reference of the benchmarks: 15 threads spinning for a
// wall-clock slice, and how many processors they got between them.

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace tsr::bench {

inline double spinCpus(double slice, int threads = 15) {
  std::atomic<double> cpu{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(slice);
      volatile uint64_t x = 0;
      while (std::chrono::steady_clock::now() < end) x = x + 1;
      timespec used{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
      const double spent = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
      double old = cpu.load();
      while (!cpu.compare_exchange_weak(old, old + spent)) {
      }
    });
  }
  for (auto& t : running) t.join();
  return cpu.load() / slice;
}

}  // namespace tsr::bench
