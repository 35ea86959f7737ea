/*
 * Checks the state behind a document's view with no document around it: when two snapshots are
 * equal, what a book hands to undo, how an undo entry gets its name, and how the book cancels
 * tasks, forgets column data and raises its counters. Only the task test needs executors; it pumps
 * them by hand, which fixes the order in which its coroutines move.
 */
#include "core/document/view_book.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/undo_entry.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

// Every call allocates a list of its own, so two results with the same rows have different
// pointers and compare equal only if the snapshot looks at the rows themselves.
RowList rowList(std::vector<uint32_t> rows) {
  return std::make_shared<const std::vector<uint32_t>>(std::move(rows));
}

TEST(ViewSnapshotTest, RowListsCompareByTheirRows) {
  ViewSnapshot a;
  a.steps = ViewSteps({ViewStep::sort(1, true)});
  ViewSnapshot b = a;
  EXPECT_EQ(a, b);  // both without a list

  a.rows = rowList({3, 1, 2});
  EXPECT_NE(a, b);  // a list is not the absent list
  b.rows = rowList({3, 1, 2});
  EXPECT_EQ(a, b);  // two lists of the same rows
  b.rows = rowList({3, 2, 1});
  EXPECT_NE(a, b);
  b.rows = rowList({});
  EXPECT_NE(a, b);  // an empty list shows no row, unlike the absent one

  b = a;
  b.needsReapply = true;
  EXPECT_NE(a, b);
  b = a;
  b.kinds[0] = NumberKind::money;
  EXPECT_NE(a, b);
}

TEST(ViewBookTest, UndoSnapshotKeepsTheRowListOnlyWhileItIsStale) {
  ViewBook book;
  book.setSteps(ViewSteps({ViewStep::filter(Filter::values(0, {"a"})), ViewStep::hide(3)}));
  book.setOverride(1, DateOrder::dayMonth);
  book.setTypeSetting(2, ColumnTypeSetting::number);
  book.setAlignSetting(2, ColumnAlignSetting::right);
  book.setKindPick(2, NumberKind::price);
  book.setRows(rowList({4, 0, 2}));

  const ViewSnapshot current = book.undoSnapshot();
  EXPECT_TRUE(current.steps.sharesWith(book.steps()));  // the steps are shared too
  EXPECT_EQ(current.overrides, book.overrides());
  EXPECT_EQ(current.types, book.typeSettings());
  EXPECT_EQ(current.aligns, book.alignSettings());
  EXPECT_EQ(current.kinds, book.kindPicks());
  EXPECT_EQ(current.rows, nullptr);  // the steps give the list again
  EXPECT_FALSE(current.needsReapply);

  // Nothing but the flag changes between the two snapshots, so the flag alone decides whether the
  // list goes along. A stale list holds rows the steps would no longer give, so undo could not get
  // it back by running them again.
  book.setNeedsReapply(true);
  const ViewSnapshot stale = book.undoSnapshot();
  EXPECT_EQ(stale.rows.get(), book.rows().get());  // the same list, not a copy
  EXPECT_TRUE(stale.needsReapply);
}

TEST(UndoEntryTest, NamesFollowTheEntryKind) {
  ViewSnapshot before;
  // A cell or column edit is named after its kind, while view and table changes keep the string
  // they were given. The table change here holds an insert but is called delete_rows, which shows
  // that the inner edit has no say.
  const std::array<std::pair<UndoEntry, std::string>, 7> cases{{
      {UndoEntry{Edit::operation(Operation::setCell(0, 0, "x"))}, "setCell"},
      {UndoEntry{Edit::setBlocks({})}, "setCells"},
      {UndoEntry{Edit::moveColumns(0, 1, 3, false)}, "moveColumns"},
      {UndoEntry{ViewChange{"sort", before}}, "sort"},
      {UndoEntry{ViewChange{"number_kind", before}}, "number_kind"},
      {UndoEntry{TableChange{"delete_rows", Edit::insertRows(2, 1), before}}, "delete_rows"},
      {UndoEntry{HeaderChange{HeaderLayout(1, true)}}, "header_row"},
  }};
  for (const auto& [entry, name] : cases) EXPECT_EQ(entry.name(), name);
}

