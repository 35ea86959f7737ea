/*
 * Checks how a result tab counts its edits since the last save, and when it gives out its draft
 * folder. An edit is applied to a copy of the model's overlay, which is then set back, and a save
 * hands the tab the present overlay to compare with later. A table of short histories states its
 * counts by hand. A seeded random walk then compares the tab after each step with a slow reference
 * that works the count out anew from both overlays.
 */
#include "core/tabs/result_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/drafts/change_summary.h"
#include "support/overlay_fixtures.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

// A tabs model over a people file with one result tab over a grid of
// `rows` by `columns`.
struct OneTab {
  // Declared first and so destroyed last, after the tab and the tabs model that were built on it.
  ManualServices services;
  std::shared_ptr<TabsModel> tabs;
  std::shared_ptr<ResultTab> tab;

  OneTab(int64_t rows, int64_t columns) {
    tabs = TabsModel::make(indexedFile(services));
    tab = TabsAccess::addTab(*tabs, 1, indexedFile(services, gridText(rows, columns), "grid.csv"));
  }
  DocumentModel& model() { return *tab->model(); }
  // Drops the inverse that apply returns. A step that needs to undo its edit has to call apply on
  // an overlay itself, as the undo case below does.
  void edit(const Edit& edit) {
    Overlay overlay = model().overlay();
    overlay.apply(edit, model().table());
    model().setOverlay(std::move(overlay));
  }
  void save() { TabsAccess::setSavedOverlay(*tab, model().overlay()); }
};

Edit cell(int64_t row, int64_t column, std::string text) {
  return Edit::operation(Operation::setCell(row, column, std::move(text)));
}

