#include "core/foundation/job_slot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/foundation/app_error.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/run_cancellable.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

struct JobSlotFixture : ::testing::Test {
  tsr::testing::ManualRuntime rt;
  JobSlot<std::string> slot;
  std::vector<std::string> applied;

  Task<void> start(std::string text) {
    return slot.start(
        rt.main, [this, text] { return runCancellable([text] { return text; }, rt.compute); },
        [this](std::string value) { applied.push_back(std::move(value)); });
  }
};

TEST_F(JobSlotFixture, ALaterJobWinsAndTheStaleResultIsDropped) {
  Task<void> first, second;
  rt.main.enqueue([&] {
    first = start("first");
    second = start("second");
  });
  rt.main.drain();
  EXPECT_TRUE(first.isCancelled());
  EXPECT_FALSE(second.isCancelled());
  // Both jobs run; only the later one's result is applied.
  EXPECT_EQ(rt.compute.pending(), 2u);
  rt.settle();
  EXPECT_TRUE(first.isReady() && second.isReady());
  EXPECT_EQ(applied, (std::vector<std::string>{"second"}));
}

TEST(JobSlotTest, AFinishedResultIsAppliedOnlyIfNoLaterStartCameBeforeItsTurn) {
  // The first job's value is ready before the second start in both cases;
  // what counts is whether the second start ran on the main actor first.
  for (bool secondStartsFirst : {true, false}) {
    tsr::testing::ManualRuntime rt;
    JobSlot<std::string> slot;
    std::vector<std::string> applied;
    auto start = [&](std::string text) {
      return slot.start(
          rt.main, [&rt, text] { return runCancellable([text] { return text; }, rt.compute); },
          [&applied](std::string value) { applied.push_back(std::move(value)); });
    };
    rt.main.enqueue([&] { (void)start("first"); });
    rt.runMain();
    if (secondStartsFirst) rt.main.enqueue([&] { (void)start("second"); });
    rt.compute.runOne();  // the first value is ready; its apply step queues on main
    if (!secondStartsFirst) rt.main.enqueue([&] { (void)start("second"); });
    rt.settle();
    const std::vector<std::string> expected =
        secondStartsFirst ? std::vector<std::string>{"second"} : std::vector<std::string>{"first", "second"};
    EXPECT_EQ(applied, expected) << secondStartsFirst;
  }
}

TEST_F(JobSlotFixture, InvalidateCancelsAndDropsAndTheCallersCancellationDoesNotReach) {
  Task<void> job;
  // A caller that is itself cancelled does not cut the slot's job short.
  CancelToken caller = CancelToken::make();
  rt.main.enqueue([&] {
    CancelScope scope(caller);
    job = start("kept");
    caller.cancel();
  });
  rt.main.drain();
  EXPECT_FALSE(job.isCancelled());
  rt.settle();
  EXPECT_EQ(applied, (std::vector<std::string>{"kept"}));

  rt.main.enqueue([&] {
    job = start("dropped");
    slot.invalidate();
  });
  rt.settle();
  EXPECT_TRUE(job.isCancelled());
  EXPECT_EQ(applied, (std::vector<std::string>{"kept"}));
}

TEST(JobSlotTest, ASlotDroppedWithItsModelAppliesNothing) {
  tsr::testing::ManualRuntime rt;
  int applied = 0;
  Task<void> job;
  {
    JobSlot<int> slot;
    rt.main.enqueue([&] {
      job = slot.start(rt.main, [&] { return runCancellable([] { return 1; }, rt.compute); },
                       [&](int) { ++applied; });
    });
    rt.main.drain();
  }
  rt.settle();
  EXPECT_TRUE(job.isReady());
  EXPECT_TRUE(job.isCancelled());
  EXPECT_EQ(applied, 0);
}

// The chained variant: each job starts once the one it replaces has ended,
// whatever that one threw, and nothing is cancelled along the way.
TEST(JobSlotTest, AChainedJobStartsAfterThePreviousEndsEvenWhenItThrew) {
  for (const bool previousThrows : {false, true}) {
    SCOPED_TRACE(previousThrows);
    tsr::testing::ManualRuntime rt;
    std::vector<std::string> order;
    std::optional<Task<void>> last;
    rt.main.enqueue([&] {
      last = startAfter(last, rt.main, [&]() -> Task<void> {
        const Task<void> scan = runCancellable([] {}, rt.compute);
        co_await scan;
        order.push_back("first");
        if (previousThrows) throw AppError::io("the first job failed", "test");
      });
      last = startAfter(last, rt.main, [&]() -> Task<void> {
        order.push_back("second");
        co_return;
      });
    });
    rt.runMain();
    EXPECT_TRUE(order.empty());  // the second waits for the first's scan
    rt.settle();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isReady());
    EXPECT_FALSE(last->isCancelled());
  }
}

TEST(JobSlotTest, AChainedJobRunsUnderItsOwnTokenAfterTheCurrentStep) {
  tsr::testing::ManualRuntime rt;
  bool ran = false;
  bool cancelled = true;
  const CancelToken caller = CancelToken::make();
  Task<void> job;
  // Named: an optional temporary here trips a false may-be-uninitialized in g++ 12.
  const std::optional<Task<void>> noPrevious;
  rt.main.enqueue([&] {
    CancelScope scope(caller);
    job = startAfter(noPrevious, rt.main, [&]() -> Task<void> {
      ran = true;
      cancelled = currentCancel().isCancelled();
      co_return;
    });
    caller.cancel();
    EXPECT_FALSE(ran);  // not inline: after this main-thread step
  });
  rt.settle();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(cancelled);
}

}  // namespace
}  // namespace tsr
