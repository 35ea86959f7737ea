#pragma once

// The best of a few timed runs of a reference, measured in the run that
// compares against it.

#include <algorithm>
#include <chrono>

namespace tsr::bench {

template <class F>
double bestSeconds(int repetitions, F&& run) {
  double best = 1e300;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace tsr::bench
