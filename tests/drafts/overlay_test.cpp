/*
 * Checks how edits layered over an unchanged table behave: each edit is applied with
 * overlay.apply, which hands back the inverse edit, and the merged result is then read through the
 * overlay or through table.cell. Two rules recur. An override equal to the file's own text is
 * dropped instead of stored, so undoing edits in reverse order ends in an empty overlay. A refused
 * edit throws and leaves the overlay as it was. Later cases insert, delete and move rows and
 * columns, where positions on screen no longer match positions in the file.
 */
#include "core/drafts/overlay.h"

#include <gtest/gtest.h>

#include <array>

#include "core/csv/csv_table.h"
#include "core/foundation/app_error.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using testing::gridText;
using testing::tableOf;

// GoogleTest builds a new fixture for each test, so every test starts with an empty overlay at
// revision 0, and edits accumulate only within one test.
class OverlayTest : public ::testing::Test {
 protected:
  // h0..h3 over rows r<i>c<j>, 5 data rows.
  CSVTable table = tableOf(gridText(5, 4), 0, true);
  Overlay overlay;

  // Applies an edit that must be refused for the reason given and checks that
  // nothing changed.
  void expectRefused(const Edit& edit, AppError::Refusal why = AppError::Refusal::outsideTable) {
    const Overlay before = overlay;
    // The revision is saved separately because comparing two overlays ignores it; a refused edit
    // that still advanced it would otherwise go unnoticed.
    const int64_t revision = overlay.revision();
    try {
      overlay.apply(edit, table);
      // Records a failure without leaving the function, so the state checks below still run.
      ADD_FAILURE() << edit.name() << " was not refused";
    } catch (const AppError& error) {
      EXPECT_EQ(error, AppError::outOfRange(why)) << edit.name();
    }
    EXPECT_EQ(overlay, before) << edit.name();
    EXPECT_EQ(overlay.revision(), revision) << edit.name();
  }
};

TEST_F(OverlayTest, SettingTheFileTextRemovesTheEdit) {
  EXPECT_TRUE(overlay.isEmpty());
  const Edit inverse = overlay.apply(Edit::operation(Operation::setCell(1, 2, "new")), table);
  EXPECT_EQ(inverse, Edit::operation(Operation::setCell(1, 2, "r1c2")));
  EXPECT_EQ(overlay.value(1, 2), "new");
  EXPECT_EQ(table.cell(1, 2, overlay), "new");
  // baseValue looks beneath the edit, so it still gives the file's text while value gives the new
  // one.
  EXPECT_EQ(overlay.baseValue(1, 2, table), "r1c2");
  EXPECT_EQ(overlay.editedRows(), std::set<int64_t>{1});
  // Cell edits leave the revision alone; renames advance it, as RenamesAndColumnNames shows.
  EXPECT_EQ(overlay.revision(), 0);

  const Edit back = overlay.apply(Edit::operation(Operation::setCell(1, 2, "r1c2")), table);
  EXPECT_EQ(back, Edit::operation(Operation::setCell(1, 2, "new")));
  EXPECT_TRUE(overlay.isEmpty());
  EXPECT_EQ(overlay.value(1, 2), std::nullopt);
}

// undo1 holds "r0c0" and undo2 holds "a". Applied in reverse, the cell goes from "b" to "a" to
// "r0c0", and the last step matches the file and drops the override. In the other order it would
// end as "a".
TEST_F(OverlayTest, TwoEditsUndoneInReverseRestoreTheFile) {
  const Edit undo1 = overlay.apply(Edit::operation(Operation::setCell(0, 0, "a")), table);
  const Edit undo2 = overlay.apply(Edit::operation(Operation::setCell(0, 0, "b")), table);
  EXPECT_EQ(undo2, Edit::operation(Operation::setCell(0, 0, "a")));
  overlay.apply(undo2, table);
  overlay.apply(undo1, table);
  EXPECT_TRUE(overlay.isEmpty());
  EXPECT_EQ(table.cell(0, 0, overlay), "r0c0");
}

