#pragma once

// 15 threads spinning for a wall-clock slice: the processors they got, so
// that all-core figures of the same run can be read against the machine's
// share they had.

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tsr::bench {

inline double spinCpus(double sliceSeconds) {
  std::atomic<double> cpu{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 15; ++t) {
    threads.emplace_back([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(sliceSeconds);
      volatile uint64_t x = 0;
      while (std::chrono::steady_clock::now() < end) x = x + 1;
      timespec used{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
      const double seconds = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
      double old = cpu.load();
      while (!cpu.compare_exchange_weak(old, old + seconds)) {
      }
    });
  }
  for (auto& t : threads) t.join();
  return cpu.load() / sliceSeconds;
}

}  // namespace tsr::bench
