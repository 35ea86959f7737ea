/*
 * Checks that what a document holds about its view stays with the right columns and rows while the
 * table is edited. Column edits must carry widths, computed data and generations along with their
 * column; row edits must drop the row list and whatever was computed by row position; a cell edit
 * touches one column and may mark the view stale. Tests put known values into the ViewBook or the
 * column layout, make an edit and compare. The random test mirrors accepted edits in a ColumnModel
 * of its own. Queued work has to be settled before its results are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/document/remap_keys.h"
#include "core/view/view_store.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ViewDocument;

// Column 0 holds 3, 1, 2, 0, so an ascending sort gives rows 3, 1, 2, 0. Column 1 alternates x and
// y, so a filter on x keeps rows 0 and 2.
constexpr std::string_view kGrid =
    "a,b,c,d,e,f\n"
    "3,x,0c,0d,0e,0f\n"
    "1,y,1c,1d,1e,1f\n"
    "2,x,2c,2d,2e,2f\n"
    "0,y,3c,3d,3e,3f\n";

// Text alone: no selection summary computes a column's data behind the
// test's back.
constexpr std::string_view kTextGrid =
    "a,b,c,d,e,f\n"
    "0a,0b,0c,0d,0e,0f\n"
    "1a,1b,1c,1d,1e,1f\n";

// A document over a grid whose edits reach a draft.
struct EditedDocument : ViewDocument {
  explicit EditedDocument(std::shared_ptr<ViewStore> views = nullptr, std::string_view text = kGrid)
      : ViewDocument(text, std::move(views)) {
    services.folder.write("people.csv", std::string(text));
  }
  // Drains the queues before looking at the task, and returns false for an unfinished one instead
  // of reading a result that is not there. After a false return the caller must leave its own
  // model unchanged.
  bool run(Task<bool> task) {
    settle();
    EXPECT_TRUE(task.isReady());
    return task.isReady() && task.result();
  }
  void selectColumns(int64_t lower, int64_t upper) {
    document->select(GridSelection(ClosedRange::single(0), *ClosedRange::of(lower, upper)));
  }
  void setSteps(std::vector<ViewStep> steps) {
    auto job = document->install(withSteps(std::move(steps)), std::nullopt, false);
    settle();
  }
};

// What the book computed for one column, told apart by identity.
struct Marks {
  std::shared_ptr<const ColumnData> data;
  std::shared_ptr<const SortedColumn> sorted;
  int64_t generation = 0;
};

// The columns in order by an id that follows each column, and per id what
// the book should hold for it and its width.
struct ColumnModel {
  // The index is a column's present position and the value its id, so a move reorders this list
  // and leaves the maps below alone.
  std::vector<int> ids;
  std::map<int, Marks> marks;  // ids whose computed data is still held
  // Entries outlive a deleted column, because undo brings a file column back at its old width.
  std::map<int, double> widths;
  std::set<int> inserted;
  int next = 0;
};

// Plants distinct values in the columns: ids 0, 1, 2 get widths 61, 68, 75 and generations 100,
// 101, 102. Entries swapped between two columns therefore show up.
void markColumns(EditedDocument& v, ColumnModel& model) {
  ViewBook& book = v.book();
  std::vector<double> widths;
  for (int64_t c = 0; c < v.document->columnCount(); ++c) {
    const int id = model.next++;
    auto data = std::make_shared<ColumnData>();
    data->info = ColumnTypeInfo(ColumnType::text, std::nullopt, false);
    data->inferred = data->info;
    Marks marks{data, std::make_shared<const SortedColumn>(), 100 + id};
    book.setData(c, marks.data);
    book.setSorted(c, marks.sorted);
    book.setInferred(c, data->info);
    book.setGeneration(c, marks.generation);
    model.ids.push_back(id);
    model.marks[id] = marks;
    model.widths[id] = 61 + 7 * id;
    widths.push_back(model.widths[id]);
  }
  DocumentAccess::columnLayout(*v.document).replaceWidths(std::move(widths));
}

// A failed assertion here leaves this helper and not the test, so a caller that goes on must check
// HasFatalFailure. The sizes come first because the loop indexes by position.
void expectFollows(EditedDocument& v, const ColumnModel& model) {
  DocumentModel& d = *v.document;
  const ViewBook& book = v.book();
  ASSERT_EQ(d.columnCount(), static_cast<int64_t>(model.ids.size()));
  ASSERT_EQ(d.columnWidths().size(), model.ids.size());
  ASSERT_EQ(d.columnAlignments().size(), model.ids.size());
  size_t held = 0;
  for (size_t i = 0; i < model.ids.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    const int id = model.ids[i];
    const auto c = static_cast<int64_t>(i);
    EXPECT_EQ(d.columnWidths()[i], model.widths.at(id));
    const auto marks = model.marks.find(id);
    // An inserted or restored column has nothing computed yet. A leftover entry would mean that it
    // took over the data of a neighbour or of a deleted column.
    if (marks == model.marks.end()) {
      EXPECT_FALSE(book.data().count(c));
      EXPECT_FALSE(book.sorted().count(c));
      EXPECT_FALSE(book.inferred().count(c));
      EXPECT_FALSE(book.generations().count(c));
      continue;
    }
    ++held;
    ASSERT_TRUE(book.data().count(c) && book.sorted().count(c) && book.generations().count(c));
    EXPECT_EQ(book.data().at(c), marks->second.data);
    EXPECT_EQ(book.sorted().at(c), marks->second.sorted);
    EXPECT_EQ(book.generations().at(c), marks->second.generation);
    EXPECT_TRUE(book.inferred().count(c));
  }
  // Nothing for a position that no column has.
  EXPECT_EQ(book.data().size(), held);
  EXPECT_EQ(book.sorted().size(), held);
  EXPECT_EQ(book.inferred().size(), held);
  EXPECT_EQ(book.generations().size(), held);
}

// Moves count elements, starting at from, to the gap before index to. That index is counted before
// anything is removed and must not lie inside the block.
template <typename T>
void moveBlock(std::vector<T>& list, int64_t from, int64_t count, int64_t to) {
  std::vector<T> block(list.begin() + from, list.begin() + from + count);
  list.erase(list.begin() + from, list.begin() + from + count);
  // Beyond the block, the gap has slid left by the removed elements. Moving 1 and 2 of 0 1 2 3 4 5
  // to gap 5 leaves 0 3 4 5, inserts at 5 - 2 = 3 and gives 0 3 4 1 2 5.
  const int64_t at = to < from ? to : to - count;
  list.insert(list.begin() + at, block.begin(), block.end());
}

TEST(ViewUpkeepTest, RandomColumnEditsAndUndosKeepEveryMapWithItsColumn) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The standard fixes this engine's sequence, and the draws are reduced with % instead of a
    // library distribution, so a failing seed and step can be replayed on another platform.
    std::mt19937_64 random(seed);
    EditedDocument v(nullptr, kTextGrid);
    DocumentModel& d = *v.document;
    ColumnModel model;
    markColumns(v, model);
    std::vector<std::vector<int>> history;  // the ids before each edit, for undo

    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const auto n = static_cast<int64_t>(model.ids.size());
      // The count n stays at least 1, as this % needs, because the delete case skips a selection
      // that covers all columns.
      const int64_t lower = static_cast<int64_t>(random() % static_cast<uint64_t>(n));
      const int64_t upper = std::min<int64_t>(n - 1, lower + static_cast<int64_t>(random() % 2));
      const int64_t generationBefore = v.book().tableGeneration();
      std::vector<int> before = model.ids;
      bool edited = false;
      const uint64_t op = random() % 5;
      switch (op) {
        case 0: {  // insert
          const bool right = random() % 2;
          v.selectColumns(lower, upper);
          if (!v.run(d.insertColumns(right ? ColumnSide::right : ColumnSide::left,
                                     TableEditVia::menu))) {
            break;
          }
          // As many columns come in as were selected. With 1 to 2 selected, the new ones land at 3
          // and 4 on the right, or at 1 and 2 on the left.
          const int64_t at = right ? upper + 1 : lower;
          for (int64_t k = 0; k < upper - lower + 1; ++k) {
            const int id = model.next++;
            model.ids.insert(model.ids.begin() + at + k, id);
            model.inserted.insert(id);
            model.widths[id] = titleWidth(d.columnName(at + k), v.services.metrics);
          }
          edited = true;
          break;
        }
        case 1: {  // delete
          if (upper - lower + 1 >= n) break;
          v.selectColumns(lower, upper);
          if (!v.run(d.deleteColumns(TableEditVia::menu))) break;
          // Marks go first, while positions still lead to the ids.
          for (int64_t k = lower; k <= upper; ++k) model.marks.erase(model.ids[static_cast<size_t>(k)]);
          model.ids.erase(model.ids.begin() + lower, model.ids.begin() + upper + 1);
          edited = true;
          break;
        }
        case 2: {  // move
          std::vector<int64_t> targets;
          for (int64_t to = 0; to <= n; ++to) {
            // Gaps lower to upper + 1 would leave the block where it is. For n = 6 and columns 1
            // to 2 the choices are 0, 4, 5 and 6; with all columns selected there are none.
            if (to < lower || to > upper + 1) targets.push_back(to);
          }
          if (targets.empty()) break;
          const int64_t to = targets[random() % targets.size()];
          v.selectColumns(lower, upper);
          if (!v.run(d.moveColumns(to, TableEditVia::drag))) break;
          moveBlock(model.ids, lower, upper - lower + 1, to);
          edited = true;
          break;
        }
        case 3: {  // rename
          if (!v.run(d.renameColumn(lower, "renamed " + std::to_string(step), TableEditVia::menu))) {
            break;
          }
          // The ids are unchanged, but a rename can be undone too, so history needs an entry for
          // it or later undos would be paired with the wrong ids.
          edited = true;
          break;
        }
        default: {  // undo
          if (history.empty()) break;
          ASSERT_TRUE(d.undo());
          v.settle();
          const std::set<int> present(model.ids.begin(), model.ids.end());
          model.ids = history.back();
          history.pop_back();
          for (size_t i = 0; i < model.ids.size(); ++i) {
            const int id = model.ids[i];
            if (present.count(id)) continue;
            // Restored: its data was dropped; an inserted column's width
            // comes from its title again, a file column's was kept.
            model.marks.erase(id);
            if (model.inserted.count(id)) {
              model.widths[id] = titleWidth(d.columnName(static_cast<int64_t>(i)), v.services.metrics);
            }
          }
          EXPECT_GT(v.book().tableGeneration(), generationBefore);
          expectFollows(v, model);
          // Skips the push below, since an undo uses up a history entry and adds none.
          continue;
        }
      }
      if (edited) {
        history.push_back(std::move(before));
        EXPECT_GT(v.book().tableGeneration(), generationBefore);
      }
      expectFollows(v, model);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(ViewUpkeepTest, RenamingKeepsMapsAndWidthsAndRecomputesAlignments) {
  EditedDocument v;
  DocumentModel& d = *v.document;
  ColumnModel model;
  markColumns(v, model);
  const std::vector<ColumnAlignment>& alignments = d.columnAlignments();
  // Starts from a value the rename must replace; otherwise leading alignments could simply be left
  // over from before.
  DocumentAccess::columnLayout(d).realignAll(6, [](int64_t) { return ColumnAlignment::trailing; });
  ASSERT_TRUE(v.run(d.renameColumn(1, "a much longer name than before", TableEditVia::menu)));
  expectFollows(v, model);
  EXPECT_EQ(alignments, std::vector<ColumnAlignment>(6, ColumnAlignment::leading));  // text columns
}

RestoredRun restoredRow() {
  RestoredRun run;
  run.at = 1;
  run.source = 1;
  run.count = 1;
  return run;
}

// The edit goes straight to adjustView and the table itself is untouched, so this covers the
// book's reaction alone. Inserting and moving keep all existing values, so the inferred types
// hold; deleting or restoring changes the set of values, so they are dropped.
TEST(ViewUpkeepTest, RowEditsDropTheRowListAndWhatWasComputedForRows) {
  struct Case {
    const char* name;
    Edit edit;
    bool dropsInferred;
  };
  const std::array<Case, 4> cases{{
      {"insert", Edit::insertRows(1, 2), false},
      {"delete", Edit::deleteRows(IndexSet{1}), true},
      {"restore", Edit::restoreRows({restoredRow()}), true},
      {"move", Edit::moveRows(0, 1, 3, false), false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedDocument v;
    v.setSteps({ViewStep::sort(0, true)});
    ASSERT_NE(v.book().rows(), nullptr);
    ASSERT_TRUE(v.book().data().count(0) && v.book().sorted().count(0) && v.book().inferred().count(0));
    const ViewBook before = v.book();
    const std::vector<double> widths = v.document->columnWidths();
    (void)v.document->view();
    v.document->adjustView(c.edit, v.document->overlay());
    EXPECT_EQ(v.book().rows(), nullptr);
    // Outdates a job still running, whose rows would be numbered for the table before the edit.
    EXPECT_EQ(v.book().jobSerial(), before.jobSerial() + 1);
    EXPECT_EQ(v.book().tableGeneration(), before.tableGeneration() + 1);
    EXPECT_TRUE(v.book().data().empty());
    EXPECT_TRUE(v.book().sorted().empty());
    EXPECT_EQ(v.book().inferred().empty(), c.dropsInferred);
    EXPECT_FALSE(v.book().detectedKinds().has_value());
    // The view() call above fills this cache, so that there is something to drop.
    EXPECT_FALSE(v.book().cache().has_value());
    EXPECT_EQ(v.document->columnWidths(), widths);
  }
}

TEST(ViewUpkeepTest, ARunningJobInstallsNoRowsAfterARowEdit) {
  EditedDocument v;
  auto job = v.document->install(v.withSteps({ViewStep::sort(0, true)}), std::nullopt, false);
  ASSERT_TRUE(job.has_value());
  v.runMain();  // the job is out on the pool
  // The edit arrives while the job is out, so the row list it finishes with must be turned away
  // when settle delivers it.
  v.document->adjustView(Edit::insertRows(0, 1), v.document->overlay());
  v.settle();
  EXPECT_EQ(v.book().rows(), nullptr);
}

TEST(ViewUpkeepTest, CellEditsMarkTheViewStaleOnlyInColumnsItUses) {
  struct Case {
    const char* name;
    int64_t viewColumn;  // of the edited cell; column 2 is hidden
    bool stale;
  };
  const std::array<Case, 3> cases{{
      {"the filter's column", 1, true},
      {"the sort's column", 0, true},
      {"an unused column", 2, false},  // file column 3
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedDocument v;
    v.setSteps({ViewStep::filter(Filter::condition(1, Comparison::equal, "x")),
                ViewStep::sort(0, true), ViewStep::hide(2)});
    std::vector<Task<std::shared_ptr<const ColumnData>>> loads;
    for (int64_t column = 0; column < 6; ++column) loads.push_back(v.document->columnData(column));
    v.settle();
    const RowList rows = v.book().rows();
    ASSERT_NE(rows, nullptr);
    const int64_t fileColumn = v.document->view().fileColumn(c.viewColumn);
    const int64_t generation = v.book().generation(fileColumn);
    // The view lists file rows 2 and 0 in that order, so row 0 here is file row 2. In the first
    // case its column 1 no longer says x, yet the row stays listed; the stale flag tells that the
    // steps need applying again.
    ASSERT_TRUE(v.document->commitEdit(0, c.viewColumn, "edited"));
    EXPECT_EQ(v.book().needsReapply(), c.stale);
    EXPECT_EQ(v.book().rows(), rows);  // the grid keeps its order
    EXPECT_FALSE(v.book().data().count(fileColumn));
    EXPECT_FALSE(v.book().inferred().count(fileColumn));
    EXPECT_EQ(v.book().generation(fileColumn), generation + 1);
    EXPECT_EQ(v.book().data().size(), 5u);  // the other columns keep theirs
    // Whatever read the view since built it afresh.
    EXPECT_EQ(v.document->view(), v.document->makeViewState());
    EXPECT_EQ(v.document->view().needsReapply, c.stale);
    EXPECT_EQ(v.document->viewCell(0, c.viewColumn), "edited");
  }
}

// A cell written one row past the end, as a paste onto a grown sheet does.
bool appendRow(DocumentModel& d, int64_t column) {
  const int64_t rows = d.rowCount();
  const DocumentModel::Applied applied =
      d.apply(Edit::operation(Operation::setCell(rows, column, "new")),
              d.table().grown(rows + 1, d.table().columnCount()));
  return applied.kind == DocumentModel::Applied::Case::journaled;
}

TEST(ViewUpkeepTest, RowsAppendedGoAtTheEndOfTheRowList) {
  struct Case {
    const char* name;
    std::vector<ViewStep> steps;
    bool stale;
  };
  const std::array<Case, 2> cases{{
      {"under a sort", {ViewStep::sort(0, false)}, false},
      {"under a filter", {ViewStep::filter(Filter::condition(1, Comparison::equal, "x"))}, true},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedDocument v;
    v.setSteps(c.steps);
    ASSERT_NE(v.book().rows(), nullptr);
    // The numbers are copied, because an append in place would also alter an expectation that
    // shared the list.
    std::vector<uint32_t> expected = *v.book().rows();
    // A raw pointer, since another RowList would count as a holder and force the copy tested
    // further down.
    const std::vector<uint32_t>* list = v.book().rows().get();
    (void)v.document->view();  // a cached state shares the list too
    const int64_t generation = v.book().tableGeneration();

    ASSERT_TRUE(appendRow(*v.document, 5));  // a column no step uses
    // The file has rows 0 to 3, so the new one is 4. Under the filter, {0, 2} becomes {0, 2, 4}
    // although the new row has no x in column 1, hence the stale flag.
    expected.push_back(4);
    ASSERT_NE(v.book().rows(), nullptr);
    EXPECT_EQ(*v.book().rows(), expected);
    // The cached view state shared this list, so it has to be let go before the row is added, or
    // the append would have to copy.
    EXPECT_EQ(v.book().rows().get(), list);  // in place: the book alone held it
    EXPECT_EQ(v.book().needsReapply(), c.stale);
    EXPECT_GT(v.book().tableGeneration(), generation);
    EXPECT_TRUE(v.book().data().empty() && v.book().sorted().empty() && v.book().inferred().empty());
    EXPECT_EQ(v.document->columnWidths().size(), 6u);

    // A list someone else holds is copied, and theirs stays as it was.
    const RowList held = v.book().rows();
    ASSERT_TRUE(appendRow(*v.document, 5));
    expected.push_back(5);
    EXPECT_EQ(*v.book().rows(), expected);
    EXPECT_EQ(held->size(), expected.size() - 1);
    EXPECT_EQ(v.document->viewCell(static_cast<int64_t>(expected.size()) - 1, 5), "new");
  }
}

TEST(ViewUpkeepTest, DiscardingADraftCarriesTheViewBackToBaseColumns) {
  // Declared first so that it is destroyed last, after the store and the document that use it.
  const testing::TemporaryFolder folder;
  auto views = std::make_shared<ViewStore>(folder / "Views");
  EditedDocument v(views);
  DocumentModel& d = *v.document;
  GridColumnLayout& layout = DocumentAccess::columnLayout(d);
  layout.replaceWidths({61, 62, 63, 64, 65, 66});
  v.selectColumns(1, 1);
  ASSERT_TRUE(v.run(d.insertColumns(ColumnSide::left, TableEditVia::menu)));  // new column 1
  v.selectColumns(4, 4);
  // The insert has shifted d from 3 to 4. What remains is a, new, b, c, e, f.
  ASSERT_TRUE(v.run(d.deleteColumns(TableEditVia::menu)));  // file column d, width 64
  ASSERT_EQ(d.columnCount(), 6);
  ASSERT_TRUE(layout.resize(1, 99));
  const Task<void> sorted = d.apply(ViewStep::sort(1, true), ViewSource::header);
  const Task<void> filtered =
      d.apply(ViewStep::filter(Filter::condition(2, Comparison::equal, "x")), ViewSource::header);
  const Task<void> hidden = d.apply(ViewStep::hide(3), ViewSource::header);
  v.settle();
  v.book().replaceTypeSettings({{1, ColumnTypeSetting::number}, {3, ColumnTypeSetting::text}});
  v.book().replaceKindPicks({{2, NumberKind::count}});
  // Clears a save that the steps above may have scheduled, so the task found after the discard is
  // the discard's own.
  DocumentAccess::savedView(*v.document).cancelSave();

  // Column 1 maps to nothing, 2 to base column 1 and 3 to base column 2. The filter and the count
  // pick therefore move to 1, the hide step and the text setting to 2, and the number setting on 1
  // is lost.
  d.discardDraft();
  // The sort on the inserted column is gone; the others point at base columns.
  EXPECT_EQ(*v.book().steps(),
            (std::vector<ViewStep>{ViewStep::filter(Filter::condition(1, Comparison::equal, "x")),
                                   ViewStep::hide(2)}));
  EXPECT_EQ(v.book().typeSettings(),
            (std::map<int64_t, ColumnTypeSetting>{{2, ColumnTypeSetting::text}}));
  EXPECT_EQ(v.book().kindPicks(), (std::map<int64_t, NumberKind>{{1, NumberKind::count}}));
  // The deleted column's 64 returns from the kept widths, and the 99 given to the inserted column
  // goes with that column.
  EXPECT_EQ(d.columnWidths(), (std::vector<double>{61, 62, 63, 64, 65, 66}));
  EXPECT_TRUE(v.book().keptWidths().empty());
  EXPECT_EQ(d.columnAlignments().size(), 6u);
  EXPECT_NE(v.savedView().saveTask(), nullptr);
  EXPECT_TRUE(v.book().data().empty());
  v.settle();
  EXPECT_EQ(v.shownRows(), v.engineRows());  // the filter ran again on the file's table
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{0, 2}));
}

TEST(ViewUpkeepTest, AResetRerunsTheJobOrDropsTheRowList) {
  struct Case {
    const char* name;
    std::vector<ViewStep> steps;
    bool indexed;
    bool job;
  };
  const std::array<Case, 3> cases{{
      {"a sort, indexed", {ViewStep::sort(0, true)}, true, true},
      {"hide steps only", {ViewStep::hide(1)}, true, false},
      {"a sort while reading", {ViewStep::sort(0, true)}, false, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedDocument v;
    v.book().setSteps(c.steps);
    // Differs from the sorted order, 3, 1, 2, 0, so the final check can tell a rerun from a list
    // left alone.
    v.book().setRows(std::make_shared<std::vector<uint32_t>>(std::vector<uint32_t>{3, 2, 1, 0}));
    v.book().setNeedsReapply(true);
    v.book().setData(0, std::make_shared<const ColumnData>());
    if (!c.indexed) v.document->setPhase(DocumentPhase::loading());
    const ViewBook before = v.book();
    v.document->resetViewData();
    EXPECT_FALSE(v.book().needsReapply());
    EXPECT_TRUE(v.book().data().empty());
    EXPECT_EQ(v.book().tableGeneration(), before.tableGeneration() + 1);
    EXPECT_EQ(v.book().jobSerial(), before.jobSerial() + 1);
    EXPECT_EQ(v.book().rows() != nullptr, c.job);  // kept while the job runs
    v.settle();
    if (c.job) {
      EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{3, 1, 2, 0}));
    }
  }
}

TEST(ViewUpkeepTest, KeysOutsideTheMapAreDropped) {
  const std::map<int64_t, int> entries{{-1, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}};
  // The map's index is the old key and its value the new one: 0 becomes 2, 1 is sent to -1 and
  // dropped, and 2 becomes 0. Keys -1 and 3 have no slot in the map and go too.
  EXPECT_EQ(remapKeys(entries, {2, -1, 0}), (std::map<int64_t, int>{{2, 2}, {0, 4}}));
  EXPECT_TRUE(remapKeys(entries, {}).empty());

  // A map that sends a column past the columns writes no slot there.
  EditedDocument v;
  DocumentAccess::columnLayout(*v.document).replaceWidths({61, 62, 63, 64, 65, 66});
  // Width 61 moves from 0 to 1, and 64 from 3 to 0. Target 9 lies past the six columns, so 62 is
  // not written anywhere. The negative target marks column 2 as gone, and its 63 is kept under its
  // old index. The seventh entry has no width to carry.
  v.document->remapColumnLayout({1, 9, -5, 0, 3, 2, 4}, v.document->overlay());
  EXPECT_EQ(v.document->columnWidths().size(), 6u);
  EXPECT_EQ(v.document->columnWidths()[1], 61);
  EXPECT_EQ(v.document->columnWidths()[0], 64);
  EXPECT_EQ(v.book().keptWidths(), (std::map<int64_t, double>{{2, 63}}));
}

}  // namespace
}  // namespace tsr