TEST_F(OverlayTest, RectanglesAndBlocks) {
  // The lines may differ in length: row 3 gets columns 1 to 3, row 4 only column 1. The inverse
  // keeps that ragged shape, so undo writes just the four cells that were touched.
  const Edit inverse = overlay.apply(Edit::setCells(3, 1, {{"x", "y", "z"}, {"w"}}), table);
  EXPECT_EQ(inverse, Edit::setCells(3, 1, {{"r3c1", "r3c2", "r3c3"}, {"r4c1"}}));
  // Counts rows holding edits, not cells: four cells in two rows give 2.
  EXPECT_EQ(overlay.sortedRows().size(), 2u);
  overlay.apply(inverse, table);
  EXPECT_TRUE(overlay.isEmpty());

  // An empty list of blocks is a valid edit that does nothing, and its inverse is empty too.
  EXPECT_EQ(overlay.apply(Edit::setBlocks({}), table), Edit::setBlocks({}));
  EXPECT_TRUE(overlay.isEmpty());

  const Edit blocks = Edit::setBlocks({CellBlock{0, 0, {{"a"}}}, CellBlock{2, 3, {{"b"}}}});
  const Edit undo = overlay.apply(blocks, table);
  EXPECT_EQ(undo, Edit::setBlocks({CellBlock{0, 0, {{"r0c0"}}}, CellBlock{2, 3, {{"r2c3"}}}}));
  overlay.apply(undo, table);
  EXPECT_TRUE(overlay.isEmpty());
}

// Blocks that share a cell: undo must give the cell its file text back, not
// the text of the first block.
TEST_F(OverlayTest, OverlappingBlocksUndoExactly) {
  const Edit blocks = Edit::setBlocks({CellBlock{0, 0, {{"a", "b"}}}, CellBlock{0, 1, {{"c"}}}});
  // Cell (0, 1) goes from "r0c1" to "b" to "c". An undo that finished by writing "b" there would
  // leave an override behind, which isEmpty catches.
  const Edit undo = overlay.apply(blocks, table);
  EXPECT_EQ(overlay.value(0, 1), "c");
  overlay.apply(undo, table);
  EXPECT_TRUE(overlay.isEmpty()) << "shown " << table.cell(0, 1, overlay);
}

TEST_F(OverlayTest, RefusedCellEditsChangeNothing) {
  // Gives the overlay something to lose: a refusal that wiped earlier edits would pass against an
  // empty overlay.
  overlay.apply(Edit::operation(Operation::setCell(2, 2, "kept")), table);
  // With a start at the largest int64_t, adding the block's size would overflow, so the bounds
  // check has to refuse such a position without wrapping round.
  const int64_t top = std::numeric_limits<int64_t>::max();
  using R = AppError::Refusal;
  // Several entries start with a valid part, such as the block "fine" ahead of one at row 9. They
  // show that an edit is refused whole, with no valid part left applied.
  const std::array refused{
      std::pair{Edit::operation(Operation::setCell(5, 0, "x")), R::outsideTable},  // row at the row count
      std::pair{Edit::operation(Operation::setCell(0, 4, "x")), R::outsideTable},  // column at the limit
      std::pair{Edit::operation(Operation::setCell(-1, 0, "x")), R::outsideTable},
      std::pair{Edit::operation(Operation::setCell(0, -1, "x")), R::outsideTable},
      std::pair{Edit::operation(Operation::setCell(0, 0, "bad \xC3")), R::notText},  // cut UTF-8
      std::pair{Edit::operation(Operation::setCell(0, 0, "\xED\xA0\x80")), R::notText},  // a surrogate
      std::pair{Edit::operation(Operation::setCell(0, 0, "\xC0\xAF")), R::notText},  // overlong
      std::pair{Edit::setCells(0, 2, {{"a", "b"}, {"c", "d", "e"}}), R::outsideTable},  // second line one past the limit
      std::pair{Edit::setCells(4, 0, {{"a"}, {"b"}}), R::outsideTable},
      std::pair{Edit::setCells(top, 0, {{"a"}}), R::outsideTable},
      std::pair{Edit::setCells(0, top, {{"a", "b"}}), R::outsideTable},
      std::pair{Edit::setBlocks({CellBlock{0, 0, {{"fine"}}}, CellBlock{9, 0, {{"not"}}}}), R::outsideTable},
      std::pair{Edit::renameColumn(4, "x"), R::outsideTable},
      std::pair{Edit::renameColumn(-1, "x"), R::outsideTable},
      std::pair{Edit::renameColumn(0, "\xFF"), R::notText},
      std::pair{Edit::setCells(0, 0, {{"fine", "\xFF"}}), R::notText},
  };
  for (const auto& [edit, why] : refused) expectRefused(edit, why);
  // A shorter line above the one that would not fit is fine on its own.
  overlay.apply(Edit::setCells(0, 2, {{"a", "b"}, {"c"}}), table);
  EXPECT_EQ(overlay.value(1, 2), "c");
  // Well-formed sequences of two, three and four bytes are accepted and come back byte for byte.
  overlay.apply(Edit::operation(Operation::setCell(0, 0, "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80")), table);
  EXPECT_EQ(overlay.value(0, 0), "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80");
}

