/*
 * Tests two schedulers: ManualScheduler, whose clock moves only through advance, and
 * MainQueueScheduler, which runs actions on the shared main actor as real time passes. The manual
 * tests can therefore check exact times and orders, while the others keep the actor running with
 * runUntil until a condition holds.
 */
#include "core/foundation/scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/foundation/main_actor.h"

namespace tsr {
namespace {

TEST(ManualSchedulerTest, RunsDueActionsInDueThenSchedulingOrder) {
  ManualScheduler s;
  std::vector<std::string> ran;
  s.schedule(1, [&] { ran.push_back("first 1s"); });
  s.schedule(0.5, [&] { ran.push_back("0.5s"); });
  s.schedule(1, [&] { ran.push_back("second 1s"); });
  s.advance(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"0.5s", "first 1s", "second 1s"}));
  EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(ManualSchedulerTest, ToleranceCoversRoundingOfSmallSteps) {
  ManualScheduler s;
  int runs = 0;
  s.schedule(1, [&] { ++runs; });
  // Nine steps reach only about 0.9, which shows that the tolerance is too small to run the action
  // a whole step early.
  for (int i = 0; i < 9; ++i) s.advance(0.1);
  EXPECT_EQ(runs, 0);
  s.advance(0.1);  // ten binary 0.1s add up to slightly less than 1
  EXPECT_EQ(runs, 1);
}

TEST(ManualSchedulerTest, ClockDuringAndAfterAnAction) {
  ManualScheduler s;
  std::vector<double> seen;
  s.schedule(0.5, [&] { seen.push_back(s.time()); });
  s.advance(0.4);
  EXPECT_TRUE(seen.empty());
  s.advance(0.1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_DOUBLE_EQ(seen[0], 0.5);

  s.schedule(0.25, [&] { seen.push_back(s.time()); });
  // The action is due at 0.5 + 0.25 = 0.75 and sees that time, although this advance ends at 2.5.
  s.advance(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_DOUBLE_EQ(seen[1], 0.75);
  EXPECT_DOUBLE_EQ(s.time(), 2.5);
}

TEST(ManualSchedulerTest, ActionScheduledByAnActionRunsInTheSameAdvanceWhenDue) {
  ManualScheduler s;
  std::vector<std::string> ran;
  s.schedule(1, [&] {
    ran.push_back("outer");
    // Due at 1, which the running advance still covers; the next one is due at 6 and stays
    // pending.
    s.schedule(0, [&] { ran.push_back("inner now"); });
    s.schedule(5, [&] { ran.push_back("inner later"); });
  });
  s.advance(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner now"}));
  EXPECT_EQ(s.pendingCount(), 1u);
}

TEST(ManualSchedulerTest, NegativeAndNaNDelaysAndSteps) {
  ManualScheduler s;
  int runs = 0;
  // The clock starts from 2 so that the step of -3 below would show if time could run backwards.
  s.advance(2);
  // A negative or NaN delay counts as none, so this action and the next are due at 2, and the
  // third at 3.
  s.schedule(-1, [&] { ++runs; });
  s.schedule(std::nan(""), [&] { ++runs; });
  s.schedule(1, [&] { ++runs; });
  s.advance(-3);  // only what is already due
  EXPECT_EQ(runs, 2);
  EXPECT_DOUBLE_EQ(s.time(), 2);
  // A NaN that got into the clock would stay there, and no due time would compare as reached
  // again.
  s.advance(std::nan(""));
  EXPECT_DOUBLE_EQ(s.time(), 2);
  s.advance(1);
  EXPECT_EQ(runs, 3);
}

TEST(ManualSchedulerTest, CancelledEntriesAreDroppedWhenDueAndNeverRun) {
  ManualScheduler s;
  int runs = 0;
  auto task = s.schedule(1, [&] { ++runs; });
  task->cancel();
  task->cancel();
  // Cancelling does not remove the entry: it is still counted until its due time comes, and is
  // then dropped without running.
  EXPECT_EQ(s.pendingCount(), 1u);
  s.advance(1);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(s.pendingCount(), 0u);

  auto ranTask = s.schedule(0, [&] { ++runs; });
  s.advance(0);
  ranTask->cancel();  // after it ran: nothing more
  EXPECT_EQ(runs, 1);
}

TEST(MainQueueSchedulerTest, NegativeDelayRunsOnTheNextTurnLikeZero) {
  MainQueueScheduler s;
  std::vector<std::string> ran;
  s.schedule(0, [&] { ran.push_back("zero"); });
  s.schedule(-1, [&] { ran.push_back("negative"); });
  // Even a zero delay does not run the action inside schedule; it waits for the main actor's turn.
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(MainActor::shared().runUntil([&] { return ran.size() == 2; }, 10));
  // The negative delay is not sorted ahead of zero, so the order of scheduling holds.
  EXPECT_EQ(ran, (std::vector<std::string>{"zero", "negative"}));
}

TEST(MainQueueSchedulerTest, CancelBeforeTheDeadlineMeansNeverAndRunsOnMain) {
  MainQueueScheduler s;
  bool cancelledRan = false;
  bool ranOnMain = false;
  bool after = false;
  auto cancelled = s.schedule(0.01, [&] { cancelledRan = true; });
  cancelled->cancel();
  // Due later than the cancelled action, so once this one has run, the other's deadline has passed
  // and its absence proves something.
  auto ran = s.schedule(0.02, [&] { ranOnMain = MainActor::shared().isMainThread(); after = true; });
  EXPECT_TRUE(MainActor::shared().runUntil([&] { return after; }, 10));
  ran->cancel();  // after it ran: no effect
  EXPECT_FALSE(cancelledRan);
  EXPECT_TRUE(ranOnMain);
}

}  // namespace
}  // namespace tsr
