/*
 * Checks how tasks carry values, failures and cancellation between threads, and how parallelMap
 * shares chunks between its caller and a pool. Tests start work with detached, spawn or
 * runCancellable, await it from small coroutines, and then either block the test thread with
 * blockOn or step a ManualPool by hand. Where real threads take part, atomics hold the work at a
 * known point so that the order under test is forced and not left to timing. Tests that resume on
 * the main actor first bind it to the test thread, which then serves it from inside blockOn.
 */
#include "core/foundation/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/foundation/parallel_map.h"
#include "core/foundation/run_cancellable.h"

namespace tsr {
namespace {

constexpr double kTimeout = 30;

TEST(TaskTest, TaskAwaitedByTwoCallersRunsOnceAndBothGetTheValue) {
  std::atomic<int> runs{0};
  Task<int> shared = detached([&] {
    ++runs;
    return 42;
  });
  // The task is a by-value parameter, so the coroutine frame holds its own handle across the
  // suspension. Both callers' handles refer to the same work.
  auto caller = [](Task<int> t) -> Task<int> { co_return co_await t + 1; };
  Task<int> a = caller(shared);
  Task<int> b = caller(shared);
  EXPECT_EQ(blockOn(a), 43);
  EXPECT_EQ(blockOn(b), 43);
  EXPECT_EQ(blockOn(shared), 42);
  EXPECT_EQ(runs.load(), 1);
}

TEST(TaskTest, ResultResumesOnTheAwaitersExecutor) {
  MainActor& main = MainActor::shared();
  // The main actor must belong to this thread before anything hops to it. The thread is then
  // blocked in blockOn, so blockOn has to run the main actor's jobs itself or the test would hang.
  main.bindToCurrentThread();
  std::thread::id workThread, resumedThread;
  auto onMain = [&]() -> Task<void> {
    co_await resumeOn(main);
    Task<int> work = detached([&] {
      workThread = std::this_thread::get_id();
      return 7;
    });
    // The work ends on a pool thread, yet the lines after the await must run where the awaiter was
    // before it.
    int v = co_await work;
    EXPECT_EQ(v, 7);
    resumedThread = std::this_thread::get_id();
  };
  Task<void> t = onMain();
  blockOn(t);
  EXPECT_NE(workThread, std::this_thread::get_id());
  EXPECT_EQ(resumedThread, std::this_thread::get_id());
}

TEST(TaskTest, ExceptionsReachEveryAwaiter) {
  // The return type is spelled out because a body that only throws would be deduced as void.
  Task<int> failing = detached([]() -> int { throw std::runtime_error("boom"); });
  auto caller = [](Task<int> t) -> Task<bool> {
    try {
      co_await t;
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(blockOn(caller(failing)));
  // The failure stays in the task: the caller above has already caught it, and a second wait on
  // the same task throws it again.
  EXPECT_THROW(blockOn(failing), std::runtime_error);
}

// The one awaiter takes the value without a copy: the buffer it gets is the
// one the task made. A failure still reaches it.
TEST(TaskTest, TakingAResultMovesTheValueOut) {
  // Jobs on this pool run inside runAll on the test thread, so the plain pointers below need no
  // locking.
  ManualPool pool;
  const int* made = nullptr;
  Task<std::vector<int>> work = spawn(pool, [&] {
    std::vector<int> v(1000, 7);
    made = v.data();
    return v;
  });
  auto taker = [](const Task<std::vector<int>>& t, const int** got) -> Task<size_t> {
    std::vector<int> v = co_await takeResult(t);
    *got = v.data();
    co_return v.size();
  };
  const int* got = nullptr;
  Task<size_t> taking = taker(work, &got);
  pool.runAll();
  ASSERT_TRUE(taking.isReady());
  EXPECT_EQ(taking.result(), 1000u);
  // Moving a vector keeps its buffer, while a copy would allocate another. The pointers are only
  // compared, since the taker's vector died with its coroutine.
  EXPECT_EQ(got, made);

  Task<int> failing = spawn(pool, []() -> int { throw std::runtime_error("boom"); });
  auto caller = [](const Task<int>& t) -> Task<bool> {
    try {
      co_await takeResult(t);
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  Task<bool> caught = caller(failing);
  pool.runAll();
  ASSERT_TRUE(caught.isReady());
  EXPECT_TRUE(caught.result());
}

TEST(TaskTest, CancellingACallerReachesAChunkLoopOnAPoolThread) {
  std::atomic<bool> started{false};
  std::atomic<int64_t> chunksSeenCancelled{0};
  auto caller = [&]() -> Task<int64_t> {
    Task<int64_t> work = runCancellable([&] {
      // Chunks run on pool threads as well as the caller, so the token has to be current on each
      // of them. A chunk that starts after the cancellation leaves its loop at once, and so all 64
      // are counted.
      auto perChunk = parallelMap(64, [&](int64_t) -> int64_t {
        started = true;
        // Poll as a scan does, until the caller's cancellation arrives.
        while (!currentCancel().isCancelled()) std::this_thread::yield();
        ++chunksSeenCancelled;
        return 1;
      });
      int64_t sum = 0;
      for (auto v : perChunk) sum += v;
      return sum;
    });
    co_return co_await work;
  };
  Task<int64_t> t = caller();
  while (!started) std::this_thread::yield();
  // No chunk can return before the cancellation, so the task cannot have ended yet.
  EXPECT_FALSE(t.isReady());
  // This cancels the outer task. Its token has to reach the inner one it awaits, or the chunks
  // would spin forever.
  t.cancel();
  EXPECT_EQ(blockOn(t), 64);  // every chunk returned early with its partial value
  EXPECT_EQ(chunksSeenCancelled.load(), 64);
}

TEST(TaskTest, AlreadyCancelledCallerCancelsTheChildAtOnce) {
  CancelToken outer = CancelToken::make();
  outer.cancel();
  // The scope makes the cancelled token current for the rest of the test, which is where
  // runCancellable finds its parent.
  CancelScope scope(outer);
  Task<bool> t = runCancellable([] { return currentCancel().isCancelled(); });
  EXPECT_TRUE(blockOn(t));
  // Detached work is not owned by the caller.
  Task<bool> free = detached([] { return currentCancel().isCancelled(); });
  EXPECT_FALSE(blockOn(free));
}

// A model on the main actor applies a load's result only if no newer load began.
struct LoadingModel {
  // Both fields are touched only on the main actor in this test, so plain ints are enough.
  int generation = 0;
  int applied = -1;
  Task<void> load(int value, std::shared_ptr<std::atomic<bool>> release) {
    // Taken before the await, so it records which load this is. With two loads begun, the first
    // holds 1 while generation is 2, and its result is dropped.
    int mine = ++generation;
    // The flag is captured by value as a shared_ptr, so the spinning work keeps it alive on its
    // own.
    Task<int> work = detached([value, release] {
      while (!release->load()) std::this_thread::yield();
      return value;
    });
    int result = co_await work;
    if (mine == generation) applied = result;
  }
};

// A coroutine's parameters live in its frame; a lambda's captures would not.
Task<void> loadOnMain(LoadingModel& model, int value, std::shared_ptr<std::atomic<bool>> release) {
  // The hop comes first because load changes the model before its first suspension. The model is
  // held by reference and must outlive this task.
  co_await resumeOn(MainActor::shared());
  Task<void> load = model.load(value, std::move(release));
  co_await load;
}

TEST(TaskTest, TwoLoadsTheSecondWins) {
  MainActor::shared().bindToCurrentThread();
  LoadingModel model;
  auto slow = std::make_shared<std::atomic<bool>>(false);
  auto fast = std::make_shared<std::atomic<bool>>(true);
  Task<void> first = loadOnMain(model, 1, slow);
  Task<void> second = loadOnMain(model, 2, fast);
  // The first load is still spinning on its flag, so the second is certain to finish before it.
  blockOn(second);
  EXPECT_EQ(model.applied, 2);
  *slow = true;
  // This wait can end only because the flag was set just before.
  blockOn(first);
  EXPECT_EQ(model.applied, 2);  // the older load finished last and was dropped
  EXPECT_EQ(model.generation, 2);
}

TEST(ParallelMapTest, ResultsInChunkOrderOnAnyPool) {
  auto square = [](int64_t i) { return i * i; };
  std::vector<int64_t> expected;
  for (int64_t i = 0; i < 100; ++i) expected.push_back(i * i);

  ThreadPool one(1);
  EXPECT_EQ(parallelMap(100, square, one), expected);
  ThreadPool many(8);
  EXPECT_EQ(parallelMap(100, square, many), expected);
  EXPECT_EQ(parallelMap(100, square), expected);

  ManualPool manual;
  // Nobody runs this pool's jobs during the call, so the caller must work through all 100 chunks
  // without waiting for helpers.
  EXPECT_EQ(parallelMap(100, square, manual), expected);  // the caller alone
  EXPECT_GT(manual.pending(), 0u);
  // These helpers run after parallelMap has returned, so the state they look at must outlive the
  // call.
  manual.runAll();  // late helpers find nothing left
  EXPECT_TRUE(parallelMap(0, square).empty());
}

TEST(ParallelMapTest, UsesHelpersAndRethrowsAChunkFailure) {
  ThreadPool pool(4);
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<int> arrived{0};
  parallelMap(
      4,
      [&](int64_t) {
        {
          // The guard ends before the spin below. Holding it there would keep the other chunks
          // from arriving, and the loop would never end.
          std::lock_guard guard(lock);
          threads.insert(std::this_thread::get_id());
        }
        // Hold each chunk until four have started, so four threads must take part.
        ++arrived;
        while (arrived < 4) std::this_thread::yield();
        return 0;
      },
      pool);
  EXPECT_EQ(threads.size(), 4u);

  // Chunk 17 of 50 fails on whichever thread took it, and the exception must come out in the
  // calling thread.
  EXPECT_THROW(parallelMap(
                   50,
                   [](int64_t i) -> int {
                     if (i == 17) throw std::runtime_error("chunk");
                     return 0;
                   },
                   pool),
               std::runtime_error);
}

// Temporaries with destructors beside a co_await were destroyed twice by the
// compiler; the awaited value must arrive intact through named tasks.
Task<int> sumOf(std::shared_ptr<int> a, std::string b) { co_return *a + static_cast<int>(b.size()); }

TEST(TaskTest, ArgumentsWithDestructorsSurviveAnAwait) {
  auto p = std::make_shared<int>(40);
  auto outer = [](std::shared_ptr<int> q) -> Task<int> {
    // Both tasks are named before the await. The sum is 40 plus the two letters of "xy", plus 40
    // again, which makes 82.
    Task<int> inner = sumOf(q, std::string("xy"));
    Task<int> background = detached([q] { return *q; });
    co_return co_await inner + co_await background;
  };
  EXPECT_EQ(blockOn(outer(p)), 82);
  // A count of one means the copies in the frames and in the lambda are gone. A missed release
  // would leave it higher.
  EXPECT_EQ(p.use_count(), 1);
}

Task<bool> hopsOnlyWhenNeeded(std::thread::id* where) {
  co_await ensureOn(MainActor::shared());
  *where = std::this_thread::get_id();
  co_return MainActor::shared().isMainThread();
}

TEST(TaskTest, EnsureOnRunsOnTheMainActorFromAnyThread) {
  MainActor::shared().bindToCurrentThread();
  std::thread::id where;
  // The lambda itself returns a task, and the outer one unwraps it: awaiting fromPool gives the
  // inner bool, not a task.
  Task<bool> fromPool = detached([&] {
    Task<bool> inner = hopsOnlyWhenNeeded(&where);
    return inner;
  });
  EXPECT_TRUE(blockOn(fromPool));
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(ManualPoolTest, RunsJobsOnlyWhenTold) {
  ManualPool pool;
  bool ran = false;
  Task<int> t = spawn(pool, [&] {
    ran = true;
    return 5;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.pending(), 1u);
  // The return value is the number of jobs run, here the single one spawned.
  EXPECT_EQ(pool.runAll(), 1u);
  EXPECT_TRUE(t.isReady());
  EXPECT_EQ(t.result(), 5);
}

}  // namespace
}  // namespace tsr