TEST_F(OverlayTest, RenamesAndColumnNames) {
  EXPECT_EQ(overlay.columnName(1, table), "h1");
  const Edit undo1 = overlay.apply(Edit::renameColumn(1, "first"), table);
  EXPECT_EQ(undo1, Edit::renameColumn(1, "h1"));
  EXPECT_EQ(overlay.revision(), 1);
  const Edit undo2 = overlay.apply(Edit::renameColumn(1, "second"), table);
  EXPECT_EQ(undo2, Edit::renameColumn(1, "first"));
  EXPECT_EQ(overlay.columnName(1, table), "second");
  EXPECT_EQ(overlay.headerName(1, table), "second");
  // Renaming back to the header's text drops the rename, yet still counts as a change: three
  // renames give revision 3.
  overlay.apply(Edit::renameColumn(1, "h1"), table);
  EXPECT_TRUE(overlay.isEmpty());
  EXPECT_EQ(overlay.revision(), 3);

  // A blank name falls back to a generated one, numbered from 1, so index 2 reads "Column 3".
  overlay.apply(Edit::renameColumn(2, " \t "), table);
  EXPECT_EQ(overlay.columnName(2, table), "Column 3");
  EXPECT_EQ(overlay.columnName(0, table), "h0");

  const CSVTable blankHeader = tableOf("id,,x\n1,2,3\n", 0, true);
  EXPECT_EQ(Overlay().columnName(1, blankHeader), "Column 2");
  // On a sheet the generated names are letters: index 2 is "C", and since "Z" is index 25, index
  // 27 is "AB". The blank rename of column 2 falls back here as well.
  const CSVTable sheet = table.sheet(10, 5);
  EXPECT_EQ(overlay.columnName(2, sheet), "C");
  EXPECT_EQ(Overlay().columnName(27, sheet), "AB");
  const CSVTable noHeader = table.withLayout(0, false);
  EXPECT_EQ(overlay.columnName(0, noHeader), "Column 1");
  EXPECT_EQ(overlay.headerName(9, table), "");
}

TEST_F(OverlayTest, RowCountFollowsTheRecordArithmetic) {
  std::string tenRecords;
  for (int i = 0; i < 10; ++i) tenRecords += "a,b\n";
  const CSVTable titled = tableOf(tenRecords, 2, true);
  // Ten records, less the two before the header and the header itself, leave 7.
  EXPECT_EQ(Overlay().rowCount(titled), 7);
  EXPECT_EQ(Overlay().rowCount(titled.grown(20, 0)), 20);
  EXPECT_EQ(Overlay().rowCount(tableOf("", 0, true)), 0);
  EXPECT_EQ(Overlay().rowCount(tableOf("", 0, true).grown(4, 1)), 4);
  // 10 - 12 - 1 would be negative; the count stops at 0.
  EXPECT_EQ(Overlay().rowCount(tableOf(tenRecords, 12, true)), 0);
}

TEST_F(OverlayTest, InsertedCellsReadEmpty) {
  overlay.apply(Edit::insertRows(1, 1), table);
  overlay.apply(Edit::insertColumns(0, 1), table);
  EXPECT_EQ(overlay.baseValue(1, 2, table), "");
  EXPECT_EQ(overlay.baseValue(0, 0, table), "");
  // The inserted row and column each push the file's cell along by one, so r1c0 is now read at (2,
  // 1). Inserted positions, and row 99 past the end, read as empty text.
  EXPECT_EQ(overlay.baseValue(2, 1, table), "r1c0");
  EXPECT_EQ(overlay.baseValue(99, 1, table), "");
  overlay.apply(Edit::operation(Operation::setCell(1, 2, "v")), table);
  // An inserted cell's base text is empty, so setting it to "" drops the override just as
  // restoring file text does.
  overlay.apply(Edit::operation(Operation::setCell(1, 2, "")), table);
  EXPECT_TRUE(overlay.sortedRows().empty());
}

