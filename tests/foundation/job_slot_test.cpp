#include "core/foundation/job_slot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    rt.main.enqueue([&] { start("first"); });
    rt.runMain();
    if (secondStartsFirst) rt.main.enqueue([&] { start("second"); });
    rt.compute.runOne();  // the first value is ready; its apply step queues on main
    if (!secondStartsFirst) rt.main.enqueue([&] { start("second"); });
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

}  // namespace
}  // namespace tsr
