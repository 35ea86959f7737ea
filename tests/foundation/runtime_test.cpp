/*
 * Checks which executors the default Runtime hands out, then how the manual one orders queued
 * work, timers and the resumption of a coroutine. Its work waits for the test to drain, advance or
 * settle, so the state between two steps can be examined.
 */
#include "core/foundation/runtime.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/foundation/run_cancellable.h"
#include "core/foundation/thread_pool.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

TEST(RuntimeTest, TheProcessDefaultIsTheSharedExecutorsWithASeparateIOLane) {
  const Runtime shared = Runtime::shared();
  EXPECT_EQ(&shared.main(), &MainActor::shared());
  EXPECT_EQ(&shared.compute(), &ThreadPool::shared());
  EXPECT_EQ(&shared.io(), &ThreadPool::io());
  EXPECT_NE(&shared.io(), &shared.compute());
}

TEST(RuntimeTest, AManualMainActorsTimersRunOnlyWhenTheClockAdvances) {
  tsr::testing::ManualRuntime rt;
  std::vector<int> ran;
  rt.main.after(1.0, [&] { ran.push_back(1); });
  rt.main.after(0.5, [&] { ran.push_back(2); });
  rt.main.enqueue([&] { ran.push_back(0); });
  EXPECT_FALSE(rt.main.secondsUntilNextTimer().has_value());
  rt.main.drain();
  EXPECT_EQ(ran, (std::vector<int>{0}));
  // 0.6 passes the timer set for 0.5 but not the one for 1.0; the further 0.4 below brings that
  // one due.
  rt.clock.advance(0.6);
  EXPECT_EQ(ran, (std::vector<int>{0}));  // due, but runs on the actor's turn
  rt.main.drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 2}));
  rt.clock.advance(0.4);
  rt.main.drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 2, 1}));
}

TEST(RuntimeTest, BackgroundWorkRunsOnTheExecutorItIsGivenAndResumesOnTheCaller) {
  tsr::testing::ManualRuntime rt;
  int value = 0;
  bool resumedOnMain = false;
  Task<void> caller;
  rt.main.enqueue([&] {
    // The lambda captures nothing and takes references as parameters. Its closure is a temporary
    // that is gone once this statement ends, so captures used after the co_await would dangle,
    // while parameters live in the coroutine frame.
    caller = [](tsr::testing::ManualRuntime& r, int& v, bool& onMain) -> Task<void> {
      Task<int> work = runCancellable([] { return 42; }, r.compute);
      v = co_await work;
      onMain = currentExecutor() == &r.main;
    }(rt, value, resumedOnMain);
  });
  rt.main.drain();
  EXPECT_EQ(rt.compute.pending(), 1u);
  // The coroutine is suspended at its co_await until the pool job runs.
  EXPECT_EQ(value, 0);
  rt.settle();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(resumedOnMain);
}

}  // namespace
}  // namespace tsr
