/*
 * Drives a document's pending edits by hand to the working copy file of its draft and checks when
 * each write starts, how writes queue up, and what a close, a lost draft or a failing system call
 * does to them. A commit arms a timer, advancing the scheduler by three seconds puts a write on
 * the io lane, and the end of that write is taken in on the main queue. Tests stop between these
 * steps to read the armed, writing and queued flags. The file on disk is then compared with the
 * bytes that the document's table and overlay give.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/csv_writer.h"
#include "core/foundation/log.h"
#include "support/document_fixtures.h"
#include "support/temporary_folder.h"
#include "support/fault_injection.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::DocumentAccess;
using tsr::testing::indexedFile;
using tsr::testing::ManualServices;

constexpr const char* kPeople = tsr::testing::kPeopleCSV;

using tsr::testing::readFileOrAbsent;

// What a save of the document as it is now would write.
std::string shownBytes(const DocumentModel& document) {
  // Copied by length and not as a C string, so a zero byte in the data would not cut the
  // comparison short.
  const auto bytes = CSVWriter::data(document.table(), document.overlay(), std::nullopt);
  return std::string(reinterpret_cast<const char*>(bytes->data()), static_cast<size_t>(bytes->size()));
}

// Looks for the message inside each line, so a caller can give just the fixed start of a message
// whose end varies.
bool logged(const std::string& message) {
  for (const std::string& line : Log::lines()) {
    if (line.find(message) != std::string::npos) return true;
  }
  return false;
}

int eventCount(ManualServices& services, const std::string& name) {
  int count = 0;
  for (const auto& event : services.telemetry->events()) count += event.name == name;
  return count;
}

TEST(WorkingCopyTest, ABurstOfEditsWritesOnceThreeSecondsAfterTheLast) {
  ManualServices services;
  auto document = indexedFile(services);
  // The clock moves 0.2 s after each edit, the tenth included, so the loop ends 0.2 s past the
  // last commit. Each edit comes well inside the three seconds and has to start the wait afresh.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(document->commitEdit(i % 3, 1, std::to_string(i)));
    services.scheduler->advance(0.2);
  }
  const fs::path working = document->draft()->workingCopyURL();
  services.scheduler->advance(2.7);  // 2.9 s after the tenth edit
  // Settling runs the pool and the main queue but leaves the clock alone, so the timer must still
  // be armed afterwards.
  services.rt.settle();
  EXPECT_EQ(readFileOrAbsent(working), "<absent>");
  EXPECT_TRUE(document->workingCopyArmed());
  // Now 3.1 s after the last edit, just past the delay.
  services.scheduler->advance(0.2);
  EXPECT_FALSE(document->workingCopyArmed());
  EXPECT_TRUE(document->isWritingWorkingCopy());
  // The earlier settle emptied the pool, so the one job here is the working copy's write: ten
  // edits made one write.
  EXPECT_EQ(services.rt.io.pending(), 1u);
  services.rt.settle();
  EXPECT_FALSE(document->isWritingWorkingCopy());
  EXPECT_EQ(readFileOrAbsent(working), shownBytes(*document));
  EXPECT_EQ(services.scheduler->pendingCount(), 0u);
}

// The writer against its three states, driven by random steps: edits, the
// timer, one pool job at a time and the main queue.
TEST(WorkingCopyTest, TheWriterFollowsItsThreeStateModel) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    ManualServices services;
    auto document = indexedFile(services);
    // Makes sure a draft exists, because its path is read at the end even if the random steps
    // commit nothing.
    ASSERT_TRUE(document->commitEdit(0, 0, "start"));
    std::mt19937 random(seed);
    // The pool also runs the journal's writes, so the model is checked by
    // the moves between steps: a firing timer adds a write, only a write's
    // end on the main queue takes one away, one at a time.
    enum State { idle, writing, writingOneWaiting };
    // A queued write without a running one would be a state outside the model, so each reading
    // checks against it.
    const auto stateOf = [&document] {
      if (!document->isWritingWorkingCopy()) {
        EXPECT_FALSE(document->hasQueuedWorkingCopy());
        return idle;
      }
      return document->hasQueuedWorkingCopy() ? writingOneWaiting : writing;
    };
    State model = idle;
    for (int step = 0; step < 300; ++step) {
      const unsigned choice = random() % 4;
      bool fired = false;
      switch (choice) {
        case 0:
          if (document->acceptsEdits()) {
            ASSERT_TRUE(document->commitEdit(random() % 3, random() % 2,
                                             "v" + std::to_string(random() % 1000)));
          }
          break;
        case 1:
          // Read before the clock moves, since firing disarms the timer. Three seconds is the
          // whole delay, so a timer armed at any earlier step fires here.
          fired = document->workingCopyArmed();
          services.scheduler->advance(3.0);
          break;
        case 2:
          // Even if this job is the working copy's write, the state stays as it was until the main
          // queue has run.
          services.rt.io.runOne();
          break;
        case 3:
          services.rt.runMain();
          break;
      }
      const State now = stateOf();
      if (fired) {
        // From idle the firing starts a write. From the other two states the result is one
        // waiting, because a newer state replaces the waiting one instead of lining up behind it.
        EXPECT_EQ(now, model == idle ? writing : writingOneWaiting) << step;
      } else if (choice == 3) {
        // Relies on the order of the enum: one step down is a value less by one, as from
        // writingOneWaiting (2) to writing (1). The state may also stay, when the main queue held
        // no finished write.
        EXPECT_TRUE(now == model || now + 1 == model) << step;
      } else {
        EXPECT_EQ(now, model) << step;
      }
      // Follows the observed state, since a run of the main queue has two permitted outcomes.
      model = now;
    }
    // Drained, the file holds the newest state.
    services.scheduler->advance(3.0);
    services.rt.settle();
    EXPECT_FALSE(document->isWritingWorkingCopy());
    EXPECT_FALSE(document->hasQueuedWorkingCopy());
    EXPECT_EQ(readFileOrAbsent(document->draft()->workingCopyURL()), shownBytes(*document));
  }
}

TEST(WorkingCopyTest, AJobQueuedBehindARunningWriteIsReplacedByTheNewest) {
  ManualServices services;
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 1, "1"));
  services.rt.settle();  // the first edit's base copy
  services.scheduler->advance(3.0);
  ASSERT_TRUE(document->isWritingWorkingCopy());
  ASSERT_TRUE(document->commitEdit(0, 1, "2"));
  services.scheduler->advance(3.0);
  ASSERT_TRUE(document->hasQueuedWorkingCopy());
  ASSERT_TRUE(document->commitEdit(0, 1, "3"));
  services.scheduler->advance(3.0);
  // One write runs, one waits, whatever the number of timer firings.
  EXPECT_EQ(services.rt.io.pending(), 1u);
  // Taken while one write runs and another waits, so it must not become ready when the first ends,
  // but after both.
  Task<void> settled = document->workingCopySettled();
  services.rt.io.runOne();
  // Handling the end of the first write starts the waiting one, hence still writing with nothing
  // queued.
  services.rt.runMain();
  EXPECT_TRUE(document->isWritingWorkingCopy());
  EXPECT_FALSE(document->hasQueuedWorkingCopy());
  EXPECT_FALSE(settled.isReady());
  services.rt.settle();
  EXPECT_TRUE(settled.isReady());
  EXPECT_NE(readFileOrAbsent(document->draft()->workingCopyURL()).find("Ada,3\n"), std::string::npos);
}

// The close disarms the timer only: the state already waiting is written.
TEST(WorkingCopyTest, AWriteWaitingAtCloseStillLands) {
  ManualServices services;
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 1, "1"));
  services.rt.settle();
  services.scheduler->advance(3.0);
  ASSERT_TRUE(document->isWritingWorkingCopy());
  ASSERT_TRUE(document->commitEdit(0, 1, "2"));
  services.scheduler->advance(3.0);
  ASSERT_TRUE(document->hasQueuedWorkingCopy());
  // Holds the value 2. The edit to 3 that follows has its own timer, which the close disarms, so 3
  // must not reach the file.
  const std::string waiting = shownBytes(*document);
  ASSERT_TRUE(document->commitEdit(0, 1, "3"));
  document->close();
  EXPECT_FALSE(document->workingCopyArmed());
  services.scheduler->advance(3.0);
  services.rt.settle();
  EXPECT_FALSE(document->isWritingWorkingCopy());
  EXPECT_EQ(readFileOrAbsent(document->draft()->workingCopyURL()), waiting);
}

TEST(WorkingCopyTest, ADraftLetGoWhileWritingLosesWhatWasWritten) {
  ManualServices services;
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 1, "99"));
  // A copy, because discarding empties the document's draft while the paths are still needed for
  // the checks.
  const Draft draft = *document->draft();
  services.scheduler->advance(3.0);
  ASSERT_TRUE(document->isWritingWorkingCopy());
  document->discardDraft();
  ASSERT_FALSE(document->draft().has_value());
  services.rt.settle();
  EXPECT_FALSE(document->isWritingWorkingCopy());
  EXPECT_FALSE(fs::exists(draft.workingCopyURL()));
  EXPECT_FALSE(fs::exists(draft.folder));
}

// The write waits on the io lane while the document takes up another draft:
// it lands in the old draft's folder, which is then removed with it.
TEST(WorkingCopyTest, AWriteQueuedForTheDraftBeforeIsTakenOutWithItsFolder) {
  ManualServices services;
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 1, "99"));
  services.rt.settle();  // the journal line and the base copy
  const Draft before = *document->draft();
  services.scheduler->advance(3.0);
  ASSERT_TRUE(document->isWritingWorkingCopy());
  ASSERT_EQ(services.rt.io.pending(), 1u);
  // Same url and fingerprint as the first draft, so the two differ by id and folder.
  const Draft next = services.store().createRecord(document->url(), before.info.fingerprint, std::nullopt);
  ASSERT_NE(next.info.id, before.info.id);
  DocumentAccess::documentDraft(*document).setCurrent(next);
  services.rt.settle();
  EXPECT_FALSE(document->isWritingWorkingCopy());
  EXPECT_FALSE(fs::exists(before.workingCopyURL()));
  EXPECT_FALSE(fs::exists(before.folder));
  EXPECT_TRUE(fs::exists(next.folder));
}

// Fires the timer twice: once with no current draft, once with the draft back but the document
// closed. It is marked closed through its lifecycle because close() would disarm the timer before
// it could fire.
TEST(WorkingCopyTest, NoWriteForAClosedDocumentOrOneWithoutADraft) {
  ManualServices services;
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 1, "5"));
  const Draft draft = *document->draft();
  DocumentAccess::documentDraft(*document).setCurrent(std::nullopt);
  services.scheduler->advance(3.0);
  EXPECT_FALSE(document->isWritingWorkingCopy());
  DocumentAccess::documentDraft(*document).setCurrent(draft);
  document->scheduleWorkingCopy();
  DocumentAccess::lifecycle(*document).markClosed();
  services.scheduler->advance(3.0);
  services.rt.settle();
  EXPECT_FALSE(fs::exists(draft.workingCopyURL()));
}

TEST(WorkingCopyTest, AFailedWriteIsReportedOnceAndKeepsTheLastGoodCopy) {
  const std::vector<testing::Call> calls{testing::Call::flock, testing::Call::write,
                                         testing::Call::fsync, testing::Call::close,
                                         testing::Call::rename};
  // Fails one system call per pass. Each pass has its own services, so the event count starts from
  // nothing.
  for (testing::Call call : calls) {
    SCOPED_TRACE(testing::callName(call));
    ManualServices services;
    auto document = indexedFile(services);
    ASSERT_TRUE(document->commitEdit(0, 1, "1"));
    services.scheduler->advance(3.0);
    services.rt.settle();
    // A complete first copy gives the failing write something to preserve.
    const std::string good = readFileOrAbsent(document->draft()->workingCopyURL());
    ASSERT_EQ(good, shownBytes(*document));
    ASSERT_TRUE(document->commitEdit(1, 1, "2"));
    services.rt.settle();  // the journal's own write first
    const std::string journal = readFileOrAbsent(document->draft()->journalURL());
    services.scheduler->advance(3.0);
    {
      // The injector lives for this one settle, so the files are read back after it is gone.
      testing::FaultInjector faults;
      faults.fail(call, EIO);
      services.rt.settle();
    }
    EXPECT_EQ(eventCount(services, "draft_write_failed"), 1);
    EXPECT_TRUE(logged("DocumentModel the working copy write:"));
    EXPECT_EQ(readFileOrAbsent(document->draft()->workingCopyURL()), good);
    EXPECT_EQ(readFileOrAbsent(document->draft()->journalURL()), journal);
    EXPECT_FALSE(document->isWritingWorkingCopy());
    // No retry of its own: the next edit arms the timer again.
    EXPECT_FALSE(document->workingCopyArmed());
  }
}

}  // namespace
}  // namespace tsr
