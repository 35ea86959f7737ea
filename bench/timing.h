#pragma once

// Wall and processor time of a measured step, and how many processors the
// machine gives a number of spinning threads at this moment: the figure
// that all-core timings on a shared machine are read against.

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace tsr::bench {

// Processor time of every thread of the process so far.
inline double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// The wall time f takes.
template <class F>
double wallSeconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `threads` threads spin for `slice` seconds of wall time; the processor
// seconds they got over the slice.
inline double spinProcessors(int threads, double slice) {
  std::atomic<double> cpu{0};
  std::vector<std::thread> spinning;
  for (int t = 0; t < threads; ++t) {
    spinning.emplace_back([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(slice);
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
  for (auto& t : spinning) t.join();
  return cpu.load() / slice;
}

}  // namespace tsr::bench
