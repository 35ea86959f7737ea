/*
 * Covers cancellation from two sides: actions registered on a tree of tokens, and a coroutine that
 * waits for a job but can stop waiting. The token tests keep each CancelRegistration in a local,
 * because dropping it withdraws the action. The waiting tests go through waitFor, which reports
 * into a nested optional, and they drive a ManualRuntime step by step so that the moment of
 * cancellation is fixed.
 */
#include "core/foundation/cancel_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "core/foundation/run_cancellable.h"
#include "core/foundation/unless_cancelled.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

TEST(CancelTokenTest, ActionsRunOnceWhenTheTokenOrAnAncestorIsCancelled) {
  struct Case {
    const char* name;
    int cancelLevel;  // 0 the token itself, 1 its parent, 2 its grandparent
  };
  for (const Case c : {Case{"self", 0}, Case{"parent", 1}, Case{"grandparent", 2}}) {
    CancelToken root = CancelToken::make();
    CancelToken parent = root.child();
    CancelToken token = parent.child();
    int runs = 0;
    CancelRegistration registration = token.onCancel([&] { ++runs; });
    // These are copies, yet they share state with the originals: cancelling levels[2] reaches the
    // action registered through token.
    const CancelToken levels[] = {token, parent, root};
    levels[c.cancelLevel].cancel();
    EXPECT_EQ(runs, 1) << c.name;
    // Cancelling the other levels afterwards runs nothing more.
    for (const CancelToken& t : levels) t.cancel();
    EXPECT_EQ(runs, 1) << c.name;
  }
}

TEST(CancelTokenTest, RegistrationAfterCancellationRunsAtOnceAndADroppedOneNever) {
  CancelToken token = CancelToken::make();
  int dropped = 0;
  { CancelRegistration r = token.onCancel([&] { ++dropped; }); }
  CancelToken sibling = token.child();
  int kept = 0;
  CancelRegistration r = sibling.onCancel([&] { ++kept; });
  token.cancel();
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(kept, 1);
  int late = 0;
  CancelRegistration l = sibling.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
  // A default token is never cancelled: nothing is registered.
  int never = 0;
  CancelRegistration n = CancelToken().onCancel([&] { ++never; });
  EXPECT_EQ(never, 0);
}

TEST(CancelTokenTest, CancellingFromAnotherThreadWhileRegistering) {
  for (int round = 0; round < 200; ++round) {
    CancelToken token = CancelToken::make();
    std::atomic<int> runs{0};
    std::thread canceller([&] { token.cancel(); });
    // The race may go either way. If cancel comes first, onCancel runs the action at once;
    // otherwise cancel runs it. The count is read only after the join, when the canceller has
    // surely finished.
    CancelRegistration r = token.onCancel([&] { ++runs; });
    canceller.join();
    ASSERT_EQ(runs.load(), 1);
  }
}

// Waits for the job from a caller task; records what it got.
Task<void> waitFor(Task<int> job, std::optional<std::optional<int>>& got) {
  auto waited = unlessCancelled(job);
  // The outer optional tells whether the wait has ended, the inner one whether it gave a value. A
  // cancelled wait therefore leaves an engaged outer optional with nullopt inside.
  got = co_await waited;
}

TEST(UnlessCancelledTest, ACancelledAwaiterResumesAtOnceAndTheJobRunsOn) {
  tsr::testing::ManualRuntime rt;
  std::optional<std::optional<int>> got;
  Task<int> job;
  Task<void> caller;
  rt.main.enqueue([&] {
    job = detached([] { return 7; }, rt.compute);
    caller = waitFor(job, got);
  });
  rt.main.drain();
  EXPECT_FALSE(got.has_value());
  caller.cancel();
  rt.runMain();  // no pool job has run: the wait ended by itself
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_EQ(rt.compute.pending(), 1u);
  EXPECT_FALSE(job.isCancelled());
  // The job is still queued on the pool, so it has to be run before its result can be read.
  rt.settle();
  EXPECT_EQ(job.result(), 7);
}

TEST(UnlessCancelledTest, AFinishedJobGivesItsValueAndACancelledCallerGetsNothingAtOnce) {
  tsr::testing::ManualRuntime rt;
  std::optional<std::optional<int>> got, cancelledFirst;
  rt.main.enqueue([&] {
    Task<int> job = detached([] { return 5; }, rt.compute);
    Task<void> caller = waitFor(job, got);
    CancelToken gone = CancelToken::make();
    gone.cancel();
    CancelScope scope(gone);
    // Started under the cancelled token, this wait ends with nullopt, while caller, started before
    // the scope, gets 5 from the same job.
    Task<void> late = waitFor(job, cancelledFirst);
  });
  rt.settle();
  ASSERT_TRUE(got.has_value() && cancelledFirst.has_value());
  EXPECT_EQ(*got, 5);
  EXPECT_EQ(*cancelledFirst, std::nullopt);
}

}  // namespace
}  // namespace tsr
