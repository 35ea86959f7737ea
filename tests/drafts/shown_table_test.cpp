/*
 * Checks how ShownTable maps shown positions back to the source table and reads cells and names
 * through the overlay's edits. A helper builds one table with row, column and cell edits for the
 * first test; the others cover an empty overlay and changes made to the overlay after the shown
 * table was built. Positions without a source give -1.
 */
#include "core/drafts/shown_table.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using tsr::testing::gridText;
using tsr::testing::tableOf;

// h0..h2 over rows r<i>c<j>, 4 data rows, under: a row inserted at 1, data
// row 3 deleted, column 2 moved to the front, shown column 1 renamed, one
// cell edited.
ShownTable editedTable() {
  const CSVTable table = tableOf(gridText(4, 3), 0, true);
  Overlay overlay;
  // Each edit uses the positions shown at that moment: after this insert the rows are 0, new, 1,
  // 2, 3, so position 4 below is data row 3.
  overlay.apply(Edit::insertRows(1, 1), table);
  overlay.apply(Edit::deleteRows(IndexSet::range(4, 1)), table);
  overlay.apply(Edit::moveColumns(2, 1, 0, false), table);
  overlay.apply(Edit::renameColumn(1, "first"), table);
  overlay.apply(Operation::setCell(0, 1, "typed"), table);
  // Both locals end here, so the result must not depend on them staying alive.
  return ShownTable(table, overlay);
}

TEST(ShownTableTest, SourcesCellsAndNamesOfShownPositions) {
  const ShownTable shown = editedTable();
  EXPECT_EQ(shown.rowCount(), 4);
  EXPECT_EQ(shown.columnCount(), 3);
  // The inserted row 1 and the positions outside the table, 4 and -1, all give -1.
  EXPECT_EQ((std::vector<int64_t>{shown.sourceRow(0), shown.sourceRow(1), shown.sourceRow(2), shown.sourceRow(3),
                                  shown.sourceRow(4), shown.sourceRow(-1)}),
            (std::vector<int64_t>{0, -1, 1, 2, -1, -1}));
  EXPECT_EQ((std::vector<int64_t>{shown.sourceColumn(0), shown.sourceColumn(1), shown.sourceColumn(2),
                                  shown.sourceColumn(3)}),
            (std::vector<int64_t>{2, 0, 1, -1}));
  struct Cell {
    int64_t row, column;
    const char* text;
  };
  constexpr std::array<Cell, 5> cells{{
      {0, 0, "r0c2"}, {0, 1, "typed"}, {1, 2, ""}, {2, 1, "r1c0"}, {3, 2, "r2c1"},
  }};
  // Shown (3, 2) comes from source row 2 and source column 1, hence r2c1.
  for (const Cell& c : cells) EXPECT_EQ(shown.cell(c.row, c.column), c.text) << c.row << "," << c.column;
  EXPECT_EQ(shown.headerName(0), "h2");
  EXPECT_EQ(shown.columnName(1), "first");
  // Asserted, since the next line dereferences it. Key 1 there is the shown column, whose source
  // column is 0.
  ASSERT_NE(shown.editedCells(0), nullptr);
  EXPECT_EQ(shown.editedCells(0)->at(1), "typed");
  EXPECT_EQ(shown.editedCells(2), nullptr);
}

TEST(ShownTableTest, WithoutAxesEveryShownPositionIsItsOwnSource) {
  const ShownTable shown(tableOf(gridText(3, 2), 0, true), Overlay());
  for (int64_t r = 0; r < 3; ++r) EXPECT_EQ(shown.sourceRow(r), r);
  EXPECT_EQ(shown.sourceRow(3), -1);
  EXPECT_EQ(shown.sourceColumn(1), 1);
  EXPECT_EQ(shown.sourceColumn(2), -1);
  EXPECT_EQ(shown.cell(2, 1), "r2c1");
}

// A copy handed on keeps reading what it was given while the model edits on.
TEST(ShownTableTest, AShownTableKeepsItsOwnCopyOfTheEdits) {
  const CSVTable table = tableOf(gridText(3, 2), 0, true);
  Overlay overlay;
  overlay.apply(Operation::setCell(1, 1, "before"), table);
  const ShownTable shown(table, overlay);
  overlay.apply(Operation::setCell(1, 1, "after"), table);
  overlay.apply(Edit::deleteRows(IndexSet::range(0, 1)), table);
  // Following the live overlay would give r2c1 here and 2 rows below, as row 0 is deleted by then.
  EXPECT_EQ(shown.cell(1, 1), "before");
  EXPECT_EQ(shown.rowCount(), 3);
}

}  // namespace
}  // namespace tsr
