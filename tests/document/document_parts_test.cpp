// The parts a document hands its state to, through their own interfaces.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/record_index.h"
#include "core/document/save_slot.h"
#include "core/document/undo_history.h"
#include "core/document/working_copy.h"
#include "core/foundation/app_error.h"
#include "core/foundation/run_cancellable.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

using Direction = UndoHistory::Direction;

// The number of titles serves as a label that lets the tests tell one entry from another.
UndoEntry header(int64_t titles) { return UndoEntry{HeaderChange{HeaderLayout(titles, true)}}; }

TEST(UndoHistoryTest, AStepMovesAcrossOnlyOnceCarriedOut) {
  UndoHistory history;
  history.record(header(1));
  history.record(header(2));
  // Nothing carried out: nothing moves.
  EXPECT_FALSE(history.step(Direction::undo, [](const UndoEntry&) { return std::nullopt; }));
  EXPECT_EQ(history.undoStack().size(), 2u);
  EXPECT_FALSE(history.canRedo());

  // The callback returns the entry for the opposite stack. It answers 7 and not 2, so the redo
  // stack shows that it received the callback's answer and not the entry taken from the undo
  // stack.
  const auto done = history.step(Direction::undo, [](const UndoEntry&) { return header(7); });
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, header(2));  // the top entry was the one carried out
  EXPECT_EQ(history.undoStack(), std::vector<UndoEntry>{header(1)});
  EXPECT_EQ(history.redoStack(), std::vector<UndoEntry>{header(7)});

  // A new step empties the redo stack; an empty stack steps nowhere.
  history.record(header(3));
  EXPECT_FALSE(history.canRedo());
  // This callback would succeed, so the false result comes from the empty stack.
  EXPECT_FALSE(history.step(Direction::redo, [](const UndoEntry& e) { return e; }));
  history.clear();
  EXPECT_FALSE(history.canUndo());
}

TEST(SaveSlotTest, SavesTakeTheSlotInTurn) {
  tsr::testing::ManualRuntime rt;
  rt.main.bindToCurrentThread();
  SaveSlot slot(rt.main);
  std::vector<int> order;
  // The coroutine uses captures that live in the lambda object, not in its own frame. The lambda
  // therefore has to be a named local that outlives both saves; calling a temporary would leave
  // them dangling.
  auto save = [&](int n) -> Task<void> {
    Task<void> taking = slot.take();
    co_await taking;
    order.push_back(n);
  };
  const Task<void> first = save(1);
  const Task<void> second = save(2);
  // Asked for while one save is taking the slot and another waits, so it has to outlast both.
  const Task<void> settled = slot.settled();
  rt.runMain();
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_TRUE(slot.isSaving());
  // Passes the slot to the second save, which resumes when the main queue runs next.
  slot.release();
  rt.runMain();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(settled.isReady());  // the second save holds the slot now
  slot.release();
  rt.runMain();
  EXPECT_TRUE(settled.isReady());
  EXPECT_FALSE(slot.isSaving());
}

// Both the path and the file stamp must match. The third case differs only in size, 6 against 5.
TEST(SaveSlotTest, APendingHashIsHandedOverOnlyForTheFileAsTheSheetSawIt) {
  struct Case {
    const char* name;
    const char* url;
    int64_t size;
    bool handedOver;
  };
  for (const Case c : {Case{"same file", "/a.csv", 5, true}, Case{"other file", "/b.csv", 5, false},
                       Case{"changed since", "/a.csv", 6, false}}) {
    SCOPED_TRACE(c.name);
    tsr::testing::ManualRuntime rt;
    SaveSlot slot(rt.main);
    const FileStamp stamp{5, Date::fromUnix(1)};
    const Task<std::variant<Fingerprint, AppError>> hash = runCancellable(
        []() -> std::variant<Fingerprint, AppError> { return AppError::io("not read", "test"); },
        rt.compute);
    slot.startHash(PendingHash{"/a.csv", stamp, hash});
    const auto taken = slot.takeHash(c.url, FileStamp{c.size, Date::fromUnix(1)});
    EXPECT_EQ(taken.has_value(), c.handedOver);
    // A hash that is not handed over is cancelled, since nobody will wait for it. The slot is
    // emptied in either case.
    EXPECT_EQ(hash.isCancelled(), !c.handedOver);
    EXPECT_FALSE(slot.pendingHash().has_value());
    rt.settle();
  }
}

TEST(WorkingCopyTest, ANewerStateReplacesTheWaitingOneAndSettlingWaitsForBoth) {
  tsr::testing::ManualRuntime rt;
  rt.main.bindToCurrentThread();
  WorkingCopy copy(rt.main, rt.io);
  const Draft draft{DraftInfo{}, "/drafts/one"};
  // Row counts identify the states: the first two queued tables have 0 rows and the last has 2.
  std::vector<int64_t> written;  // the rows of each table written
  const auto queue = [&](CSVTable table) {
    // The job owns its table, because it runs after this call has returned.
    copy.queue([&written, job = WorkingCopyJob{draft, std::move(table), Overlay()}] {
      written.push_back(job.table.rowCount());
    });
  };
  EXPECT_FALSE(copy.isWriting());

  queue(emptyTable());
  EXPECT_TRUE(copy.isWriting());
  EXPECT_FALSE(copy.hasQueued());  // it runs: nothing waits
  const Task<void> settled = copy.settled();
  queue(emptyTable());
  // Takes the place of the empty table queued just before, which has not started.
  queue(emptyTable().sheet(2, 2));
  EXPECT_TRUE(copy.hasQueued());
  EXPECT_EQ(rt.io.pending(), 1u);  // one write at a time

  ASSERT_TRUE(rt.io.runOne());
  // The end of a write is handled on the main queue, so the waiting one starts here and not when
  // the first returns.
  rt.runMain();
  EXPECT_FALSE(copy.hasQueued());  // the newest runs now
  EXPECT_TRUE(copy.isWriting());
  EXPECT_FALSE(settled.isReady());
  rt.settle();
  // Three states were queued but two written; writing the replaced one too would give 0, 0, 2.
  EXPECT_EQ(written, (std::vector<int64_t>{0, 2}));
  EXPECT_TRUE(settled.isReady());
  EXPECT_FALSE(copy.isWriting());
}

TEST(WorkingCopyTest, AStateDroppedOrLeftWaitingAtTheEndIsNeverWritten) {
  // The first pass drops the waiting write by a call, the second lets the WorkingCopy be destroyed
  // with one write started and one waiting.
  for (const bool dropped : {true, false}) {
    SCOPED_TRACE(dropped ? "dropped" : "the copy went away");
    tsr::testing::ManualRuntime rt;
    rt.main.bindToCurrentThread();
    std::vector<std::string> written;
    // Declared outside the inner block so that it can be checked after the copy is gone.
    Task<void> settled;
    {
      WorkingCopy copy(rt.main, rt.io);
      // Handed to the io queue at once but not run until the runtime settles. In the second pass
      // that is after the copy's destruction, and it must still be written.
      copy.queue([&written] { written.push_back("running"); });
      copy.queue([&written] { written.push_back("waiting"); });
      settled = copy.settled();
      if (dropped) {
        copy.dropQueued();
        EXPECT_FALSE(copy.hasQueued());
        EXPECT_TRUE(copy.isWriting());  // the running write goes on
        rt.settle();
        EXPECT_FALSE(copy.isWriting());
      }
    }
    rt.settle();
    EXPECT_EQ(written, std::vector<std::string>{"running"});
    EXPECT_TRUE(settled.isReady());
  }
}

}  // namespace
}  // namespace tsr
