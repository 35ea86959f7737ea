#include "core/foundation/shared_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "core/foundation/run_cancellable.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

// A scan that counts its starts and reports whether it saw its token cancelled.
struct Scans {
  tsr::testing::ManualRuntime& rt;
  int started = 0;
  Task<int> make(int value) {
    ++started;
    return runCancellable([value] { return currentCancel().isCancelled() ? -1 : value; }, rt.compute);
  }
};

// A caller on the main actor under its own token; records what it got.
Task<void> ask(SharedJobs<int, int>& jobs, Scans& scans, int key, std::optional<int>& got) {
  auto waited = jobs.value(key, [&scans, key] { return scans.make(key * 10); });
  got = co_await waited;
}

TEST(SharedJobsTest, CallersShareOneJobThatSurvivesTheFirstCallersCancellation) {
  tsr::testing::ManualRuntime rt;
  SharedJobs<int, int> jobs;
  Scans scans{rt};
  std::optional<int> first, second;
  CancelToken firstToken = CancelToken::make();
  rt.main.enqueue([&] {
    {
      CancelScope scope(firstToken);
      Task<void> a = ask(jobs, scans, 3, first);
    }
    Task<void> b = ask(jobs, scans, 3, second);
    firstToken.cancel();
  });
  rt.main.drain();
  EXPECT_EQ(scans.started, 1);
  rt.settle();
  EXPECT_EQ(first, std::nullopt);  // resumed at once with nothing
  EXPECT_EQ(second, 30);           // the job was not cut short
  EXPECT_FALSE(jobs.contains(3));  // an ended job leaves the cache
}

TEST(SharedJobsTest, TheLastCallerGoingCancelsTheJob) {
  tsr::testing::ManualRuntime rt;
  SharedJobs<int, int> jobs;
  Scans scans{rt};
  std::optional<int> got = 0;
  CancelToken caller = CancelToken::make();
  rt.main.enqueue([&] {
    CancelScope scope(caller);
    Task<void> a = ask(jobs, scans, 1, got);
  });
  rt.main.drain();
  caller.cancel();
  rt.runMain();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(jobs.contains(1));
  EXPECT_EQ(rt.compute.runAll(), 1u);
  // A new caller after that starts a new job.
  std::optional<int> again;
  rt.main.enqueue([&] { Task<void> b = ask(jobs, scans, 1, again); });
  rt.settle();
  EXPECT_EQ(scans.started, 2);
  EXPECT_EQ(again, 10);
}

// A caller of result() waits for the job's own end even once it was
// cancelled, and holds the job for itself: the value() callers all going
// does not cancel it.
TEST(SharedJobsTest, AResultWaiterKeepsTheJobWhateverBecomesOfItsCaller) {
  tsr::testing::ManualRuntime rt;
  SharedJobs<int, int> jobs;
  Scans scans{rt};
  std::optional<int> asked = 0;
  std::optional<int> kept;
  const CancelToken callers = CancelToken::make();
  auto keep = [&]() -> Task<void> {
    auto waited = jobs.result(4, [&scans] { return scans.make(40); });
    kept = co_await waited;
  };
  rt.main.enqueue([&] {
    CancelScope scope(callers);
    Task<void> a = ask(jobs, scans, 4, asked);
    Task<void> b = keep();
  });
  rt.main.drain();
  EXPECT_EQ(jobs.size(), 1u);
  callers.cancel();
  rt.runMain();
  EXPECT_EQ(asked, std::nullopt);  // the value() caller left at once
  EXPECT_TRUE(jobs.contains(4));   // the job runs on for the result() caller
  EXPECT_EQ(kept, std::nullopt);
  rt.settle();
  EXPECT_EQ(scans.started, 1);
  EXPECT_EQ(kept, 40);  // not cancelled: the scan saw no cancellation
  EXPECT_EQ(jobs.size(), 0u);
}

TEST(SharedJobsTest, ForgettingOrDroppingTheCacheCancelsTheJob) {
  for (bool dropCache : {false, true}) {
    tsr::testing::ManualRuntime rt;
    auto jobs = std::make_unique<SharedJobs<int, int>>();
    Scans scans{rt};
    std::optional<int> got;
    rt.main.enqueue([&] { Task<void> a = ask(*jobs, scans, 2, got); });
    rt.main.drain();
    if (dropCache) {
      jobs.reset();
    } else {
      jobs->forget(2);
      EXPECT_FALSE(jobs->contains(2));
    }
    rt.settle();
    // The scan saw its cancellation; the waiting caller gets what it returned.
    EXPECT_EQ(got, -1) << dropCache;
  }
}

}  // namespace
}  // namespace tsr