TEST(ViewBookTest, CancellingTheBooksTasksReachesEveryTask) {
  tsr::testing::ManualRuntime rt;

  // The three coroutines take the executor as a parameter and capture nothing. A capture would be
  // read through the lambda object, which would then have to outlive the suspended coroutine.
  auto waitForever = [](Executor& executor) -> Task<void> {
    co_await resumeOn(executor);  // parked on the manual pool until run
  };
  auto checkForever = [](Executor& executor) -> Task<std::shared_ptr<const ColumnData>> {
    co_await resumeOn(executor);
    co_return nullptr;
  };
  auto sumForever = [](Executor& executor) -> Task<std::optional<SelectionSummary>> {
    co_await resumeOn(executor);
    co_return std::nullopt;
  };

  ViewBook book;
  book.setJob(waitForever(rt.compute));
  bool summaryApplied = false;
  book.startSummary(
      rt.main, [&] { return sumForever(rt.compute); },
      [&](std::optional<SelectionSummary>) { summaryApplied = true; });
  rt.runMain();  // the summary job starts on the main actor
  const Task<void> summary = book.summaryJob();
  ASSERT_TRUE(summary.valid());
  const Task<std::shared_ptr<const ColumnData>> check = checkForever(rt.compute);
  const Task<std::shared_ptr<const ColumnData>> waiting = book.check(2, [&] { return check; });

  ViewBook copy = book;  // a copy shares the tasks
  copy.cancelTasks();
  EXPECT_TRUE(book.job()->isCancelled());
  EXPECT_TRUE(summary.isCancelled());
  EXPECT_FALSE(book.summaryJob().valid());
  EXPECT_TRUE(check.isCancelled());
  EXPECT_EQ(book.checks().size(), 0u);
  // Cancelled work still has to run out: the pumping ends the parked coroutines, the summary's
  // result is not applied, and whoever waits on the check is released.
  rt.settle();
  EXPECT_FALSE(summaryApplied);
  EXPECT_TRUE(waiting.isReady());

  ViewBook empty;  // nothing to cancel
  empty.cancelTasks();
  EXPECT_FALSE(empty.job().has_value());
}

TEST(ViewBookTest, ForgettingColumnsDropsWhatWasComputedAndRaisesTheCounters) {
  ViewBook book;
  for (const int64_t column : {0, 1}) {
    book.setData(column, std::make_shared<const ColumnData>());
    book.setSorted(column, std::make_shared<const SortedColumn>());
    book.setInferred(column, ColumnTypeInfo{});
  }
  book.setDetectedKinds({});

  book.forgetColumn(1);
  // Each count is 0 or 1, so a sum of 0 means gone from both maps, and a sum of 2 means still in
  // both.
  EXPECT_EQ(book.data().count(1) + book.sorted().count(1), 0u);
  EXPECT_EQ(book.data().count(0) + book.sorted().count(0), 2u);  // the other column stays
  EXPECT_EQ(book.inferred().size(), 2u);  // one column's data says nothing of types
  EXPECT_FALSE(book.detectedKinds().has_value());
  EXPECT_EQ(book.generation(1), 1);
  EXPECT_EQ(book.generation(0), 0);
  EXPECT_EQ(book.tableGeneration(), 0);

  book.forgetAllColumns();
  EXPECT_TRUE(book.data().empty() && book.sorted().empty() && book.inferred().empty());
  EXPECT_EQ(book.tableGeneration(), 1);
  EXPECT_EQ(book.generation(1), 1);  // a column's own counter is left alone
}

// The first drop finds no list and leaves the serial at 0; the second takes one away and makes it
// 1.
TEST(ViewBookTest, DroppingTheRowsRaisesTheSerialOnlyWhenAListWasShown) {
  ViewBook book;
  book.dropRows();
  EXPECT_EQ(book.jobSerial(), 0);
  book.setRows(rowList({2, 0, 1}));
  book.dropRows();
  EXPECT_EQ(book.rows(), nullptr);
  EXPECT_EQ(book.jobSerial(), 1);
}

}  // namespace
}  // namespace tsr
