/*
 * Checks three ways to tie asynchronous work to the object that started it: timers that hold it
 * weakly, background jobs whose result is applied only while it is current, and tasks that their
 * caller's cancellation does not reach. The tests change or drop the owner, or cancel the caller,
 * between start and finish. Manual clocks and executors decide when each step runs, so that gap
 * can be hit exactly.
 */
#include "core/foundation/owner_tasks.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/foundation/cancel_token.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

// A model as the helpers see it: held by shared_ptr, closed or not.
struct Owner {
  bool closed = false;
  int generation = 0;
  int applied = 0;
  bool isClosed() const { return closed; }
};

struct Plain {
  int ran = 0;
};

TEST(OwnerTasksTest, ATimerActsOnlyOnAnOwnerThatLivesAndIsOpen) {
  ManualScheduler timers;
  auto live = std::make_shared<Owner>();
  auto closed = std::make_shared<Owner>();
  auto dropped = std::make_shared<Owner>();
  int ran = 0;
  // Each owner adds a different power of ten, so the sum tells which timers acted: 1 is the live
  // owner alone, 11 would include the closed one.
  auto count = [&ran](int by) { return [&ran, by](Owner&) { ran += by; }; };
  (void)scheduleWeakly<Owner>(timers, live, 1.0, count(1));
  (void)scheduleWeakly<Owner>(timers, closed, 1.0, count(10));
  (void)scheduleWeakly<Owner>(timers, dropped, 1.0, count(100));
  // Closed after scheduling, so a check made only when the timer was set would miss it.
  closed->closed = true;
  dropped.reset();
  timers.advance(1.0);
  EXPECT_EQ(ran, 1);

  // An owner without isClosed() is only ever gone or alive.
  auto plain = std::make_shared<Plain>();
  (void)scheduleWeakly<Plain>(timers, plain, 0.5, [](Plain& p) { ++p.ran; });
  timers.advance(0.5);
  EXPECT_EQ(plain->ran, 1);
}

TEST(OwnerTasksTest, ABackgroundResultIsAppliedOnlyWhileTheOwnerIsCurrent) {
  struct Case {
    const char* name;
    bool close;
    bool raise;
    bool drop;
    bool applied;
  };
  for (const Case c :
       {Case{"current", false, false, false, true}, Case{"closed", true, false, false, false},
        Case{"another generation", false, true, false, false},
        Case{"gone", false, false, true, false}}) {
    SCOPED_TRACE(c.name);
    tsr::testing::ManualRuntime rt;
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    Task<bool> result;
    rt.main.enqueue([&] {
      // The predicate captures the generation at the start, so a later increase makes it return
      // false and the value is discarded.
      result = runInBackground(
          weak, rt.runtime(), [] { return 7; },
          [generation = owner->generation](const Owner& o) { return o.generation == generation; },
          [](Owner& o, int value) { o.applied = value; });
    });
    rt.runMain();
    // The job has now produced its 7, but the main actor has not yet applied it. The changes below
    // fall into that gap.
    rt.compute.runAll();
    if (c.close) owner->closed = true;
    if (c.raise) ++owner->generation;
    // This is the last strong reference, so the weak pointer expires. The task must still finish,
    // with false.
    if (c.drop) owner.reset();
    rt.settle();
    ASSERT_TRUE(result.isReady());
    EXPECT_EQ(result.result(), c.applied);
    if (owner) {
      EXPECT_EQ(owner->applied, c.applied ? 7 : 0);
    }
  }
}

TEST(OwnerTasksTest, AnOwnTaskIgnoresItsCallersCancellation) {
  tsr::testing::ManualRuntime rt;
  const Runtime runtime = rt.runtime();
  // Starts as true, so the test also fails if the task never runs.
  bool cancelled = true;
  const CancelToken caller = CancelToken::make();
  Task<void> task;
  {
    CancelScope scope(caller);
    // startOwnTask is called directly here, not from a step queued on the main actor, so the
    // thread is bound to it first.
    rt.main.bindToCurrentThread();
    task = startOwnTask(runtime, [&] { cancelled = currentCancel().isCancelled(); });
    caller.cancel();
  }
  rt.settle();
  EXPECT_TRUE(task.isReady());
  EXPECT_FALSE(cancelled);
}

}  // namespace
}  // namespace tsr
