/*
 * Checks how a query's table reads a cell: its own row and column lists pick a place in the
 * snapshot, whose overlay of edits lies over the file's cells. tableOver takes the snapshot, so
 * edits meant to be seen must be applied before it is called; later ones must not show. The tests
 * then replace the row and column lists to reorder, repeat or leave out parts.
 */
#include "core/query/query_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/drafts/edit.h"
#include "support/overlay_fixtures.h"
#include "support/thrown_error.h"

namespace tsr {
namespace {

using testing::gridText;
using testing::tableOf;

// Leaves rows unset, which reads as every snapshot row in order, while columns are listed one by
// one.
QueryTable tableOver(const CSVTable& table, const Overlay& overlay) {
  QueryTable t;
  t.snapshot.table = table;
  t.snapshot.overlay = overlay;
  t.snapshot.rowCount = overlay.rowCount(table);
  const int64_t columns = overlay.columnLimit(table);
  for (int64_t c = 0; c < columns; ++c) t.columns.push_back(c);
  return t;
}

TEST(QueryTableTest, CellsReadThroughRowsColumnsAndTheOverlay) {
  const CSVTable file = tableOf(gridText(4, 3), 0, true);
  Overlay overlay;
  // Each edit uses the positions left by the ones before it. The cell set at (1, 1) moves to row 2
  // with the new row, then to column 2 with the new column.
  overlay.apply(Edit::setCells(1, 1, {{"edited"}}), file);
  overlay.apply(Edit::insertRows(0, 1), file);     // row 0 is new and empty
  overlay.apply(Edit::insertColumns(1, 1), file);  // column 1 is new
  QueryTable t = tableOver(file, overlay);
  EXPECT_EQ(t.rowCount(), 5);
  EXPECT_EQ(t.columnCount(), 4);
  EXPECT_EQ(t.cell(0, 0), "");
  EXPECT_EQ(t.cell(1, 0), "r0c0");
  EXPECT_EQ(t.cell(2, 2), "edited");  // the edit moved with its row and column
  EXPECT_EQ(t.cell(2, 3), "r1c2");
  EXPECT_EQ(t.cell(4, 1), "");

  // A choice of rows and columns, a column twice.
  t.rows = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{4, 2});
  // Cell (0, 0) is now snapshot row 4, column 3. Less the inserted row and column, that is file
  // row 3, column 2, hence r3c2.
  t.columns = {3, 0, 3};
  EXPECT_EQ(t.rowCount(), 2);
  EXPECT_EQ(t.columnCount(), 3);
  EXPECT_EQ(t.cell(0, 0), "r3c2");
  EXPECT_EQ(t.cell(1, 1), "r1c0");
  EXPECT_EQ(t.cell(1, 2), "r1c2");

  // Outside the table: the empty text, also where the snapshot has cells.
  for (auto [row, column] : {std::pair<int64_t, int64_t>{-1, 0}, {0, -1}, {2, 0}, {0, 3}, {3, 0}}) {
    // The table is 2 by 3 here over a snapshot of 5 by 4, so bounds must be checked against the
    // table's own lists.
    EXPECT_EQ(t.cell(row, column), "") << row << "," << column;
  }
}

TEST(QueryTableTest, ARowsCellsAreItsCellsInColumnOrder) {
  const CSVTable file = tableOf(gridText(4, 3), 0, true);
  Overlay overlay;
  overlay.apply(Edit::setCells(1, 1, {{"edited"}}), file);
  overlay.apply(Edit::insertColumns(1, 1), file);
  QueryTable t = tableOver(file, overlay);
  // Rows out of order, columns repeated and reversed: each row read once.
  t.rows = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{3, 1, 0});
  t.columns = {3, 2, 1, 0, 3};
  // Entry 1 of rows is snapshot row 1. Column 1 is the inserted one, which gives the empty text,
  // and the edit has moved to column 2.
  EXPECT_EQ(t.rowCells(1), (std::vector<std::string>{"r1c2", "edited", "", "r1c0", "r1c2"}));
  for (int64_t row = 0; row < t.rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int64_t column = 0; column < t.columnCount(); ++column) cells.push_back(t.cell(row, column));
    EXPECT_EQ(t.rowCells(row), cells) << row;
  }
  // Row 3 exists in the snapshot, but rows has three entries, so 3 is already past the end.
  EXPECT_TRUE(t.rowCells(-1).empty());
  EXPECT_TRUE(t.rowCells(3).empty());
}

TEST(QueryTableTest, ACopyIsFrozenAndSharesItsStorage) {
  const CSVTable file = tableOf(gridText(3, 2), 0, true);
  Overlay overlay;
  overlay.apply(Edit::setCells(0, 0, {{"before"}}), file);
  QueryTable taken = tableOver(file, overlay);
  taken.columnNames = CopyOnWrite<std::vector<std::string>>(std::vector<std::string>{"h0", "h1"});

  // The document goes on: an edit, a deleted row, a renamed column.
  overlay.apply(Edit::setCells(0, 0, {{"after"}}), file);
  overlay.apply(Edit::deleteRows(IndexSet{1}), file);
  EXPECT_EQ(taken.cell(0, 0), "before");
  EXPECT_EQ(taken.cell(1, 0), "r1c0");
  EXPECT_EQ(taken.rowCount(), 3);

  const QueryTable copy = taken;
  // Addresses are compared, not contents: equal contents would also pass if the copy had
  // duplicated the storage.
  EXPECT_EQ(copy.snapshot.table.source().get(), file.source().get());
  EXPECT_EQ(copy.snapshot.table.starts().get(), file.starts().get());
  EXPECT_EQ(&*copy.columnNames, &*taken.columnNames);
}

TEST(QueryTableTest, AllRowsListsEveryRowUpToTheLimit) {
  QuerySnapshot snapshot;
  // Setting the count is enough, since the list is made of row numbers and needs no cells.
  snapshot.rowCount = 4;
  EXPECT_EQ(snapshot.allRows(), (std::vector<uint32_t>{0, 1, 2, 3}));
  snapshot.rowCount = 0;
  EXPECT_TRUE(snapshot.allRows().empty());
  // 2^32 rows cannot be listed in 32-bit row numbers.
  snapshot.rowCount = QuerySnapshot::kRowLimit;
  EXPECT_EQ(testing::appErrorOf([&] { snapshot.allRows(); }).kind(), AppError::Kind::outOfRange);
}

}  // namespace
}  // namespace tsr