TEST_F(OverlayTest, ColumnLookup) {
  overlay.apply(Edit::setCells(0, 1, {{"a"}, {"b"}}), table);
  overlay.apply(Edit::operation(Operation::setCell(4, 2, "c")), table);
  auto plain = overlay.columnLookup(1);
  EXPECT_EQ(plain.cells, (std::map<int64_t, std::string>{{0, "a"}, {1, "b"}}));
  EXPECT_EQ(plain.baseColumn, 1);
  // While no row has moved there is no row mapping, and row numbers can be used as they are.
  EXPECT_FALSE(plain.rowSources);

  overlay.apply(Edit::insertColumns(0, 1), table);
  // Deleting row 0 discards "a" and moves "b" from row 1 to row 0, while the inserted column moves
  // both from column 1 to 2. baseColumn still names the file's column, 1.
  overlay.apply(Edit::deleteRows({0}), table);
  auto moved = overlay.columnLookup(2);
  EXPECT_EQ(moved.cells, (std::map<int64_t, std::string>{{0, "b"}}));
  EXPECT_EQ(moved.baseColumn, 1);
  ASSERT_TRUE(moved.rowSources);
  EXPECT_EQ(moved.rowSources->sourceList(), (std::vector<int64_t>{1, 2, 3, 4}));
  // An inserted column has no file column behind it, and neither does an index past the end.
  EXPECT_EQ(overlay.columnLookup(0).baseColumn, std::nullopt);
  EXPECT_EQ(overlay.columnLookup(9).baseColumn, std::nullopt);
}

TEST_F(OverlayTest, ExtendAxesAppendsTheNewBaseRows) {
  std::string text = "h\n";
  for (int i = 0; i < 150; ++i) text += std::to_string(i) + "\n";
  const CSVTable full = tableOf(text, 0, true);
  const CSVTable preview = full.prefix(100);
  ASSERT_EQ(preview.rowCount(), 100);
  // Inserts at the very end of the preview, so the 50 rows that arrive later must land after the
  // inserted one: 100 + 1 + 50 = 151. Its source is -1, and from there on each file row sits one
  // position lower.
  overlay.apply(Edit::insertRows(100, 1), preview);
  overlay.extendAxes(full);
  const Axis& axis = *overlay.rowAxis();
  EXPECT_EQ(axis.base(), 150);
  EXPECT_EQ(axis.count(), 151);
  EXPECT_EQ(axis.source(99), 99);
  EXPECT_EQ(axis.source(100), -1);
  EXPECT_EQ(axis.source(101), 100);
  EXPECT_EQ(axis.source(150), 149);
  EXPECT_EQ(overlay.rowCount(full), 151);
  overlay.extendAxes(preview);  // never shrinks
  EXPECT_EQ(overlay.rowAxis()->count(), 151);
}

TEST_F(OverlayTest, RowsInPlace) {
  EXPECT_TRUE(overlay.rowsInPlace(0));
  const Edit undo = overlay.apply(Edit::moveRows(0, 1, 3, false), table);
  EXPECT_FALSE(overlay.rowsInPlace(0));
  overlay.apply(undo, table);
  EXPECT_TRUE(overlay.rowsInPlace(0));
  // Undoing the move removes the row axis altogether instead of keeping one that maps each row to
  // itself.
  EXPECT_FALSE(overlay.rowAxis());

  overlay.apply(Edit::insertRows(3, 1), table);
  EXPECT_TRUE(overlay.rowsInPlace(2));
  EXPECT_FALSE(overlay.rowsInPlace(3));
  EXPECT_FALSE(overlay.rowsInPlace(6));  // past the axis
  // Row 0 has not moved, but its cells have shifted by a column, so it no longer counts as in
  // place.
  overlay.apply(Edit::insertColumns(0, 1), table);
  EXPECT_FALSE(overlay.rowsInPlace(0));
}

TEST_F(OverlayTest, RevisionIsNotPartOfEquality) {
  Overlay other;
  overlay.apply(Edit::renameColumn(0, "x"), table);
  overlay.apply(Edit::renameColumn(0, "h0"), table);
  EXPECT_EQ(overlay.revision(), 2);
  EXPECT_EQ(overlay, other);
}

// Both the cell edits and the renames are applied from high index to low, so ascending results
// cannot come from insertion order.
TEST_F(OverlayTest, SortedAccessorsAscend) {
  overlay.apply(Edit::operation(Operation::setCell(4, 0, "d")), table);
  overlay.apply(Edit::operation(Operation::setCell(0, 3, "a")), table);
  overlay.apply(Edit::renameColumn(3, "z"), table);
  overlay.apply(Edit::renameColumn(1, "y"), table);
  const auto rows = overlay.sortedRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, 0);
  EXPECT_EQ(rows[1].first, 4);
  EXPECT_EQ(overlay.sortedNames(),
            (std::vector<std::pair<int64_t, std::string>>{{1, "y"}, {3, "z"}}));
}

}  // namespace
}  // namespace tsr
