/*
 * Checks how a document turns its table, its overlay and its view book into the state it shows,
 * and how a change of the view becomes an undo entry. The tests set the book, the table or the
 * overlay directly, then compare what the document reports. makeViewState builds a state and
 * stores nothing, while view keeps what it builds in the book's cache until a change drops it. Row
 * lists are shared pointers, so several checks compare addresses to show that a list was shared
 * and not copied.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/record_index.h"
#include "core/document/document_model.h"
#include "support/document_fixtures.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ManualServices;

// Gives the rows in the form the book takes, a shared pointer to a const vector, so that a test
// can tell sharing from copying by the address.
RowList rowList(std::vector<uint32_t> rows) {
  return std::make_shared<const std::vector<uint32_t>>(std::move(rows));
}

TEST(DocumentViewUndoTest, AViewStepPushesItsSnapshotAndEmptiesRedo) {
  ManualServices services;
  auto document = services.file();
  int steps = 0;
  document->setOnViewUndoStep([&] { ++steps; });
  // Redo starts with one entry, so finding it empty later shows that the push cleared it.
  DocumentAccess::history(*document).push(UndoHistory::Direction::redo,
                                          UndoEntry{HeaderChange{HeaderLayout(0, true)}});

  ViewBook& book = document->book();
  book.setSteps(ViewSteps({ViewStep::filter(Filter::condition(1, Comparison::equal, "x"))}));
  book.setRows(rowList({5, 2, 9}));
  book.setNeedsReapply(true);
  // The snapshot has to be taken before addStep. It holds one filter, the rows 5, 2, 9 and the
  // reapply mark; the two lines after it change the book's steps and mark but leave its rows
  // alone.
  const ViewSnapshot before = book.undoSnapshot();
  book.addStep(ViewStep::sort(0, false));  // the step itself
  book.setNeedsReapply(false);
  // One call puts the name and the snapshot on the undo stack, empties redo and runs the callback
  // once.
  document->pushViewUndo("sort", before);

  ASSERT_EQ(document->undoStack().size(), 1u);
  // get_if yields null when the entry holds another kind of change, and the ASSERT then ends the
  // test before change is read.
  const auto* change = std::get_if<ViewChange>(&document->undoStack().back().entry);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->op, "sort");
  EXPECT_EQ(change->state.steps->size(), 1u);  // the view before the step
  EXPECT_TRUE(change->state.needsReapply);
  EXPECT_EQ(change->state.rows.get(), book.rows().get());  // the stale list, shared
  EXPECT_TRUE(document->redoStack().empty());
  EXPECT_FALSE(document->canRedo());
  EXPECT_EQ(steps, 1);

  // The header-row choice goes the same way; without a callback nothing is called.
  document->setOnViewUndoStep(nullptr);
  // The first push emptied redo, so it is filled again to give the second push something to clear.
  DocumentAccess::history(*document).push(UndoHistory::Direction::redo,
                                          UndoEntry{HeaderChange{HeaderLayout(0, true)}});
  document->pushUndoStep(UndoEntry{HeaderChange{HeaderLayout(1, false)}});
  EXPECT_EQ(document->undoStack().back().name(), "header_row");
  EXPECT_TRUE(document->redoStack().empty());
  EXPECT_EQ(steps, 1);
}

TEST(DocumentViewStateTest, CountsAndNamesFollowTheOverlay) {
  ManualServices services;
  auto document = services.newSheet();
  EXPECT_EQ(document->columnCount(), 26);
  EXPECT_EQ(document->rowCount(), 1000);
  Overlay overlay;
  // Two columns go in at index 1 and five rows at index 0, so 26 columns become 28 and 1,000 rows
  // become 1,005.
  overlay.apply(Edit::insertColumns(1, 2), document->table());
  overlay.apply(Edit::insertRows(0, 5), document->table());
  document->setOverlay(overlay);
  EXPECT_EQ(document->columnCount(), 28);  // the column axis
  EXPECT_EQ(document->rowCount(), 1005);
  const std::vector<std::string> names = document->columnNames();
  ASSERT_EQ(names.size(), 28u);
  // A lettered sheet names its columns by position.
  EXPECT_EQ(names.front(), "A");
  // Names go on with two letters after Z, the 26th: the 27th column is AA and the 28th is AB.
  EXPECT_EQ(names.back(), "AB");
}

TEST(DocumentViewStateTest, BuildsChipsColumnsAndCountsFromTheBook) {
  struct Case {
    const char* name;
    int64_t rows;
    int64_t columns;
    std::vector<ViewStep> steps;
    RowList list;
    const char* locale;
    // For each chip, the index of its step in steps. Chips are grouped by kind, so the steps sort,
    // filter, hide give the chips filter, sort, hide and the indexes 1, 0, 2.
    std::vector<int64_t> chipSteps;
    std::vector<ViewChip> chips;
    // The table's columns that stay visible, or nullopt when none is hidden, as with a hide at
    // index 7 in a table of 5 columns.
    std::optional<std::vector<int64_t>> shown;
    // The length of the row list if there is one, else the rows of the table.
    int64_t rowCount;
    int64_t columnCount;
    // Empty when there are no steps; otherwise the rows shown and the rows of the table, grouped
    // as the locale does it: 1,000 in en_US, 1.000 in de_DE.
    std::string label;
  };
  const std::vector<Case> cases{
      {"no steps", 1000, 5, {}, nullptr, "en_US", {}, {}, std::nullopt, 1000, 5, ""},
      {"chips show filters, then sorts, then hides",
       1000, 5,
       {ViewStep::sort(2, true), ViewStep::filter(Filter::condition(1, Comparison::contains, "x")),
        ViewStep::hide(3)},
       nullptr, "en_US", {1, 0, 2},
       {{ViewOp::filter, "B contains x"}, {ViewOp::sort, "C \u2191"}, {ViewOp::hide, "Hidden: D"}},
       std::vector<int64_t>{0, 1, 2, 4}, 1000, 4, "1,000 of 1,000"},
      {"only hides", 1000, 4, {ViewStep::hide(0), ViewStep::hide(2)}, nullptr, "en_US", {0, 1},
       {{ViewOp::hide, "Hidden: A"}, {ViewOp::hide, "Hidden: C"}}, std::vector<int64_t>{1, 3},
       1000, 2, "1,000 of 1,000"},
      {"a hide past the columns hides nothing", 1000, 5, {ViewStep::hide(7)}, nullptr, "en_US",
       {0}, {{ViewOp::hide, "Hidden: Column 8"}}, std::nullopt, 1000, 5, "1,000 of 1,000"},
      {"a filtered row list", 1000, 3,
       {ViewStep::filter(Filter::condition(0, Comparison::isNotEmpty, ""))},
       rowList({0, 2, 4, 6, 8, 10, 12, 14, 16, 18}), "en_US", {0},
       {{ViewOp::filter, "A is not empty"}}, std::nullopt, 10, 3, "10 of 1,000"},
      {"a values filter of many texts", 1000, 3,
       {ViewStep::filter(Filter::values(2, {"pear", "fig", "plum"}))}, nullptr, "en_US",
       {0}, {{ViewOp::filter, "C: 3 values"}}, std::nullopt, 1000, 3, "1,000 of 1,000"},
      {"in German", 1000, 3, {ViewStep::sort(0, false)},
       rowList({9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), "de_DE", {0}, {{ViewOp::sort, "A \u2193"}},
       std::nullopt, 10, 3, "10 of 1.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    services.locale = icu::Locale(c.locale);
    auto document = services.file();
    document->setTable(emptyTable().sheet(c.rows, c.columns));
    document->book().setSteps(c.steps);
    document->book().setRows(c.list);
    // Steps are described here, not run: a filter with a null list still counts all 1,000 rows.
    const ViewState state = document->makeViewState();
    EXPECT_EQ(state.steps, c.steps);
    EXPECT_EQ(state.chipSteps, c.chipSteps);
    EXPECT_EQ(state.chips, c.chips);
    EXPECT_EQ(state.columns, c.shown);
    EXPECT_EQ(state.rowCount, c.rowCount);
    EXPECT_EQ(state.columnCount, c.columnCount);
    EXPECT_EQ(state.rowCountLabel, c.label);
    EXPECT_EQ(state.rows.get(), c.list.get());  // the book's list, shared
    EXPECT_FALSE(document->book().cache().has_value());  // building changes nothing
  }
}

TEST(DocumentViewStateTest, ViewIsBuiltOnceBetweenChanges) {
  ManualServices services;
  auto document = services.file();
  document->setTable(emptyTable().sheet(20, 3));
  document->book().setSteps(ViewSteps({ViewStep::hide(1)}));
  document->book().setRows(rowList({3, 1}));
  const ViewState first = document->view();
  ASSERT_TRUE(document->book().cache().has_value());
  EXPECT_EQ(first.rowCountLabel, "2 of 20");

  // A second read takes the cached state, not a new one.
  ViewState marked = *document->book().cache();
  // No build would produce this label, so reading it back proves that view returned the cached
  // state.
  marked.rowCountLabel = "cached";
  document->book().keepCache(std::move(marked));
  EXPECT_EQ(document->view().rowCountLabel, "cached");
  EXPECT_EQ(document->view().rows.get(), first.rows.get());

  // A change drops it; the next read builds again.
  document->setTable(emptyTable().sheet(30, 3));
  // The row list outlives the change of table, so the count stays 2 while the total goes from 20
  // to 30.
  EXPECT_EQ(document->view().rowCountLabel, "2 of 30");
  // The value handed out stays as it was whatever the cache does later.
  EXPECT_EQ(first.rowCountLabel, "2 of 20");
}

TEST(DocumentConstructionTest, LocaleOrderFollowsTheGivenLocale) {
  // en_US and en_GB share a language but not an order, so the region has to count too.
  const std::vector<std::pair<const char*, DateOrder>> cases{
      {"en_US", DateOrder::monthDay},
      {"de_DE", DateOrder::dayMonth},
      {"en_GB", DateOrder::dayMonth},
  };
  for (const auto& [locale, order] : cases) {
    SCOPED_TRACE(locale);
    ManualServices services;
    services.locale = icu::Locale(locale);
    EXPECT_EQ(services.file()->localeOrder(), order);
    EXPECT_EQ(services.newSheet()->localeOrder(), order);
  }
}

}  // namespace
}  // namespace tsr
