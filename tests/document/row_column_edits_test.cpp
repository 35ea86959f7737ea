/*
 * Checks edits of whole rows and columns, and the telemetry of interface reports, on a small grid
 * of six rows and five columns. EditedDocument drives the real document, settling the runtime
 * after each selection, view step and edit, so the outcome can be read at once. Grid is a plain
 * second implementation: modelStep applies the same operation to simple vectors, and the seeded
 * test compares both after each step, including undo and redo. The other tests pin single rules
 * with fixed cases. View columns skip hidden ones while file columns count them, and much of the
 * arithmetic here turns one into the other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::ViewDocument;

// Each cell names its own place, so "3c" is row 3 of column c and a cell that lands in the wrong
// spot shows up in a comparison.
constexpr const char* kGrid =
    "a,b,c,d,e\n"
    "0a,0b,0c,0d,0e\n1a,1b,1c,1d,1e\n2a,2b,2c,2d,"
    "2e\n3a,3b,3c,3d,3e\n4a,4b,4c,4d,4e\n"
    "5a,5b,5c,5d,5e\n";

// A document over kGrid whose edits reach a draft.
struct EditedDocument : ViewDocument {
  // The base is fully built before this body runs, so the services and their folder are there to
  // write into. The file gets the same text the document was made from.
  EditedDocument() : ViewDocument(kGrid) { services.folder.write("people.csv", kGrid); }

  // Settles before looking at the task. A task still waiting after that fails the test and counts
  // as false, so result() is not asked of an unfinished one.
  bool run(Task<bool> task) {
    settle();
    EXPECT_TRUE(task.isReady());
    return task.isReady() && task.result();
  }
  // Bounds are inclusive and count view rows and view columns. ClosedRange::of is dereferenced
  // unchecked, so each lower bound must not exceed its upper one; the bounds may lie outside the
  // grid.
  void select(int64_t rowLower, int64_t rowUpper, int64_t columnLower, int64_t columnUpper) {
    document->select(GridSelection(*ClosedRange::of(rowLower, rowUpper),
                                   *ClosedRange::of(columnLower, columnUpper)));
    settle();
  }
  void setSteps(std::vector<ViewStep> steps) {
    auto job = document->install(withSteps(std::move(steps)), std::nullopt, false);
    settle();
  }
};

// The plain model: the cells in file positions, the header texts and the
// hidden file columns; the view shows every row and the columns not hidden.
struct Grid {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::set<int64_t> hidden;
  // The first pair holds rows and the second columns, both inclusive. The columns are view
  // columns, unlike those in hidden, so hiding a column shifts them.
  std::optional<std::pair<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>>> selection;

  int64_t rowCount() const { return static_cast<int64_t>(rows.size()); }
  int64_t columnCount() const { return static_cast<int64_t>(headers.size()); }
  // The result maps view columns to file columns: with five columns and column 1 hidden it is 0,
  // 2, 3, 4, so view column 1 is file column 2.
  std::vector<int64_t> shown() const {
    std::vector<int64_t> columns;
    for (int64_t c = 0; c < columnCount(); ++c) {
      if (!hidden.count(c)) columns.push_back(c);
    }
    return columns;
  }
  bool operator==(const Grid&) const = default;

  // Reads a live document into the plain form. Hidden columns are found by elimination: a file
  // column that no view column leads to counts as hidden. Cells are read by file position, so a
  // sort or filter does not change rows.
  static Grid of(DocumentModel& document) {
    Grid grid;
    grid.headers = std::vector<std::string>();
    for (int64_t c = 0; c < document.columnCount(); ++c) {
      grid.headers.push_back(document.columnHeader(c));
    }
    for (int64_t r = 0; r < document.rowCount(); ++r) {
      std::vector<std::string> row;
      for (int64_t c = 0; c < document.columnCount(); ++c) row.push_back(document.cell(r, c));
      grid.rows.push_back(std::move(row));
    }
    const ViewState view = document.view();
    std::set<int64_t> visible;
    for (int64_t v = 0; v < view.columnCount; ++v) visible.insert(view.fileColumn(v));
    for (int64_t c = 0; c < document.columnCount(); ++c) {
      if (!visible.count(c)) grid.hidden.insert(c);
    }
    if (const auto& s = document.selection()) {
      grid.selection = {{s->rows.lower(), s->rows.upper()},
                        {s->columns.lower(), s->columns.upper()}};
    }
    return grid;
  }
};

// Moves the block [from, from + count) before gap `to` of the list.
template <typename T>
void moveBlock(std::vector<T>& list, int64_t from, int64_t count, int64_t to) {
  std::vector<T> block(list.begin() + from, list.begin() + from + count);
  list.erase(list.begin() + from, list.begin() + from + count);
  // The gap is counted before the block is taken out, so a gap behind the block moves down by
  // count. Moving 2 entries from 0 to gap 5 of 0 1 2 3 4 5 erases them, inserts at 3 and gives 2 3
  // 4 0 1 5. A gap inside the block would land wrongly, so callers refuse it first.
  const int64_t at = to < from ? to : to - count;
  list.insert(list.begin() + at, block.begin(), block.end());
}

// Carries the hidden set through a column map built the same way as the list.
std::set<int64_t> remapped(const std::set<int64_t>& hidden, const std::vector<int64_t>& newOfOld) {
  std::set<int64_t> result;
  for (int64_t c : hidden) {
    // A new position of -1 marks a deleted column, which then leaves the hidden set.
    if (newOfOld[static_cast<size_t>(c)] >= 0) result.insert(newOfOld[static_cast<size_t>(c)]);
  }
  return result;
}

std::vector<int64_t> identity(int64_t n) {
  std::vector<int64_t> map(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) map[static_cast<size_t>(i)] = i;
  return map;
}

// Here to is one past the last row, while the stored selection is inclusive: 2 and 4 select rows 2
// to 3. The columns run over the shown ones only.
void selectAllRows(Grid& g, int64_t from, int64_t to) {
  g.selection = {{from, to - 1}, {0, static_cast<int64_t>(g.shown().size()) - 1}};
}

// Turns an inclusive range of file columns into the view columns that show it, skipping hidden
// ones. With column 1 hidden, file columns 1 to 3 become view columns 1 to 2. If none of them is
// shown, or there are no rows, the selection is cleared.
void selectFileColumns(Grid& g, int64_t first, int64_t last) {
  const std::vector<int64_t> shown = g.shown();
  std::optional<int64_t> least, greatest;
  for (int64_t c = first; c <= last; ++c) {
    auto it = std::find(shown.begin(), shown.end(), c);
    if (it == shown.end()) continue;
    const int64_t v = it - shown.begin();
    least = least ? std::min(*least, v) : v;
    greatest = greatest ? std::max(*greatest, v) : v;
  }
  if (least && g.rowCount() > 0) {
    g.selection = {{0, g.rowCount() - 1}, {*least, *greatest}};
  } else {
    g.selection.reset();
  }
}

// What the model expects of one operation; false when it should be refused
// or do nothing.
bool modelStep(Grid& g, int op, int64_t rl, int64_t ru, int64_t cl, int64_t cu, int64_t to,
               bool side) {
  // Each refusal below returns before the first change to g, so after false the grid is as it was.
  // The test relies on this when it compares refused steps too.
  const std::vector<int64_t> shown = g.shown();
  const int64_t vr = g.rowCount();
  const int64_t vc = static_cast<int64_t>(shown.size());
  // Only the upper bound is cut to the grid. With 6 rows, 4 to 7 becomes 4 to 5, while 6 to 7
  // gives an upper bound of 5 below its lower one and is refused.
  const int64_t rUp = std::min(ru, vr - 1);
  const int64_t cUp = std::min(cu, vc - 1);
  const bool rowsOk = rl >= 0 && rUp >= rl;
  const bool columnsOk = cl >= 0 && cUp >= cl;
  const int64_t n = g.columnCount();
  switch (op) {
    case 0: {  // insert rows
      if (!rowsOk) return false;
      const int64_t count = rUp - rl + 1;
      // As many rows go in as are selected. For rows 1 to 2, above inserts two at 1 and below
      // inserts two at 3; the new rows end up selected.
      const int64_t at = side ? rUp + 1 : rl;
      g.rows.insert(g.rows.begin() + at, static_cast<size_t>(count),
                    std::vector<std::string>(static_cast<size_t>(n)));
      selectAllRows(g, at, at + count);
      return true;
    }
    case 1: {  // delete rows
      // At least one row has to stay, so a selection that covers all of them after the cut is
      // refused.
      if (!rowsOk || rUp - rl + 1 >= vr) return false;
      g.rows.erase(g.rows.begin() + rl, g.rows.begin() + rUp + 1);
      // The row that moved up into the gap is selected, or the last row if the end was deleted:
      // taking rows 4 to 5 of 6 leaves 4 rows, and min(4, 3) selects row 3.
      const int64_t r = std::min(rl, g.rowCount() - 1);
      selectAllRows(g, r, r + 1);
      return true;
    }
    case 2: {  // move rows
      // Gaps from rl to rUp + 1 would leave the block where it is. For rows 2 to 3 these are 2, 3
      // and 4, and such a move counts as nothing done.
      if (!rowsOk || to < 0 || to > vr || !(to < rl || to > rUp + 1)) return false;
      const int64_t count = rUp - rl + 1;
      moveBlock(g.rows, rl, count, to);
      const int64_t start = to < rl ? to : to - count;
      selectAllRows(g, start, start + count);
      return true;
    }
    case 3: {  // insert columns
      if (!columnsOk) return false;
      const int64_t count = cUp - cl + 1;
      // New columns go right next to a shown column, so hidden ones beyond it stay behind them.
      // With column 4 hidden and view column 3 selected, right inserts at file position 4 and the
      // hidden column moves to 5.
      const int64_t at =
          side ? shown[static_cast<size_t>(cUp)] + 1 : shown[static_cast<size_t>(cl)];
      std::vector<int64_t> map = identity(n);
      for (int64_t& c : map) c = c >= at ? c + count : c;
      g.hidden = remapped(g.hidden, map);
      g.headers.insert(g.headers.begin() + at, static_cast<size_t>(count), "");
      for (auto& row : g.rows) row.insert(row.begin() + at, static_cast<size_t>(count), "");
      selectFileColumns(g, at, at + count - 1);
      return true;
    }
    case 4: {  // delete columns
      // Only shown columns count: one must stay visible, however many hidden ones there are.
      if (!columnsOk || std::min(cu, vc - 1) - cl + 1 >= vc) return false;
      std::set<int64_t> gone;
      // Collects the shown columns alone. A hidden column that lies between two selected ones is
      // not deleted.
      for (int64_t v = cl; v <= cUp; ++v) gone.insert(shown[static_cast<size_t>(v)]);
      std::vector<int64_t> map(static_cast<size_t>(n));
      int64_t next = 0;
      // Survivors are numbered in order and deleted ones get -1. Deleting column 1 of 5 gives 0,
      // -1, 1, 2, 3.
      for (int64_t c = 0; c < n; ++c) map[static_cast<size_t>(c)] = gone.count(c) ? -1 : next++;
      g.hidden = remapped(g.hidden, map);
      // Goes from the highest index down, since erasing a lower one first would shift the
      // positions still to be erased.
      for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        g.headers.erase(g.headers.begin() + *it);
        for (auto& row : g.rows) row.erase(row.begin() + *it);
      }
      const std::vector<int64_t> after = g.shown();
      // Selects what now stands at view column cl, or the last shown column if the end was
      // deleted. The check above left at least one shown column, so after is not empty.
      const int64_t c = after[static_cast<size_t>(std::min<int64_t>(after.size() - 1, cl))];
      selectFileColumns(g, c, c);
      return true;
    }
    case 5: {  // move columns
      if (!columnsOk || to < 0 || to > vc || !(to < cl || to > cUp + 1)) return false;
      // The block runs in file columns from the first to the last selected one, so unlike a delete
      // it takes the hidden columns in between along.
      const int64_t from = shown[static_cast<size_t>(cl)];
      const int64_t last = shown[static_cast<size_t>(cUp)];
      const int64_t count = last - from + 1;
      // The gap is given in view columns. The one past the last shown column means right behind
      // it, not the end of the file: with column 4 of 5 hidden, gap 4 becomes file position 4,
      // before the hidden column.
      const int64_t t = to < vc ? shown[static_cast<size_t>(to)] : shown.back() + 1;
      if (!(t < from || t > last + 1)) return false;
      std::vector<int64_t> order = identity(n);
      moveBlock(order, from, count, t);
      std::vector<int64_t> map(static_cast<size_t>(n));
      // order tells which old column stands at each new place, and the map needed is its inverse.
      // Moving columns 1 to 3 to gap 0 gives the order 1 2 3 0 4 and the map 3 0 1 2 4, so a
      // hidden column 2 ends at 1.
      for (int64_t i = 0; i < n; ++i) map[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
      g.hidden = remapped(g.hidden, map);
      moveBlock(g.headers, from, count, t);
      for (auto& row : g.rows) moveBlock(row, from, count, t);
      const int64_t start = t < from ? t : t - count;
      selectFileColumns(g, start, start + count - 1);
      return true;
    }
    default: {  // rename view column cl
      if (cl < 0 || cl >= vc) return false;
      const int64_t c = shown[static_cast<size_t>(cl)];
      const std::string name = "n" + std::to_string(to);
      // Giving a column the name it already has is no edit. A rename that does apply leaves the
      // selection alone.
      if (g.headers[static_cast<size_t>(c)] == name) return false;
      g.headers[static_cast<size_t>(c)] = name;
      return true;
    }
  }
}

// Runs 150 random operations on the document and the model side by side. Each applied step is also
// undone and redone, and the model then moves on with the document, so later steps start from an
// already edited grid.
TEST(RowColumnEditsTest, SeededStepsMatchThePlainGridWithUndoAndRedo) {
  EditedDocument d;
  // One column is hidden from the start, so that view and file columns differ and mixing them up
  // shows.
  d.setSteps({ViewStep::hide(1)});
  Grid model = Grid::of(*d.document);
  ASSERT_EQ(model.hidden, std::set<int64_t>{1});
  // The fixed seed repeats the same steps on each run with one standard library. How the
  // distribution uses the generator is left to the library, so another one may pick other steps.
  std::mt19937 random(31);
  auto pick = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  int applied = 0;
  for (int step = 0; step < 150; ++step) {
    const int op = static_cast<int>(pick(0, 6));
    // The bounds reach one past the grid on both sides, so refusals and cut selections come up as
    // well. Each upper bound is picked from its lower one, as select requires.
    const int64_t rl = pick(-1, model.rowCount());
    const int64_t ru = pick(rl, model.rowCount() + 1);
    const int64_t vc = static_cast<int64_t>(model.shown().size());
    const int64_t cl = pick(-1, vc);
    const int64_t cu = pick(cl, vc + 1);
    const int64_t to = pick(-1, (op == 2 ? model.rowCount() : vc) + 1);
    const bool side = pick(0, 1) == 1;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));

    d.select(rl, ru, cl, cu);
    Grid expected = model;
    // Takes over the selection the document really holds after select, because modelStep gets the
    // raw bounds. For a rename this is also the selection expected afterwards.
    expected.selection = Grid::of(*d.document).selection;
    const bool expectApplied = modelStep(expected, op, rl, ru, cl, cu, to, side);
    const size_t undoDepth = d.document->undoStack().size();
    const TableEditVia via = TableEditVia::menu;
    bool answered = false;
    switch (op) {
      case 0:
        answered = d.run(d.document->insertRows(side ? RowSide::below : RowSide::above, via));
        break;
      case 1:
        answered = d.run(d.document->deleteRows(via));
        break;
      case 2:
        answered = d.run(d.document->moveRows(to, via));
        break;
      case 3:
        answered =
            d.run(d.document->insertColumns(side ? ColumnSide::right : ColumnSide::left, via));
        break;
      case 4:
        answered = d.run(d.document->deleteColumns(via));
        break;
      case 5:
        answered = d.run(d.document->moveColumns(to, via));
        break;
      default:
        answered = d.run(d.document->renameColumn(cl, "n" + std::to_string(to), via));
        break;
    }
    ASSERT_EQ(answered, expectApplied);
    const Grid now = Grid::of(*d.document);
    ASSERT_EQ(now.headers, expected.headers);
    ASSERT_EQ(now.rows, expected.rows);
    ASSERT_EQ(now.hidden, expected.hidden);
    if (expectApplied) {
      ASSERT_EQ(now.selection, expected.selection);
      // Each applied edit must add exactly one undo step and leave nothing to redo.
      ASSERT_EQ(d.document->undoStack().size(), undoDepth + 1);
      ASSERT_TRUE(d.document->redoStack().empty());
      ++applied;
      ASSERT_TRUE(d.document->undo());
      d.settle();
      Grid undone = Grid::of(*d.document);
      ASSERT_EQ(undone.headers, model.headers);
      ASSERT_EQ(undone.rows, model.rows);
      ASSERT_EQ(undone.hidden, model.hidden);
      // The redo is needed for the loop too: it puts the document back into the edited state that
      // the model takes over below.
      ASSERT_TRUE(d.document->redo());
      d.settle();
      Grid redone = Grid::of(*d.document);
      ASSERT_EQ(redone.rows, expected.rows);
      ASSERT_EQ(redone.hidden, expected.hidden);
      model = expected;
    } else {
      ASSERT_EQ(d.document->undoStack().size(), undoDepth);
      // The edit was refused, but the selection before it was still made, so the model takes it
      // from the document.
      model.selection = now.selection;
    }
  }
  // Guards against a run in which nearly all steps are refused and the comparison proves little.
  EXPECT_GT(applied, 40);
}

// The three locks are independent. A sort or filter locks the row order but not deleting, and the
// delete locks appear when the selection covers all rows of the sheet or all shown columns. A
// range past the end counts by what it covers: rows 0 to 40 are all six.
TEST(RowColumnEditsTest, LocksFollowTheStepsAndTheSelection) {
  struct Case {
    const char* name;
    std::vector<ViewStep> steps;
    std::array<int64_t, 4> selection;  // rows lower, upper, columns lower, upper
    bool orderLocked;
    bool rowsLocked;
    bool columnsLocked;
  };
  const std::vector<Case> cases = {
      {"hide only", {ViewStep::hide(1)}, {0, 1, 0, 1}, false, false, false},
      {"sort", {ViewStep::sort(0, true)}, {0, 1, 0, 1}, true, false, false},
      // Every shown row of a filter is not every row of the sheet.
      {"filter",
       {ViewStep::filter(Filter::values(0, {"0a", "1a"}))},
       {0, 1, 0, 0},
       true,
       false,
       false},
      {"every row, past the end", {}, {0, 40, 0, 0}, false, true, false},
      {"every view column with one hidden", {ViewStep::hide(4)}, {0, 0, 0, 3}, false, false, true},
      {"every column past the end", {}, {2, 2, 0, 9}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedDocument d;
    d.setSteps(c.steps);
    d.select(c.selection[0], c.selection[1], c.selection[2], c.selection[3]);
    EXPECT_EQ(d.document->rowOrderLock().has_value(), c.orderLocked);
    EXPECT_EQ(d.document->deleteRowsLock().has_value(), c.rowsLocked);
    EXPECT_EQ(d.document->deleteColumnsLock().has_value(), c.columnsLocked);
    const bool inserted = d.run(d.document->insertRows(RowSide::above, TableEditVia::menu));
    // Inserting rows depends on the order lock alone; selections that lock deleting rows or
    // columns still allow it.
    EXPECT_EQ(inserted, !c.orderLocked);
    if (c.orderLocked) {
      ASSERT_FALSE(d.messages.empty());
      EXPECT_EQ(d.messages.back().text,
                "Remove the sort and filter chips to change the row order.");
    }
  }
}

// Deleting works under a sort, where inserting is refused. View rows 1 and 2 of the descending
// order are file rows 4 and 3, and the rest keep their file order.
TEST(RowColumnEditsTest, DeletingUnderASortDeletesTheShownFileRows) {
  EditedDocument d;
  d.setSteps({ViewStep::sort(0, false)});  // 5a, 4a, ... 0a
  d.select(1, 2, 0, 0);                    // 4a and 3a
  ASSERT_TRUE(d.run(d.document->deleteRows(TableEditVia::contextMenu)));
  std::vector<std::string> left;
  for (int64_t r = 0; r < d.document->rowCount(); ++r) left.push_back(d.document->cell(r, 0));
  EXPECT_EQ(left, (std::vector<std::string>{"0a", "1a", "2a", "5a"}));
  const auto events = d.events("rows_deleted");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties.at("via"), "context_menu");
  EXPECT_EQ(events[0].properties.at("count_bucket"), "1-9");
}

// Steps are tied to columns, so deleting column 1 drops the filter on it and moves the sort from 3
// to 2. All 6 rows show again, and undo brings back both steps and the 3 filtered rows.
TEST(RowColumnEditsTest, AColumnEditCarriesTheStepsToTheirColumns) {
  EditedDocument d;
  d.setSteps({ViewStep::filter(Filter::values(1, {"0b", "1b", "2b"})), ViewStep::sort(3, true)});
  d.select(0, 0, 1, 1);
  ASSERT_TRUE(d.run(d.document->deleteColumns(TableEditVia::menu)));
  EXPECT_EQ(*d.book().steps(), (std::vector<ViewStep>{ViewStep::sort(2, true)}));
  EXPECT_EQ(d.document->view().rowCount, 6);
  ASSERT_TRUE(d.document->undo());
  d.settle();
  EXPECT_EQ(d.book().steps()->size(), 2u);
  EXPECT_EQ(d.document->view().rowCount, 3);
}

TEST(RowColumnEditsTest, RemapViewKeepsWhatSurvives) {
  ViewSnapshot snapshot;
  snapshot.steps = ViewSteps(std::vector<ViewStep>{ViewStep::sort(0, false), ViewStep::hide(1),
                                                   ViewStep::filter(Filter::values(2, {"x"})),
                                                   ViewStep::hide(7)});
  snapshot.aligns = {
      {0, ColumnAlignSetting::right}, {1, ColumnAlignSetting::left}, {5, ColumnAlignSetting::left}};
  snapshot.needsReapply = true;
  // The index in the map is the old column and the value the new one. The sort goes from 0 to 2
  // and the filter from 2 to 0, while the hide of column 1 falls away at -1. Columns 5 and 7 lie
  // past the end of the map and are dropped as well.
  const ViewSnapshot carried = DocumentModel::remapView(snapshot, {2, -1, 0});
  EXPECT_EQ(*carried.steps, (std::vector<ViewStep>{ViewStep::sort(2, false),
                                                   ViewStep::filter(Filter::values(0, {"x"}))}));
  EXPECT_EQ(carried.aligns,
            (std::map<int64_t, ColumnAlignSetting>{{2, ColumnAlignSetting::right}}));
  EXPECT_TRUE(carried.needsReapply);
}

// Gaps count the rows before the block is lifted out, so rows 0 to 1 moved to gap 5 land at 5 - 2
// = 3. Gaps 2 and 4 are the edges of the block itself and 7 is past the last gap, 6. These moves
// answer false and leave selection and undo stack alone.
TEST(RowColumnEditsTest, MovesSelectTheBlockWhereItLands) {
  struct Case {
    std::array<int64_t, 2> rows;
    int64_t to;
    bool moves;
    std::array<int64_t, 2> selected;
  };
  const std::array<Case, 5> cases{{
      {{2, 3}, 0, true, {0, 1}},
      {{0, 1}, 5, true, {3, 4}},
      {{2, 3}, 2, false, {2, 3}},
      {{2, 3}, 4, false, {2, 3}},
      {{2, 3}, 7, false, {2, 3}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    EditedDocument d;
    d.select(c.rows[0], c.rows[1], 0, 4);
    EXPECT_EQ(d.run(d.document->moveRows(c.to, TableEditVia::drag)), c.moves);
    EXPECT_EQ(d.document->undoStack().size(), c.moves ? 1u : 0u);
    EXPECT_EQ(d.document->selection()->rows.lower(), c.selected[0]);
    EXPECT_EQ(d.document->selection()->rows.upper(), c.selected[1]);
  }
}

// View columns 1 to 2 stand for file columns 1 to 3, so the hidden c travels inside the block and
// its hide step goes from 2 to 1. In the second half the new column lands at 4, before the hidden
// e, which moves to 5.
TEST(RowColumnEditsTest, HiddenColumnsMoveWithTheBlockAndInsertsGoBeforeThem) {
  EditedDocument d;
  d.setSteps({ViewStep::hide(2)});  // view: a b d e
  d.select(0, 0, 1, 2);             // b (d): file columns 1..3
  ASSERT_TRUE(d.run(d.document->moveColumns(0, TableEditVia::drag)));
  EXPECT_EQ(d.document->columnNames(), (std::vector<std::string>{"b", "c", "d", "a", "e"}));
  EXPECT_EQ(d.events("columns_moved").at(0).properties.at("count_bucket"), "1-9");
  EXPECT_EQ(*d.book().steps(), (std::vector<ViewStep>{ViewStep::hide(1)}));

  EditedDocument e;
  e.setSteps({ViewStep::hide(4)});  // view: a b c d
  e.select(0, 0, 3, 3);
  ASSERT_TRUE(e.run(e.document->insertColumns(ColumnSide::right, TableEditVia::menu)));
  EXPECT_EQ(e.document->columnHeader(4), "");
  EXPECT_EQ(e.document->columnHeader(5), "e");
  EXPECT_EQ(*e.book().steps(), (std::vector<ViewStep>{ViewStep::hide(5)}));
}

TEST(RowColumnEditsTest, RenamesThatChangeNothingAnswerFalse) {
  EditedDocument d;
  EXPECT_FALSE(d.run(d.document->renameColumn(0, "a", TableEditVia::doubleClick)));
  EXPECT_FALSE(d.run(d.document->renameColumn(5, "x", TableEditVia::doubleClick)));
  EXPECT_FALSE(d.run(d.document->renameColumn(-1, "x", TableEditVia::doubleClick)));
  // An inserted column has an empty header, so renaming it to an empty name changes nothing, while
  // a real name is accepted.
  d.select(0, 0, 0, 0);
  ASSERT_TRUE(d.run(d.document->insertColumns(ColumnSide::left, TableEditVia::menu)));
  EXPECT_FALSE(d.run(d.document->renameColumn(0, "", TableEditVia::doubleClick)));
  ASSERT_TRUE(d.run(d.document->renameColumn(0, "new", TableEditVia::doubleClick)));
  EXPECT_EQ(d.document->columnHeader(0), "new");
  EXPECT_EQ(d.events("column_renamed").at(0).properties,
            (TelemetryProperties{{"via", "double_click"}}));
}

TEST(RowColumnEditsTest, TheViaRawValuesRoundTrip) {
  for (TableEditVia via : {TableEditVia::menu, TableEditVia::contextMenu, TableEditVia::drag,
                           TableEditVia::doubleClick}) {
    EXPECT_EQ(tableEditViaFromRawValue(rawValue(via)), via);
  }
  EXPECT_EQ(rawValue(TableEditVia::contextMenu), "context_menu");
  // A text that belongs to no value has to give an empty result, not some default.
  EXPECT_FALSE(tableEditViaFromRawValue("keyboard"));
}

// The hide step alone does not reorder rows, so the reversed list can't come from applying the
// steps again. Finding it after the undo shows that the list itself was restored, together with
// its needsReapply flag, which the insert had cleared.
TEST(RowColumnEditsTest, UndoingAnInsertBringsBackAStaleRowList) {
  EditedDocument d;
  d.setSteps({ViewStep::hide(2)});
  const RowList stale =
      std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{5, 4, 3, 2, 1, 0});
  d.book().setRows(stale);
  d.book().setNeedsReapply(true);
  d.book().forgetCache();
  d.select(0, 0, 0, 0);
  ASSERT_TRUE(d.run(d.document->insertRows(RowSide::above, TableEditVia::menu)));
  EXPECT_EQ(d.document->rowCount(), 7);
  EXPECT_FALSE(d.book().needsReapply());
  ASSERT_TRUE(d.document->undo());
  d.settle();
  EXPECT_EQ(d.document->rowCount(), 6);
  ASSERT_TRUE(d.book().rows());
  EXPECT_EQ(*d.book().rows(), *stale);
  EXPECT_TRUE(d.book().needsReapply());
}

// Tries two edits in each state and expects both to be refused with the grid and the undo stack as
// they were. A closed document reports nothing, while the saving and loading states report each
// refusal.
TEST(RowColumnEditsTest, RefusedStatesChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(DocumentModel&)> enter;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"closed", [](DocumentModel& m) { testing::DocumentAccess::lifecycle(m).markClosed(); }, {}},
      {"saving",
       [](DocumentModel& m) { testing::DocumentAccess::saveSlot(m).hold(); },
       {"cell_edit_refused"}},
      {"loading",
       [](DocumentModel& m) { m.setPhase(DocumentPhase::loading()); },
       {"cell_edit_refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedDocument d;
    d.select(1, 2, 1, 2);
    c.enter(*d.document);
    // Counting starts after the selection and the change of state, so events from the setup are
    // left out.
    const size_t before = d.services.telemetry->events().size();
    EXPECT_FALSE(d.run(d.document->insertRows(RowSide::below, TableEditVia::menu)));
    EXPECT_FALSE(d.run(d.document->deleteColumns(TableEditVia::menu)));
    std::vector<std::string> names;
    for (size_t i = before; i < d.services.telemetry->events().size(); ++i) {
      names.push_back(d.services.telemetry->events()[i].name);
    }
    std::vector<std::string> expected = c.events;
    // Two edits are tried, so the one event named in the case is expected twice.
    if (!expected.empty()) expected.push_back(expected.front());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(d.document->rowCount(), 6);
    EXPECT_EQ(d.document->columnCount(), 5);
    EXPECT_TRUE(d.document->undoStack().empty());
  }
}

// Each report must add exactly one event, compared by name and properties. A fresh document for
// each case keeps the counts apart.
TEST(InterfaceReportsTest, EachReportTracksOneEvent) {
  using Event = RecordingTelemetry::Event;
  struct Case {
    std::function<void(DocumentModel&)> report;
    Event event;
  };
  const AppError io = AppError::io("disk gone", "ENOSPC");
  const std::vector<Case> cases = {
      {[](DocumentModel& m) { m.noticeAlertShown(NoticeAlert::pasteLeftOut); },
       {"alert_shown", {{"alert", "paste_left_out"}}}},
      {[](DocumentModel& m) { m.noticeAlertDismissed(NoticeAlert::tooManyTabs); },
       {"alert_dismissed", {{"alert", "too_many_tabs"}}}},
      {[](DocumentModel& m) { m.contextMenuShown(ContextMenuArea::typeBadge); },
       {"context_menu_shown", {{"area", "type_badge"}}}},
      {[](DocumentModel& m) { m.contextMenuChosen(ContextMenuItem::useAsHeaderRow); },
       {"context_menu_chosen", {{"item", "use_as_header_row"}}}},
      {[](DocumentModel& m) { m.dropRefused(DropRefusal::notCSV); },
       {"file_drop_refused", {{"reason", "not_csv"}}}},
      {[](DocumentModel& m) { m.columnRenameStarted(TableEditVia::doubleClick); },
       {"column_rename_started", {{"via", "double_click"}}}},
      {[](DocumentModel& m) { m.columnRenameCancelled(TableEditVia::menu); },
       {"column_rename_cancelled", {{"via", "menu"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.name);
    EditedDocument d;
    const size_t before = d.services.telemetry->events().size();
    c.report(*d.document);
    const auto events = d.services.telemetry->events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back(), c.event);
  }

  EditedDocument d;
  d.document->errorAlertShown(io, ErrorContext::saveAs);
  d.document->errorAlertDismissed(io, ErrorContext::paste);
  // An error alert carries the properties of the error itself plus the context it was shown in, so
  // the expected set is built from the same error.
  TelemetryProperties shown = io.telemetryProperties();
  shown.insert_or_assign("context", "save_as");
  TelemetryProperties dismissed = io.telemetryProperties();
  dismissed.insert_or_assign("context", "paste");
  EXPECT_EQ(d.events("error_alert_shown").at(0).properties, shown);
  EXPECT_EQ(d.events("error_alert_shown").at(0).properties.at("code"), "io");
  EXPECT_EQ(d.events("error_alert_dismissed").at(0).properties, dismissed);
}

// Widths below 24 are raised to 24, and so are NaN and infinity, which are no usable widths; 500
// is stored as it is. A column without a stored width changes nothing and sends no event.
TEST(InterfaceReportsTest, ResizingStoresAtLeastTheNarrowestWidth) {
  struct Case {
    int64_t column;
    double width;
    std::optional<double> stored;
  };
  const std::array<Case, 6> cases{{{0, 10, 24},
                                   {0, 500, 500},
                                   {1, std::nan(""), 24},
                                   {1, std::numeric_limits<double>::infinity(), 24},
                                   {-1, 100, std::nullopt},
                                   {3, 100, std::nullopt}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EditedDocument d;
    // The valid columns are set by this list and not by the grid: with three widths, column 3 is
    // out of range although the grid has five columns.
    testing::DocumentAccess::columnLayout(*d.document).replaceWidths({80, 80, 80});
    d.document->resizeColumn(c.column, c.width);
    EXPECT_EQ(d.events("column_resized").size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(d.document->columnWidths()[static_cast<size_t>(c.column)], *c.stored);
    } else {
      EXPECT_EQ(d.document->columnWidths(), (std::vector<double>{80, 80, 80}));
    }
  }
}

// The calls come at 0, 0.4, 0.9 and 2.5 seconds. Pauses of 0.4 and 0.5 keep the gesture going,
// even when wheel changes to scroller, and the event names the way it began. The pause of 1.6 ends
// it, so the last call reports a second one.
TEST(InterfaceReportsTest, OneScrollGestureReportsOnce) {
  EditedDocument d;
  auto& clock = *d.services.scheduler;
  d.document->gridScrolled(ScrollVia::wheel);
  clock.advance(0.4);
  d.document->gridScrolled(ScrollVia::scroller);
  clock.advance(0.5);
  d.document->gridScrolled(ScrollVia::scroller);
  clock.advance(1.6);
  d.document->gridScrolled(ScrollVia::scroller);
  const auto events = d.events("grid_scrolled");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].properties.at("via"), "wheel");
  EXPECT_EQ(events[1].properties.at("via"), "scroller");
  // The pending end holds the document weakly.
  std::weak_ptr<DocumentModel> weak = d.document;
  d.document.reset();
  EXPECT_TRUE(weak.expired());
  // Lets the pending end come due after the document is gone: 2 seconds is more than the 1.6 that
  // ended the first gesture.
  clock.advance(2);
}

}  // namespace
}  // namespace tsr
