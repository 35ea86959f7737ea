/*
 * Tests how a document hands work between the main thread, the background and its timers, and what
 * happens when it is closed or dropped in between. Callers wait for loading in a list that is
 * released in join order, and background results return to the main thread, where they are applied
 * only if the document is still open and on the same read. Most tests use queues driven by hand,
 * so each step happens exactly when the test runs it; one uses real threads. Work and timers refer
 * to the document weakly, so dropping the last owner ends it at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/thread_pool.h"
#include "support/document_fixtures.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ManualServices;

// Takes the document and the name by value, because a coroutine's frame keeps its parameters while
// it waits and a reference to a temporary would dangle. The log is a reference and must outlive
// the task.
Task<void> waitForLoad(std::shared_ptr<DocumentModel> document, std::vector<std::string>& log,
                       std::string name) {
  auto loading = document->loaded();
  co_await loading;
  log.push_back(name);
}

// Waits on the list directly, without the check for a settled phase that loaded() makes first.
Task<void> waitIn(WaiterList& list, std::vector<std::string>& log, std::string name) {
  co_await list.wait();
  log.push_back(name);
}

// Waits twice: the second wait joins while the first release still runs.
Task<void> waitAgain(DocumentModel& document, std::vector<std::string>& log) {
  co_await DocumentAccess::lifecycle(document).loadWaiters().wait();
  log.push_back("rejoined");
  co_await DocumentAccess::lifecycle(document).loadWaiters().wait();
  log.push_back("rejoined, next release");
}

TEST(DocumentConcurrencyTest, SettledPhaseReleasesLoadWaitersOnceInJoinOrder) {
  ManualServices services;
  auto document = services.file();
  std::vector<std::string> log;
  std::vector<Task<void>> waiters;
  for (const char* name : {"first", "second", "third"}) {
    waiters.push_back(waitForLoad(document, log, name));
  }
  services.rt.runMain();
  // The waiters reach the list only once the main queue has run, so the count is taken after that.
  EXPECT_EQ(DocumentAccess::lifecycle(*document).loadWaiters().count(), 3u);

  document->setPhase(DocumentPhase::preview());  // not settled: nobody goes on
  services.rt.runMain();
  EXPECT_TRUE(log.empty());

  // Both phase changes happen within one step. The second must not release anyone again, which the
  // log would show as repeated names.
  services.rt.main.enqueue([&] {
    document->setPhase(DocumentPhase::indexed());
    document->setPhase(DocumentPhase::indexed());
    log.push_back("step ends");  // resumed callers run after the step that released them
  });
  services.rt.runMain();
  EXPECT_EQ(log, (std::vector<std::string>{"step ends", "first", "second", "third"}));
  for (const auto& waiter : waiters) EXPECT_TRUE(waiter.isReady());

  // Settled: a later caller goes on without waiting.
  Task<void> later = waitForLoad(document, log, "later");
  services.rt.runMain();
  EXPECT_TRUE(later.isReady());
}

// Failure counts as settled too: those waiting for a load must go on and find the error, not wait
// for a success that will not come.
TEST(DocumentConcurrencyTest, FailedPhaseReleasesLoadWaitersToo) {
  ManualServices services;
  auto document = services.file();
  std::vector<std::string> log;
  Task<void> waiter = waitForLoad(document, log, "waiter");
  services.rt.runMain();
  document->setPhase(DocumentPhase::failed(AppError::io("gone", "posix_ENOENT")));
  services.rt.runMain();
  EXPECT_EQ(log, std::vector<std::string>{"waiter"});
}

TEST(DocumentConcurrencyTest, AClosedDocumentKeepsNobodyWaiting) {
  ManualServices services;
  auto document = services.file();  // still loading
  // Closed while the phase is still loading, so no later phase change can be relied on to release
  // a caller. loaded() therefore has to return without joining the list.
  DocumentAccess::lifecycle(*document).markClosed();
  Task<void> waiter = document->loaded();
  services.rt.runMain();
  EXPECT_TRUE(waiter.isReady());
  EXPECT_EQ(DocumentAccess::lifecycle(*document).loadWaiters().count(), 0u);
}

TEST(DocumentConcurrencyTest, ACallerJoiningDuringAReleaseWaitsForTheNext) {
  ManualServices services;
  auto document = services.file();
  WaiterList& list = DocumentAccess::lifecycle(*document).loadWaiters();
  std::vector<std::string> log;
  Task<void> first = waitForLoad(document, log, "first");
  services.rt.runMain();
  Task<void> again = waitAgain(*document, log);
  // One waiter came through loaded() and one directly, and both sit in the same list.
  ASSERT_EQ(list.count(), 2u);

  // Declared outside the queued step, so that the task lives on after the step has ended.
  Task<void> late;
  services.rt.main.enqueue([&] {
    document->resumeWaiters(list);
    // Joins after the release has been called but before the released callers have run. A release
    // covers only those in the list when it is called, so this one stays for the next.
    late = waitIn(list, log, "late");  // joins during the release
  });
  services.rt.runMain();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "rejoined"}));
  EXPECT_FALSE(late.isReady());
  EXPECT_EQ(list.count(), 2u);  // the late caller and the one that joined again

  services.rt.main.enqueue([&] { document->resumeWaiters(list); });
  services.rt.runMain();
  // In join order: the late caller joined before the other came back.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "rejoined", "late", "rejoined, next release"}));
  EXPECT_TRUE(late.isReady());
  EXPECT_TRUE(again.isReady());
}

// Checks all three waiter lists of a document. With nobody waiting, runMain() finds no step to
// run.
TEST(DocumentConcurrencyTest, ReleasingAnEmptyListSchedulesNothing) {
  ManualServices services;
  auto document = services.file();
  for (WaiterList* list : {&DocumentAccess::lifecycle(*document).loadWaiters(),
                           &DocumentAccess::workingCopy(*document).waiters(),
                           &DocumentAccess::saveSlot(*document).waiters()}) {
    document->resumeWaiters(*list);
  }
  EXPECT_EQ(services.rt.runMain(), 0u);
}

TEST(DocumentConcurrencyTest, WaitingMovesToTheMainActorFirst) {
  ManualServices services;
  auto document = services.emptySheet();  // settled: loaded() has nothing to wait for
  std::weak_ptr<DocumentModel> weak = document;
  Task<void> waiter;
  // The lambda takes over the only strong reference, which is why it is mutable: it has to reset
  // that reference once the call is made.
  services.rt.compute.enqueue([&, caller = std::move(document)]() mutable {
    waiter = caller->loaded();
    caller.reset();  // the caller lets go at once
  });
  services.rt.compute.runAll();
  EXPECT_FALSE(waiter.isReady());  // it hopped onto the main actor's queue
  // Only the waiting task can hold the document now. Without that, it would be destroyed on the
  // background queue before the task reached the main one.
  EXPECT_FALSE(weak.expired());    // and keeps the document meanwhile
  services.rt.runMain();
  EXPECT_TRUE(waiter.isReady());
  EXPECT_TRUE(weak.expired());  // let go on the main actor, where it ended
}

TEST(DocumentConcurrencyTest, TimerActionsRunOnlyForAnOpenDocument) {
  ManualServices services;
  // The actions add 1, 10 and 100, so the total shows which of them ran and not just how many.
  int ran = 0;
  auto live = services.file();
  live->scheduleWeakly(1.0, [&](DocumentModel&) { ++ran; });
  auto closed = services.file();
  closed->scheduleWeakly(1.0, [&](DocumentModel&) { ran += 10; });
  DocumentAccess::lifecycle(*closed).markClosed();
  auto dropped = services.file();
  dropped->scheduleWeakly(1.0, [&](DocumentModel&) { ran += 100; });
  std::weak_ptr<DocumentModel> weak = dropped;
  dropped.reset();
  EXPECT_TRUE(weak.expired());  // the pending timer does not keep it

  // Half the delay runs nothing. The next step brings the clock to 1.5, past the delay of 1.0, and
  // only the open document's action adds to the total.
  services.scheduler->advance(0.5);
  EXPECT_EQ(ran, 0);
  services.scheduler->advance(1.0);
  EXPECT_EQ(ran, 1);
}

// The result tells the caller whether the value was applied. It is true only if the document is
// alive, open and on the same read when the work comes back.
TEST(DocumentConcurrencyTest, BackgroundResultsApplyOnlyWhileCurrent) {
  enum class Change { none, closed, newRead, dropped };
  struct Case {
    const char* name;
    Change change;
    bool applied;
  };
  const std::vector<Case> cases{
      {"current", Change::none, true},
      {"closed meanwhile", Change::closed, false},
      {"read again meanwhile", Change::newRead, false},
      {"dropped meanwhile", Change::dropped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    auto document = services.file();
    std::weak_ptr<DocumentModel> weak = document;
    std::vector<int> applied;
    const CSVTable copy = document->table();  // the work gets copies only
    // The work returns the column count plus 7. The expected 7 shows that this document, not
    // loaded yet, has no columns.
    Task<bool> result = document->runInBackground(
        [copy] { return static_cast<int>(copy.columnCount()) + 7; },
        [&](DocumentModel& d, int value) {
          EXPECT_TRUE(services.rt.main.isMainThread());
          EXPECT_FALSE(d.isClosed());
          applied.push_back(value);
        });
    switch (c.change) {
      case Change::none: break;
      case Change::closed: DocumentAccess::lifecycle(*document).markClosed(); break;
      // A new read makes everything computed for the earlier one out of date, even though the
      // document is still open.
      case Change::newRead: (void)DocumentAccess::lifecycle(*document).beginRead(); break;
      case Change::dropped:
        document.reset();
        EXPECT_TRUE(weak.expired());  // the task holds it weakly
        break;
    }
    // The change does not take the work out of the queue. It still runs, and its value is checked
    // and discarded afterwards.
    EXPECT_EQ(services.rt.compute.pending(), 1u);
    services.rt.settle();
    ASSERT_TRUE(result.isReady());
    EXPECT_EQ(result.result(), c.applied);
    EXPECT_EQ(applied, c.applied ? std::vector<int>{7} : std::vector<int>{});
  }
}

TEST(DocumentConcurrencyTest, ADocumentDroppedDuringBackgroundWorkDiesOnTheMainThread) {
  // Real threads, so that the thread sanitizer sees the hand-overs.
  ThreadPool pool(2);
  ManualServices services;
  auto document = DocumentModel::make(
      services.folder / "a.csv", OpenSource::drop,
      services.services(nullptr, Runtime(services.rt.main, pool, pool)), std::nullopt);
  std::promise<void> release;
  // The work function may be copied, and a shared_future can be copied where a plain future
  // cannot.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> applied{false};
  const CSVTable copy = document->table();
  Task<bool> result = document->runInBackground(
      [copy, released] {
        // Holds the worker until the test has dropped the document, so the drop is sure to happen
        // while the work runs.
        released.wait();
        return copy.columnCount();
      },
      [&](DocumentModel&, int64_t) { applied = true; });

  std::weak_ptr<DocumentModel> weak = document;
  document.reset();  // on the main thread, while the work runs
  // Already gone right after the reset, so no worker holds a strong reference. If one did, the
  // document could be destroyed on that worker's thread.
  EXPECT_TRUE(weak.expired());
  release.set_value();
  // The answer has to come back through the main queue, so that queue is run while waiting;
  // blocking here would keep the answer from arriving.
  EXPECT_TRUE(services.rt.main.runUntil([&] { return result.isReady(); }, 10));
  EXPECT_FALSE(result.result());
  EXPECT_FALSE(applied);
}

TEST(DocumentConcurrencyTest, BackgroundWorkIsItsCallersChildButOwnTasksAreNot) {
  ManualServices services;
  auto document = services.file();
  // Optional, so that an action that did not run at all is told apart from one that saw no
  // cancellation.
  std::optional<bool> workSawCancel;
  std::optional<bool> ownTaskCancelled;
  Task<void> own;

  auto caller = [&]() -> Task<void> {
    co_await ensureOn(services.rt.main);
    // Started from inside the caller, where it could inherit the caller's cancellation, yet it
    // belongs to the document and must not.
    own = document->startOwnTask([&] { ownTaskCancelled = currentCancel().isCancelled(); });
    auto work = document->runInBackground(
        [&] { return currentCancel().isCancelled(); },
        [&](DocumentModel&, bool cancelled) { workSawCancel = cancelled; });
    co_await work;
  };
  Task<void> running = detached(caller, services.rt.main);
  services.rt.runMain();  // the caller started both and waits
  // The background work has not run yet, so it finds the cancelled state when it asks for it.
  running.cancel();
  // The caller still runs to its end: the work returns true, the value is applied, and only then
  // does the awaiting task finish.
  services.rt.settle();
  EXPECT_EQ(workSawCancel, true);       // cancelling the caller reached its work
  EXPECT_EQ(ownTaskCancelled, false);   // but not the document's own task
  EXPECT_TRUE(own.isReady());
  EXPECT_TRUE(running.isReady());
}

TEST(DocumentConcurrencyTest, DroppingADocumentCancelsItsTasksAndTimers) {
  ManualServices services;
  auto document = services.file();
  // Waits on a queue that is not run until the end, which keeps both tasks unfinished while the
  // document is dropped.
  auto parked = [](Executor& executor) -> Task<void> { co_await resumeOn(executor); };
  Task<void> load = parked(services.rt.compute);
  Task<void> viewJob = parked(services.rt.compute);
  (void)DocumentAccess::lifecycle(*document).startLoad([&] { return load; });
  document->book().setJob(viewJob);
  bool saved = false;
  // The saved view owns this timer, so dropping the document has to cancel it.
  DocumentAccess::savedView(*document).schedule(services.scheduler->schedule(1.0, [&] { saved = true; }));

  document.reset();
  EXPECT_TRUE(load.isCancelled());
  EXPECT_TRUE(viewJob.isCancelled());
  // Goes well past the delay of 1.0, when the action would have run if the timer were still there.
  services.scheduler->advance(2.0);
  EXPECT_FALSE(saved);
  // Lets the parked coroutines finish while the executors they wait on still exist.
  services.rt.settle();
}

}  // namespace
}  // namespace tsr