TEST(ResultTabTest, EditsSinceTheLastSave) {
  struct Case {
    const char* what;
    std::function<void(OneTab&)> steps;
    bool hasEdits;
    int64_t editedCells;
  };
  // The counts are in cells: a changed row weighs as many cells as there are columns, and a
  // changed column as many as there are rows. Two rows inserted into four columns make 2 * 4 = 8.
  const std::vector<Case> cases = {
      {"never saved, never edited", [](OneTab&) {}, false, 0},
      {"one cell edited", [](OneTab& t) { t.edit(cell(0, 1, "x")); }, true, 1},
      {"one row deleted from four columns", [](OneTab& t) { t.edit(Edit::deleteRows({2})); }, true, 4},
      {"one column deleted from six rows", [](OneTab& t) { t.edit(Edit::deleteColumns({1})); }, true, 6},
      {"two rows inserted", [](OneTab& t) { t.edit(Edit::insertRows(1, 2)); }, true, 8},
      {"a row moved and a column inserted", [](OneTab& t) {
         // The inserted column widens the grid to five, so the moved row counts 5. The new column
         // counts its 6 rows, which gives 11.
         t.edit(Edit::moveRows(0, 1, 3, false));
         t.edit(Edit::insertColumns(0, 1));
       }, true, 5 + 6},
      {"saved with one edit, edited back to the saved value", [](OneTab& t) {
         // The comparison is by content and not by the number of edits made: the overlay holds "x"
         // again, as it did at the save.
         t.edit(cell(0, 1, "x"));
         t.save();
         t.edit(cell(0, 1, "y"));
         t.edit(cell(0, 1, "x"));
       }, false, 0},
      {"saved, then one more cell", [](OneTab& t) {
         t.edit(cell(0, 1, "x"));
         t.save();
         t.edit(cell(3, 2, "z"));
       }, true, 1},
      {"saved, then the saved cell changed", [](OneTab& t) {
         t.edit(cell(0, 1, "x"));
         t.save();
         t.edit(cell(0, 1, "y"));
       }, true, 1},
      {"saved, then the saved edit undone", [](OneTab& t) {
         Overlay overlay = t.model().overlay();
         // The inverse is kept from before the save and applied after it. Going back to the file's
         // own value is then a difference from the saved state, so it counts as one cell.
         const Edit undo = overlay.apply(cell(0, 1, "x"), t.model().table());
         t.model().setOverlay(overlay);
         t.save();
         t.edit(undo);
       }, true, 1},
      {"a rename", [](OneTab& t) { t.edit(Edit::renameColumn(2, "Total")); }, true, 1},
      {"a saved rename taken back still counts one", [](OneTab& t) {
         t.edit(Edit::renameColumn(2, "Total"));
         t.save();
         t.edit(Edit::renameColumn(2, "h2"));
       }, true, 1},
      {"saved with a deleted row, then a row inserted", [](OneTab& t) {
         // The deleted row is in both overlays and cancels out. The one added row differs, and
         // over four columns it counts 4.
         t.edit(Edit::deleteRows({0}));
         t.save();
         t.edit(Edit::insertRows(0, 1));
       }, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new grid of six rows and four columns for each case, so no history leaks into the next
    // one.
    OneTab t(6, 4);
    c.steps(t);
    EXPECT_EQ(t.tab->hasEdits(), c.hasEdits);
    EXPECT_EQ(t.tab->editedCells(), c.editedCells);
  }
}

// The six terms over plain maps of what each overlay holds.
struct Plain {
  // Keyed by row and column together, so a cell can be looked up in the other overlay without
  // walking its rows.
  std::map<std::pair<int64_t, int64_t>, std::string> cells;
  std::vector<std::pair<int64_t, std::string>> names;
  std::vector<std::pair<int64_t, CellRow>> titles;
  std::optional<Axis> rowAxis;
  std::optional<Axis> columnAxis;
  ChangeSummary summary;

  explicit Plain(const Overlay& overlay)
      : names(overlay.sortedNames()),
        titles(overlay.sortedTitles()),
        rowAxis(overlay.rowAxis()),
        columnAxis(overlay.columnAxis()),
        summary(tsr::summary(overlay)) {
    for (const auto& [row, cellRow] : overlay.sortedRows()) {
      for (const auto& [column, text] : cellRow) cells[{row, column}] = text;
    }
  }
  // The summary is left out because it is computed from the same overlay as the compared members.
  bool operator==(const Plain& o) const {
    return cells == o.cells && names == o.names && titles == o.titles && rowAxis == o.rowAxis &&
           columnAxis == o.columnAxis;
  }
};

// Works out the count from scratch, sharing no shortcut with the tab. Without a saved overlay an
// empty one takes its place in the sums, but the test for zero then asks the current overlay
// whether it is empty.
int64_t referenceCells(const Overlay& current, const std::optional<Overlay>& saved, const CSVTable& table) {
  const Plain now(current);
  const Plain then(saved ? *saved : Overlay());
  if (saved ? now == then : current.isEmpty()) return 0;
  int64_t sum = 0;
  for (const auto& [at, text] : now.cells) {
    const auto it = then.cells.find(at);
    sum += it == then.cells.end() || it->second != text ? 1 : 0;
  }
  // The loop above sees the cells that are new or changed. This one adds the cells that were saved
  // and have since gone from the overlay.
  for (const auto& [at, text] : then.cells) sum += now.cells.contains(at) ? 0 : 1;
  const std::map<int64_t, std::string> savedNames(then.names.begin(), then.names.end());
  for (const auto& [column, name] : now.names) {
    const auto it = savedNames.find(column);
    sum += it == savedNames.end() || it->second != name ? 1 : 0;
  }
  for (const auto& [row, cells] : now.titles) sum += static_cast<int64_t>(cells.size());
  const ChangeSummary& a = now.summary;
  const ChangeSummary& b = then.summary;
  // Each kind is compared on its own, so one more added row and one fewer deleted row make two
  // changes and do not cancel. The factor is at least 1, so row changes still count when no column
  // is left.
  sum += (std::abs(a.rowsAdded - b.rowsAdded) + std::abs(a.rowsDeleted - b.rowsDeleted) +
          std::abs(a.rowsMoved - b.rowsMoved)) *
         std::max<int64_t>(1, current.columnLimit(table));
  sum += (std::abs(a.columnsAdded - b.columnsAdded) + std::abs(a.columnsDeleted - b.columnsDeleted) +
          std::abs(a.columnsMoved - b.columnsMoved)) *
         std::max<int64_t>(1, current.rowCount(table));
  // Reached only when the overlays differ, so the result must not be 0. A row moved to another
  // place than in the saved overlay can leave all the counts equal, and still has to count as an
  // edit.
  return std::max<int64_t>(1, sum);
}

// One step of a user's work on the tab: a save, an undo, a rename, a cell
// set anywhere in the rows (so that the store's blocks split and stay shared
// with the saved overlay) or a random edit of cells or structure.
void randomStep(OneTab& t, std::vector<Edit>& undo, std::mt19937& random) {
  // Of twenty rolls, 0 saves, 1 to 3 undo, 4 renames, 5 to 11 set a cell and the rest make a
  // random edit. With nothing to undo, rolls 1 to 3 fall through to setting a cell.
  const CSVTable& table = t.model().table();
  Overlay overlay = t.model().overlay();
  // An empty range gives 0 instead of a division by zero, and the edit made from it may then be
  // refused.
  auto pick = [&](int64_t n) { return n > 0 ? static_cast<int64_t>(random() % n) : 0; };
  const uint32_t roll = random() % 20;
  try {
    if (roll == 0) {
      t.save();
    } else if (roll < 4 && !undo.empty()) {
      // Inverses are taken last in, first out, since each fits the state that its own edit left.
      // The inverse of the undo is not kept, so there is no redo.
      overlay.apply(undo.back(), table);
      undo.pop_back();
    } else if (roll == 4) {
      undo.push_back(overlay.apply(Edit::renameColumn(pick(overlay.columnLimit(table)), random() % 2 ? "n" : "h1"),
                                   table));
    } else if (roll < 12) {
      const int64_t row = pick(overlay.rowCount(table));
      // Just two texts are in use, so cells often come back to their saved value and the count has
      // to fall as well as rise.
      undo.push_back(overlay.apply(cell(row, pick(overlay.columnLimit(table)), random() % 3 ? "v" : "w"), table));
    } else if (std::optional<Edit> inverse = randomEdit(overlay, table, random)) {
      undo.push_back(*inverse);
    }
  } catch (const AppError&) {
    // A refused edit (no column left to set) changes nothing.
  }
  t.model().setOverlay(std::move(overlay));
}

TEST(ResultTabTest, EditedCellsAgreeWithTheSixTermsOverRandomEditsSavesAndUndos) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // Many rows, so that the edited rows fill several blocks of the store.
    OneTab t(2000, 5);
    std::mt19937 random(seed);
    // Edited rows enough for several blocks of the store, so that a save
    // leaves blocks shared and later edits copy some of them.
    Overlay filled;
    // Steps of one to three rows leave about half of the 2000 rows edited.
    for (int64_t row = 0; row < 2000; row += 1 + static_cast<int64_t>(random() % 3)) {
      filled.apply(cell(row, row % 5, "f"), t.model().table());
    }
    t.model().setOverlay(filled);
    std::vector<Edit> undo;
    for (int step = 0; step < 150; ++step) {
      randomStep(t, undo, random);
      // Compared after each step, so a failure names the seed and the first step where the counts
      // part.
      const int64_t expected = referenceCells(t.model().overlay(), t.tab->savedOverlay(), t.model().table());
      ASSERT_EQ(t.tab->editedCells(), expected) << "step " << step;
      ASSERT_EQ(t.tab->hasEdits(), expected > 0) << "step " << step;
    }
  }
}

TEST(ResultTabTest, TheDraftFolderWaitsForTheBaseCopy) {
  OneTab t(3, 2);
  const Draft draft{DraftInfo{}, t.services.folder / "Drafts" / "tab"};
  // Two things are needed before the folder is given out: a current draft of the document and a
  // written base copy. Here the first is there without the second, and at the end it is the other
  // way round.
  DocumentAccess::documentDraft(t.model()).setCurrent(draft);
  EXPECT_EQ(t.tab->draftFolder(), std::nullopt);
  TabsAccess::setBaseWritten(*t.tab, true);
  EXPECT_EQ(t.tab->draftFolder(), draft.folder);
  DocumentAccess::documentDraft(t.model()).setCurrent(std::nullopt);
  EXPECT_EQ(t.tab->draftFolder(), std::nullopt);
}

}  // namespace
}  // namespace tsr::testing
