/*
 * Checks structural edits on an overlay: inserting, deleting, restoring and moving rows and
 * columns, renaming, and adapting to another title and header layout. Applying an edit returns its
 * inverse, and most tests apply that inverse to see the earlier state come back exactly. Positions
 * map to source rows or columns through an axis, in which -1 marks an inserted one; an axis back
 * at identity is dropped. Fixed examples come first, then a random test compares the overlay with
 * a plain grid that carries out the same edits naively.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/app_error.h"
#include "support/thrown_error.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using testing::gridText;
using testing::tableOf;
using testing::appErrorOf;
using V = std::vector<int64_t>;

// Leaves cells, moves and names empty for the test to fill in. Their keys are offsets within the
// run, not positions in the table.
RestoredRun run(int64_t at, int64_t source, int64_t count) {
  RestoredRun r;
  r.at = at;
  r.source = source;
  r.count = count;
  return r;
}

class StructureTest : public ::testing::Test {
 protected:
  // Five data rows and four columns below a header, so 5 and 4 are the first row and column out of
  // range, but still valid places to insert at the end.
  CSVTable table = tableOf(gridText(5, 4), 0, true);
  Overlay overlay;

  // Applies an edit that must throw and checks that nothing changed. The row axis is checked
  // besides equality, because a refused edit must not leave a stored axis where there was none. As
  // the overlay stays as it was, one test can run many refusals in a row.
  void expectRefused(const Edit& edit, AppError::Refusal why = AppError::Refusal::outsideTable) {
    const Overlay before = overlay;
    const int64_t revision = overlay.revision();
    EXPECT_EQ(appErrorOf([&] { overlay.apply(edit, table); }), AppError::outOfRange(why))
        << edit.name();
    EXPECT_EQ(overlay, before) << edit.name();
    EXPECT_EQ(overlay.revision(), revision);
    EXPECT_EQ(overlay.rowAxis().has_value(), before.rowAxis().has_value());
  }
};

TEST_F(StructureTest, EditsTravelWithTheirRowsAndColumns) {
  overlay.apply(Edit::operation(Operation::setCell(1, 0, "x")), table);
  overlay.apply(Edit::renameColumn(2, "named"), table);
  const Edit undoRows = overlay.apply(Edit::insertRows(0, 1), table);
  const Edit undoColumns = overlay.apply(Edit::insertColumns(0, 1), table);
  // The row inserted at 0 and the column inserted at 0 push the edit from (1,0) to (2,1), and the
  // renamed column from 2 to 3.
  EXPECT_EQ(overlay.value(2, 1), "x");
  EXPECT_EQ(overlay.headerName(3, table), "named");
  EXPECT_EQ(overlay.revision(), 3);
  // Inverses are applied in reverse order, since each one is expressed in the positions that
  // existed right after its own edit.
  overlay.apply(undoColumns, table);
  overlay.apply(undoRows, table);
  EXPECT_EQ(overlay.value(1, 0), "x");
  EXPECT_EQ(overlay.headerName(2, table), "named");
  EXPECT_FALSE(overlay.rowAxis());
  EXPECT_FALSE(overlay.columnAxis());
}

TEST_F(StructureTest, InsertDeleteRestoreChain) {
  const Edit del = overlay.apply(Edit::insertRows(0, 2), table);
  // The two inserted rows have source -1 and the table's rows keep their numbers. The base stays
  // 5, the row count of the table underneath.
  EXPECT_EQ(overlay.rowAxis()->sourceList(), (V{-1, -1, 0, 1, 2, 3, 4}));
  EXPECT_EQ(overlay.rowAxis()->base(), 5);
  EXPECT_EQ(del, Edit::deleteRows({0, 1}));
  const Edit restore = overlay.apply(del, table);
  EXPECT_EQ(restore, Edit::restoreRows({run(0, -1, 2)}));
  // Deleting the inserted rows leaves 0 to 4 in order, which is the identity, so the axis is
  // dropped.
  EXPECT_FALSE(overlay.rowAxis());
  EXPECT_EQ(overlay.apply(restore, table), Edit::deleteRows({0, 1}));
  EXPECT_EQ(overlay.rowAxis()->sourceList(), (V{-1, -1, 0, 1, 2, 3, 4}));
}

TEST_F(StructureTest, DeleteCapturesRunsAndRestoreBringsThemBack) {
  overlay.apply(Edit::operation(Operation::setCell(1, 1, "one")), table);
  overlay.apply(Edit::operation(Operation::setCell(3, 2, "three")), table);
  overlay.apply(Edit::operation(Operation::setCell(4, 0, "four")), table);
  const Overlay before = overlay;
  const Edit restore = overlay.apply(Edit::deleteRows({1, 3}), table);
  EXPECT_EQ(overlay.rowAxis()->sourceList(), (V{0, 2, 4}));
  EXPECT_EQ(overlay.value(2, 0), "four");
  // Positions count in the table as it will be after the restore: the second run goes to 3,
  // although just one row precedes the gap between sources 2 and 4 by then in the shortened table.
  // Each run has its own offset 0 for its cells.
  RestoredRun first = run(1, 1, 1), second = run(3, 3, 1);
  first.cells[0] = {{1, "one"}};
  second.cells[0] = {{2, "three"}};
  EXPECT_EQ(restore, Edit::restoreRows({first, second}));
  overlay.apply(restore, table);
  EXPECT_EQ(overlay, before);
  EXPECT_FALSE(overlay.rowAxis());
}

TEST_F(StructureTest, DeleteSplitsRunsAtInsertedRowsAndKeepsMoveMarks) {
  // Deleting positions 1 and 2 takes source 1 and an inserted row. Those cannot form one
  // consecutive source range, so the inverse holds two runs.
  overlay.apply(Edit::insertRows(2, 1), table);  // 0 1 -1 2 3 4
  EXPECT_EQ(overlay.apply(Edit::deleteRows({1, 2}), table),
            Edit::restoreRows({run(1, 1, 1), run(2, -1, 1)}));

  Overlay moved;
  moved.apply(Edit::moveRows(0, 2, 5, false), table);
  // The target 5 is a gap in the numbering before the move, here the end. Rows 0 and 1 land at
  // positions 3 and 4, and the moves list marks exactly these two.
  EXPECT_EQ(moved.rowAxis()->sourceList(), (V{2, 3, 4, 0, 1}));
  EXPECT_EQ(moved.rowAxis()->movesList(), (V{0, 0, 0, 1, 1}));
  // Sources 4, 0, 1: the first does not follow on, so two runs.
  const Edit restore = moved.apply(Edit::deleteRows({2, 3, 4}), table);
  // The first run has no marks because source 4 was not itself moved. The second covers sources 0
  // and 1, and its marks are keyed by offsets 0 and 1.
  RestoredRun a = run(2, 4, 1), b = run(3, 0, 2);
  b.moves = {{0, 1}, {1, 1}};
  EXPECT_EQ(restore, Edit::restoreRows({a, b}));
  moved.apply(restore, table);
  EXPECT_EQ(moved.rowAxis()->movesList(), (V{0, 0, 0, 1, 1}));
}

TEST_F(StructureTest, MoveToTheEndAndBack) {
  const Edit undo = overlay.apply(Edit::moveRows(0, 2, 5, false), table);
  // The block now starts at 5 - 2 = 3, so the way back is from 3 to 0. The last argument is true
  // on the inverse, and once it is applied no axis remains, so the move marks are gone as well.
  EXPECT_EQ(undo, Edit::moveRows(3, 2, 0, true));
  overlay.apply(undo, table);
  EXPECT_FALSE(overlay.rowAxis());
  EXPECT_TRUE(overlay.isEmpty());
}

TEST_F(StructureTest, MovesOntoThemselvesAreRefused) {
  // For a block covering 1 and 2, the gaps 1, 2 and 3 all put it back where it is. In general,
  // targets from the start to start plus count change nothing.
  for (int64_t to : {1, 2, 3}) {
    expectRefused(Edit::moveRows(1, 2, to, false), AppError::Refusal::ontoItself);
    expectRefused(Edit::moveColumns(1, 2, to, false), AppError::Refusal::ontoItself);
  }
  // The nearest real moves on either side, and the end. A fresh overlay per target keeps the
  // earlier move from affecting the next.
  for (int64_t to : {0, 4, 5}) {
    Overlay fresh;
    EXPECT_NO_THROW(fresh.apply(Edit::moveRows(1, 2, to, false), table)) << to;
  }
}

TEST_F(StructureTest, RefusedStructuralEdits) {
  // With the largest value, a sum such as position plus count does not fit in 64 bits, so these
  // cases demand bounds checks that do not overflow.
  const int64_t top = std::numeric_limits<int64_t>::max();
  using R = AppError::Refusal;
  const std::vector<std::pair<Edit, R>> refused{
      std::pair{Edit::insertRows(0, 0), R::noCount},
      std::pair{Edit::insertRows(6, 1), R::outsideTable},
      std::pair{Edit::insertRows(-1, 1), R::outsideTable},
      std::pair{Edit::insertRows(0, Overlay::kMaxInsertCount + 1), R::outsideTable},
      std::pair{Edit::insertColumns(5, 1), R::outsideTable},
      std::pair{Edit::deleteRows({}), R::noCount},
      std::pair{Edit::deleteRows({5}), R::outsideTable},
      std::pair{Edit::deleteRows({-1, 0}), R::outsideTable},
      std::pair{Edit::deleteColumns({4}), R::outsideTable},
      std::pair{Edit::restoreRows({}), R::noCount},
      std::pair{Edit::restoreRows({run(0, 0, 0)}), R::noCount},
      std::pair{Edit::restoreRows({run(6, 0, 2)}), R::outsideTable},  // ends past the new length
      std::pair{Edit::restoreRows({run(0, 0, 2), run(1, 0, 1)}), R::outsideTable},  // two runs share a position
      std::pair{Edit::restoreRows({run(top, 0, top)}), R::outsideTable},
      std::pair{Edit::restoreRows({run(0, 0, top), run(0, 0, top)}), R::outsideTable},
      std::pair{Edit::restoreRows({run(0, 4, 2)}), R::outsideTable},  // sources past the table
      std::pair{Edit::restoreRows({run(0, top, 1)}), R::outsideTable},
      std::pair{Edit::moveRows(0, 2, top, false), R::outsideTable},
      std::pair{Edit::moveRows(top, 2, 0, false), R::outsideTable},
      std::pair{Edit::moveRows(0, 0, 3, false), R::noCount},
      std::pair{Edit::moveColumns(3, 2, 0, false), R::outsideTable},
      std::pair{Edit::insertColumns(0, -1), R::noCount},
      std::pair{Edit::moveColumns(0, -2, 3, false), R::noCount},
  };
  // A missing or negative count is reported as noCount, while positions and sizes that do not fit
  // are outsideTable.
  for (const auto& [edit, why] : refused) expectRefused(edit, why);

  // A run of one has offset 0 alone, so a mark at offset 1 points outside it.
  RestoredRun badOffset = run(0, 0, 1);
  badOffset.moves[1] = 1;
  RestoredRun badCell = run(0, 0, 1);
  // In a row run the inner key is a column, and 4 is past the last one. In a column run it is a
  // row, which is why badRow uses 5.
  badCell.cells[0] = {{4, "past the columns"}};
  RestoredRun badText = run(0, 0, 1);
  badText.cells[0] = {{0, "\xFF"}};
  RestoredRun negativeOffset = run(0, 0, 2);
  negativeOffset.cells[-1] = {{0, "x"}};
  RestoredRun badName = run(0, 0, 1);
  badName.names[3] = "x";
  RestoredRun badRow = run(0, 0, 1);
  badRow.cells[0] = {{5, "past the rows"}};
  // badOffset appears in both loops because offsets are limited by the run's count on either axis.
  for (const RestoredRun& r : {badOffset, badCell, negativeOffset}) expectRefused(Edit::restoreRows({r}));
  for (const RestoredRun& r : {badOffset, badName, badRow}) expectRefused(Edit::restoreColumns({r}));
  RestoredRun badNameText = run(0, 0, 1);
  badNameText.names[0] = "\xC3";
  // Bad text has a reason of its own, whether it sits in a cell or in a column name.
  expectRefused(Edit::restoreRows({badText}), R::notText);
  expectRefused(Edit::restoreColumns({badText}), R::notText);
  expectRefused(Edit::restoreColumns({badNameText}), R::notText);
}

TEST_F(StructureTest, TheLargestInsertIsCheap) {
  const Edit undo = overlay.apply(Edit::insertRows(2, Overlay::kMaxInsertCount), table);
  EXPECT_EQ(overlay.rowCount(table), 5 + Overlay::kMaxInsertCount);
  EXPECT_EQ(table.cell(Overlay::kMaxInsertCount + 2, 0, overlay), "r2c0");
  // Rows before, inserted rows and rows after make three segments. The cost follows the number of
  // segments rather than the number of rows, and this is what keeps a huge insert affordable.
  EXPECT_EQ(overlay.rowAxis()->segments().size(), 3u);
  overlay.apply(undo, table);
  EXPECT_TRUE(overlay.isEmpty());
}

TEST_F(StructureTest, DeletingARenamedColumnAndUndoing) {
  overlay.apply(Edit::renameColumn(1, "one"), table);
  overlay.apply(Edit::renameColumn(3, "three"), table);
  overlay.apply(Edit::operation(Operation::setCell(2, 1, "cell")), table);
  const Overlay before = overlay;
  const Edit restore = overlay.apply(Edit::deleteColumns({1}), table);
  // The name of column 3 moves down to 2, while the deleted column's name leaves with it. The one
  // edited cell was in that column, so no edited row remains.
  EXPECT_EQ(overlay.sortedNames(), (std::vector<std::pair<int64_t, std::string>>{{2, "three"}}));
  EXPECT_TRUE(overlay.sortedRows().empty());
  RestoredRun expected = run(1, 1, 1);
  // For a column run the inner key is the row: the cell at row 2 is stored under offset 0 as {2,
  // "cell"}.
  expected.cells[0] = {{2, "cell"}};
  expected.names[0] = "one";
  EXPECT_EQ(restore, Edit::restoreColumns({expected}));
  overlay.apply(restore, table);
  EXPECT_EQ(overlay, before);
}

TEST_F(StructureTest, ColumnInsertLeavesTitlesAlone) {
  const std::string text = "title,x\nh0,h1\na,b\nc,d\n";
  const CSVTable plain = tableOf(text, 0, true);
  const CSVTable titled = tableOf(text, 1, true);
  Overlay renamed;
  renamed.apply(Edit::renameColumn(1, "T"), plain);
  // The first line is the header in one layout and a title in the other, so the rename turns into
  // an edit of title row 0, column 1.
  Overlay withTitle = *renamed.adapted(plain, titled);
  ASSERT_EQ(withTitle.titles(), (std::map<int64_t, CellRow>{{0, {{1, "T"}}}}));
  withTitle.apply(Edit::insertColumns(0, 1), titled);
  // Title lines are not part of the column structure, so the edit stays at column 1, whereas a
  // column name would have moved to 2.
  EXPECT_EQ(withTitle.titles(), (std::map<int64_t, CellRow>{{0, {{1, "T"}}}}));
}

// Deletes and restores of many separate ranges re-key in one pass; the rows
// must land exactly where range-by-range shifting would put them.
TEST(OverlayManyRangesTest, DeleteAndRestoreEveryOtherRow) {
  const CSVTable table = tableOf(gridText(300, 2), 0, true);
  Overlay overlay;
  for (int64_t r = 0; r < 300; r += 3) overlay.apply(Edit::operation(Operation::setCell(r, 1, "e" + std::to_string(r))), table);
  const Overlay before = overlay;
  IndexSet odd;
  // No two odd rows are adjacent, so the set consists of 150 separate ranges, the case in which
  // shifting once per range would be slowest.
  for (int64_t r = 1; r < 300; r += 2) odd.insert(r);
  const Edit restore = overlay.apply(Edit::deleteRows(odd), table);
  ASSERT_EQ(overlay.rowCount(table), 150);
  for (int64_t shown = 0; shown < 150; ++shown) {
    // With the odd rows gone, position shown holds source 2 * shown. Position 3 is row 6, which
    // was edited and reads "e6"; position 1 is row 2, which reads the table's own text.
    const int64_t r = 2 * shown;
    ASSERT_EQ(table.cell(shown, 1, overlay), r % 3 == 0 ? "e" + std::to_string(r) : table.cell(r, 1));
  }
  ASSERT_EQ(restore.get<Edit::RestoreRows>()->runs.size(), 150u);
  overlay.apply(restore, table);
  // Edited odd rows such as 3 and 9 were deleted too, so equality also proves that the inverse
  // carried their cells.
  EXPECT_EQ(overlay, before);
}

TEST_F(StructureTest, LayoutAdaptation) {
  std::string text = "h0,h1\nr0a,r0b\nr1a,r1b\nr2a,r2b\n";
  const CSVTable plain = tableOf(text, 0, true);
  const CSVTable titled = tableOf(text, 1, true);
  overlay.apply(Edit::renameColumn(0, "H"), plain);
  overlay.apply(Edit::operation(Operation::setCell(0, 1, "D0")), plain);
  overlay.apply(Edit::operation(Operation::setCell(2, 0, "D2")), plain);
  const int64_t revision = overlay.revision();
  const Overlay original = overlay;

  auto adapted = overlay.adapted(plain, titled);
  ASSERT_TRUE(adapted);
  // One more title line moves each line up by one role: the header becomes the title, data row 0
  // becomes the header and data row 2 becomes row 1. So "H" turns into a title edit, "D0" into the
  // name of column 1, and "D2" moves to row 1.
  EXPECT_EQ(adapted->titles(), (std::map<int64_t, CellRow>{{0, {{0, "H"}}}}));
  EXPECT_EQ(adapted->names(), (std::map<int64_t, std::string>{{1, "D0"}}));
  EXPECT_EQ(adapted->sortedRows(), (std::vector<std::pair<int64_t, CellRow>>{{1, {{0, "D2"}}}}));
  EXPECT_EQ(adapted->revision(), revision + 1);
  // Adapting builds a new overlay and leaves the one it was called on as it was.
  EXPECT_EQ(overlay, original);

  // And back: the title and header edits come down again.
  auto back = adapted->adapted(titled, plain);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, original);

  // Switching the header off turns the renames into data row 0.
  const CSVTable headless = tableOf(text, 0, false);
  auto noHeader = overlay.adapted(plain, headless);
  ASSERT_TRUE(noHeader);
  // Without a header, the former header line is data row 0 and all later rows go down by one, so
  // "D0" is found in row 1.
  EXPECT_EQ(noHeader->value(0, 0), "H");
  EXPECT_EQ(noHeader->value(1, 1), "D0");
  EXPECT_TRUE(noHeader->names().empty());

  Overlay moved;
  moved.apply(Edit::moveRows(0, 1, 2, false), plain);
  // No result is given when the first row has been moved away from the top or when columns were
  // inserted; callers have to handle the empty optional.
  EXPECT_FALSE(moved.adapted(plain, titled));
  Overlay columns;
  columns.apply(Edit::insertColumns(0, 1), plain);
  EXPECT_FALSE(columns.adapted(plain, titled));

  // A row inserted below the rows that leave stays; the axis loses its top.
  Overlay inserted;
  inserted.apply(Edit::insertRows(2, 1), plain);
  auto shifted = inserted.adapted(plain, titled);
  ASSERT_TRUE(shifted);
  // Before, the sources were 0, 1, -1, 2. The top row leaves to become the header and the rest are
  // renumbered by one, giving 0, -1, 1 over a base of 2.
  EXPECT_EQ(shifted->rowAxis()->sourceList(), (V{0, -1, 1}));
  EXPECT_EQ(shifted->rowAxis()->base(), 2);
  auto grownBack = shifted->adapted(titled, plain);
  ASSERT_TRUE(grownBack);
  EXPECT_EQ(*grownBack, inserted);

  // An edit that would lie past the new table's columns.
  const std::string wide = "a,b,c\nx\n";
  Overlay far;
  far.apply(Edit::operation(Operation::setCell(1, 2, "far")), tableOf(wide, 0, false));
  // Once the three-cell line becomes a title, the remaining data line has a single cell, so an
  // edit in column 2 has no place to go.
  EXPECT_FALSE(far.adapted(tableOf(wide, 0, false), tableOf(wide, 1, false)));
}

// The shown table as a plain grid, changed the way a user sees each edit.
struct Grid {
  std::vector<std::vector<std::string>> cells;
  // The column count is taken from the names, so it stays right even when all rows have been
  // deleted.
  std::vector<std::string> names;

  int64_t rows() const { return static_cast<int64_t>(cells.size()); }
  int64_t columns() const { return static_cast<int64_t>(names.size()); }

  // Does no bounds checks of its own, so call it after the overlay has accepted the edit. Restores
  // have no branch, because the random test passes forward edits to the grid and undoes them on
  // the overlay alone.
  void apply(const Edit& edit) {
    if (auto e = edit.get<Edit::InsertRows>()) {
      cells.insert(cells.begin() + e->at, static_cast<size_t>(e->count), std::vector<std::string>(names.size()));
    } else if (auto e = edit.get<Edit::InsertColumns>()) {
      for (auto& row : cells) row.insert(row.begin() + e->at, static_cast<size_t>(e->count), "");
      names.insert(names.begin() + e->at, static_cast<size_t>(e->count), "");
    } else if (auto e = edit.get<Edit::DeleteRows>()) {
      // Ranges are erased from last to first, so that removing one does not shift those still to
      // come. The last index is inclusive, hence the + 1.
      for (auto it = e->indexes.ranges().rbegin(); it != e->indexes.ranges().rend(); ++it) {
        cells.erase(cells.begin() + it->first, cells.begin() + it->last + 1);
      }
    } else if (auto e = edit.get<Edit::DeleteColumns>()) {
      for (auto it = e->indexes.ranges().rbegin(); it != e->indexes.ranges().rend(); ++it) {
        for (auto& row : cells) row.erase(row.begin() + it->first, row.begin() + it->last + 1);
        names.erase(names.begin() + it->first, names.begin() + it->last + 1);
      }
    } else if (auto e = edit.get<Edit::MoveRows>()) {
      moveBlock(cells, e->from, e->count, e->to);
    } else if (auto e = edit.get<Edit::MoveColumns>()) {
      for (auto& row : cells) moveBlock(row, e->from, e->count, e->to);
      moveBlock(names, e->from, e->count, e->to);
    } else if (auto e = edit.get<Edit::RenameColumn>()) {
      names[static_cast<size_t>(e->column)] = e->name;
    } else {
      // Operations run in order, so where blocks overlap the later value wins.
      for (const Operation& op : edit.cellOperations()) {
        cells[static_cast<size_t>(op.row)][static_cast<size_t>(op.column)] = op.value;
      }
    }
  }

  template <class T>
  static void moveBlock(std::vector<T>& items, int64_t from, int64_t count, int64_t to) {
    std::vector<T> block(items.begin() + from, items.begin() + from + count);
    items.erase(items.begin() + from, items.begin() + from + count);
    // The target counts positions before the block is taken out, so a move towards the end has to
    // subtract the block's size. Moving 2 items from 0 to 5 inserts at 3 and turns 0 1 2 3 4 into
    // 2 3 4 0 1.
    const int64_t d = to < from ? to : to - count;
    items.insert(items.begin() + d, block.begin(), block.end());
  }
};

// Reads every cell and header name of the overlay against the grid.
void expectReads(const Overlay& overlay, const Grid& grid, const CSVTable& table, const std::string& where) {
  // The sizes are compared first; a mismatch returns here, before the loops could index outside
  // the grid.
  ASSERT_EQ(overlay.rowCount(table), grid.rows()) << where;
  ASSERT_EQ(overlay.columnLimit(table), grid.columns()) << where;
  for (int64_t r = 0; r < grid.rows(); ++r) {
    for (int64_t c = 0; c < grid.columns(); ++c) {
      ASSERT_EQ(table.cell(r, c, overlay), grid.cells[size_t(r)][size_t(c)]) << where << " at " << r << "," << c;
    }
  }
  for (int64_t c = 0; c < grid.columns(); ++c) ASSERT_EQ(overlay.headerName(c, table), grid.names[size_t(c)]) << where;
}

// Random edits checked against the grid after every step, random refusals
// checked to change nothing, then every inverse applied in reverse order
// must give back the empty overlay. Snapshots taken along the way must keep
// reading as the grid did when they were taken, whatever the original does
// afterwards.
TEST(OverlayPropertyTest, ReadsMatchAGridAndUndoIsExact) {
  // The fixed seed makes a failing sequence repeat when the test runs again with the same standard
  // library.
  std::mt19937_64 rng(8);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const CSVTable table = tableOf(gridText(6, 4), 0, true);
  for (int sequence = 0; sequence < 150; ++sequence) {
    Overlay overlay;
    Grid grid;
    for (int64_t r = 0; r < 6; ++r) {
      grid.cells.emplace_back();
      for (int64_t c = 0; c < 4; ++c) grid.cells.back().push_back(table.cell(r, c));
    }
    for (int64_t c = 0; c < 4; ++c) grid.names.push_back("h" + std::to_string(c));

    std::vector<Edit> undo;
    // Each snapshot is paired with a copy of the grid from the same moment, which stays the
    // reference for it however far the overlay moves on.
    std::vector<std::pair<Overlay, Grid>> snapshots;
    for (int step = 0; step < 30; ++step) {
      if (pick(0, 3) == 0) snapshots.emplace_back(overlay, grid);
      const int64_t rows = grid.rows(), columns = grid.columns();
      // A quarter of the texts are empty and the rest come from six values, so writing the text a
      // cell already shows happens often.
      auto text = [&] { return pick(0, 3) == 0 ? std::string() : "t" + std::to_string(pick(0, 5)); };
      auto someSet = [&](int64_t n) {
        IndexSet set;
        for (int64_t i = 0; i < n; ++i) {
          if (pick(0, 2) == 0) set.insert(i);
        }
        // Guarantees a non-empty set, since an empty one would be refused. The set may still take
        // all indexes, so the grid can lose all its rows, which is why later cases check the
        // counts first.
        if (set.empty() && n > 0) set.insert(pick(0, n - 1));
        return set;
      };
      auto moveOf = [&](int64_t n, bool rowsAxis) -> std::optional<Edit> {
        if (n < 2) return std::nullopt;
        const int64_t f = pick(0, n - 1), k = pick(1, n - f);
        std::vector<int64_t> targets;
        for (int64_t t = 0; t <= n; ++t) {
          // Leaves out the gaps that would put the block back in place. With n = 4, f = 1 and k =
          // 2, the targets are 0 and 4; a block covering everything has none, and the step is
          // skipped.
          if (t < f || t > f + k) targets.push_back(t);
        }
        if (targets.empty()) return std::nullopt;
        const int64_t t = targets[static_cast<size_t>(pick(0, static_cast<int64_t>(targets.size()) - 1))];
        return rowsAxis ? Edit::moveRows(f, k, t, pick(0, 1)) : Edit::moveColumns(f, k, t, pick(0, 1));
      };
      std::optional<Edit> edit;
      switch (pick(0, 10)) {
        case 0:
        case 1:
          if (rows > 0 && columns > 0) edit = Edit::operation(Operation::setCell(pick(0, rows - 1), pick(0, columns - 1), text()));
          break;
        case 2:
          if (rows > 1 && columns > 1) {
            const int64_t r = pick(0, rows - 2), c = pick(0, columns - 2);
            // The first block has rows of unequal length, and the second writes over its top right
            // cell, so both ragged blocks and overlap order are tested. The ranges for r and c
            // leave room for the extra row and column.
            edit = Edit::setBlocks({CellBlock{r, c, {{text(), text()}, {text()}}}, CellBlock{r, c + 1, {{text()}}}});
          }
          break;
        case 3:
          edit = Edit::insertRows(pick(0, rows), pick(1, 2));
          break;
        case 4:
          edit = Edit::insertColumns(pick(0, columns), 1);
          break;
        case 5:
          if (rows > 1) edit = Edit::deleteRows(someSet(rows));
          break;
        case 6:
          if (columns > 1) edit = Edit::deleteColumns(someSet(columns));
          break;
        case 7:
          edit = moveOf(rows, true);
          break;
        case 8:
          edit = moveOf(columns, false);
          break;
        case 9:
          // "h1" is the original name of column 1, so some renames set a name back to what the
          // table already has.
          if (columns > 0) edit = Edit::renameColumn(pick(0, columns - 1), pick(0, 1) ? text() : "h1");
          break;
        case 10: {
          // Something that must be refused.
          const Overlay before = overlay;
          const std::vector<Edit> bad{Edit::operation(Operation::setCell(rows, 0, "x")),
                                      Edit::deleteRows({rows}), Edit::insertColumns(columns + 1, 1),
                                      Edit::moveRows(0, 1, 1, false), Edit::restoreRows({run(rows + 1, 0, 1)})};
          EXPECT_THROW(overlay.apply(bad[static_cast<size_t>(pick(0, 4))], table), AppError);
          ASSERT_EQ(overlay, before);
          break;
        }
      }
      // Reached without an edit when the grid was too small for the chosen kind, or after a
      // refusal, which leaves nothing to undo.
      if (!edit) continue;
      undo.push_back(overlay.apply(*edit, table));
      grid.apply(*edit);
      ASSERT_EQ(overlay.rowCount(table), grid.rows()) << edit->name();
      ASSERT_EQ(overlay.columnLimit(table), grid.columns()) << edit->name();
      for (int64_t r = 0; r < grid.rows(); ++r) {
        for (int64_t c = 0; c < grid.columns(); ++c) {
          ASSERT_EQ(table.cell(r, c, overlay), grid.cells[size_t(r)][size_t(c)])
              << "sequence " << sequence << " step " << step << " after " << edit->name() << " at " << r << "," << c;
        }
      }
      for (int64_t c = 0; c < grid.columns(); ++c) ASSERT_EQ(overlay.headerName(c, table), grid.names[size_t(c)]);
      // Axes that are back at the identity are never stored.
      if (overlay.rowAxis()) {
        ASSERT_FALSE(overlay.rowAxis()->isIdentity());
      }
      if (overlay.columnAxis()) {
        ASSERT_FALSE(overlay.columnAxis()->isIdentity());
      }
      if (!snapshots.empty()) {
        // Just the newest snapshot is read at each step to limit the work; all of them are read
        // after the undo.
        expectReads(snapshots.back().first, snapshots.back().second, table,
                    "latest snapshot, sequence " + std::to_string(sequence) + " step " + std::to_string(step));
      }
    }
    // Undo, checking that every redo gives the same inverse back.
    while (!undo.empty()) {
      // Applying an inverse returns the redo. The redo is tried on a copy, so the overlay itself
      // stays undone and the loop can go on to the next older edit.
      const Edit redo = overlay.apply(undo.back(), table);
      Overlay again = overlay;
      const Edit undoAgain = again.apply(redo, table);
      ASSERT_EQ(undoAgain, undo.back()) << undo.back().name();
      undo.pop_back();
    }
    for (size_t i = 0; i < snapshots.size(); ++i) {
      expectReads(snapshots[i].first, snapshots[i].second, table,
                  "snapshot " + std::to_string(i) + " after undo, sequence " + std::to_string(sequence));
    }
    ASSERT_EQ(overlay, Overlay()) << "sequence " << sequence;
    ASSERT_TRUE(overlay.isEmpty());
  }
}

}  // namespace
}  // namespace tsr
