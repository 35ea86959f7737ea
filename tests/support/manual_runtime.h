#pragma once

// A runtime whose every job runs only when the test says so: a main actor
// on a manual clock and manual pools for compute and I/O.

#include <cstddef>

#include "core/foundation/main_actor.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/thread_pool.h"

namespace tsr::testing {

struct ManualRuntime {
  ManualScheduler clock;
  MainActor main{clock};
  ManualPool compute;
  ManualPool io;

  Runtime runtime() { return Runtime(main, compute, io); }
  // Runs main-actor jobs, including those they queue, but no pool job.
  size_t runMain() {
    size_t total = 0;
    while (const size_t ran = main.drain()) total += ran;
    return total;
  }
  // Runs main-actor jobs, then pool jobs, until none is left; the time stays.
  size_t settle() {
    size_t total = 0;
    for (;;) {
      const size_t ran = main.drain() + compute.runAll() + io.runAll();
      if (ran == 0) return total;
      total += ran;
    }
  }
};

}  // namespace tsr::testing
