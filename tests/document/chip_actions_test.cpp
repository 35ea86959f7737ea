// Chips, the sort icon and the filter editor, one table per behaviour, and
// the undo property over all of them and the header-row choice: random
// actions with undo and redo between them, against a model of the steps and
// the layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ViewDocument;

// Columns count from zero: name 0, amount 1, city 2, when 3. So sortBy(1) orders Bob, Cy, Ann, Dee
// (10, 20, 30, 50), and keepEqual(2, "Oslo") keeps Ann and Cy. The tables below name these values,
// so a change here must be carried into them.
constexpr std::string_view kPeople =
    "name,amount,city,when\n"
    "Ann,30,Oslo,2024-01-05\n"
    "Bob,10,Rome,2023-03-01\n"
    "Cy,20,Oslo,2025-07-09\n"
    "Dee,50,Lima,2022-11-30\n";

ViewStep sortBy(int64_t column, bool ascending = true) { return ViewStep::sort(column, ascending); }
Filter equalTo(int64_t column, std::string value) {
  return Filter::condition(column, Comparison::equal, std::move(value));
}
ViewStep keepEqual(int64_t column, std::string value) {
  return ViewStep::filter(equalTo(column, std::move(value)));
}

// A view document whose events are counted from a mark on.
struct Chips : ViewDocument {
  // Index of the first event that since() returns. It starts at 0, so before markEvents() is
  // called since() returns the whole recording, set-up included.
  size_t mark = 0;

  explicit Chips(std::string_view text) : ViewDocument(text) {}

  void markEvents() { mark = services.telemetry->events().size(); }
  std::vector<RecordingTelemetry::Event> since() const {
    // Both iterators below must come from one vector, so the events are held in a local first. The
    // mark was the size of the same recording, so it stays in range as long as events are only
    // added.
    const std::vector<RecordingTelemetry::Event> all = services.telemetry->events();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
  }
  std::vector<RecordingTelemetry::Event> named(std::string_view name) const {
    std::vector<RecordingTelemetry::Event> found;
    // The range-for keeps the vector returned by since() alive for the whole loop, so the
    // references into it stay valid.
    for (auto& event : since()) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
};

// Runs an operation to its end.
template <typename T>
T finish(ViewDocument& v, Task<T> task) {
  v.settle();
  EXPECT_TRUE(task.isReady());
  // A Task<void> has no result to return, and the branch must be dropped at compile time for the
  // template to build with T = void.
  if constexpr (!std::is_void_v<T>) return task.result();
}

// Brings the document to a known view with an empty undo stack, no messages and a fresh event
// mark, so a test counts only what its own actions cause.
void start(Chips& v, std::vector<ViewStep> steps) {
  v.document->install(v.withSteps(std::move(steps)), std::nullopt, false);
  // The view job must end before the three resets below. If it ended after them, what it sends
  // would be counted as the test's own.
  v.settle();
  DocumentAccess::history(*v.document).clear(UndoHistory::Direction::undo);
  v.markEvents();
  v.messages.clear();
}

std::string property(const RecordingTelemetry::Event& event, const std::string& name) {
  return event.properties.at(name).stringValue();
}

TEST(ChipActionsTest, RemovingAChipRemovesItsStep) {
  // Chips show filters, then sorts, then hides, whatever the step order.
  const std::vector<ViewStep> steps{ViewStep::hide(2), sortBy(0), keepEqual(1, "10")};
  struct Case {
    int64_t chip;
    std::vector<ViewStep> after;  // equal to steps: nothing happened
    // Expected both as the op of chip_removed and as the name of the undo step. Null marks a chip
    // number outside 0 to 2, where neither may appear.
    const char* op;
  };
  const std::vector<Case> cases{
      {0, {ViewStep::hide(2), sortBy(0)}, "filter"},
      {1, {ViewStep::hide(2), keepEqual(1, "10")}, "sort"},
      {2, {sortBy(0), keepEqual(1, "10")}, "hide"},
      {3, steps, nullptr},
      {-1, steps, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Chips v(kPeople);
    start(v, steps);
    finish(v, v.document->removeChip(c.chip));
    EXPECT_EQ(*v.book().steps(), c.after);
    const auto removed = v.named("chip_removed");
    if (!c.op) {
      EXPECT_TRUE(removed.empty());
      EXPECT_TRUE(v.document->undoStack().empty());
      continue;
    }
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(property(removed[0], "op"), c.op);
    ASSERT_EQ(v.document->undoStack().size(), 1u);
    EXPECT_EQ(v.document->undoStack()[0].name(), c.op);
    // The step list alone would not show rows left over from the old view, so the rows are
    // compared too, here and again after the undo.
    EXPECT_EQ(v.shownRows(), v.engineRows());
    EXPECT_TRUE(v.named("op_applied").empty());  // no report of its own
    EXPECT_TRUE(v.document->undo());
    v.settle();
    // Whole lists are compared, so undo must put the step back at its old index. The hide step of
    // chip 2, for example, has to return to index 0 and not to the end.
    EXPECT_EQ(*v.book().steps(), steps);
    EXPECT_EQ(v.shownRows(), v.engineRows());
  }
}

TEST(ChipActionsTest, ClickingAChip) {
  // Again the reverse of chip order: chip 0 is the filter, chip 1 the sort, chip 2 the hide. The
  // city column is both hidden and filtered, so showing it later must leave its filter in place.
  const std::vector<ViewStep> steps{ViewStep::hide(2), sortBy(1), keepEqual(2, "Oslo")};
  Chips v(kPeople);
  start(v, steps);

  // The filter chip: the editor opens on its filter; nothing changes.
  ChipAction clicked = finish(v, v.document->chipClicked(0));
  EXPECT_EQ(clicked, ChipAction{ChipAction::EditFilter{equalTo(2, "Oslo")}});
  EXPECT_EQ(*v.book().steps(), steps);
  EXPECT_TRUE(v.document->undoStack().empty());

  // The sort chip flips in place, twice back to where it was, each click an
  // undo step ending in the sort text and op_applied.
  for (const bool ascending : {false, true}) {
    v.messages.clear();
    clicked = finish(v, v.document->chipClicked(1));
    EXPECT_EQ(clicked, ChipAction{ChipAction::Flipped{}});
    EXPECT_EQ((*v.book().steps())[1], sortBy(1, ascending));
    EXPECT_EQ(v.shownRows(), v.engineRows());
    ASSERT_EQ(v.messages.size(), 1u);
    EXPECT_EQ(v.messages[0].text,
              std::string("Sorted by amount, ") + (ascending ? "smallest first" : "largest first"));
  }
  const auto applied = v.named("op_applied");
  // Only the two flips count here. The click on the filter chip came after the mark too, and must
  // not have reported an applied step.
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(property(applied[1], "source"), "chip");
  EXPECT_EQ(v.document->undoStack().size(), 2u);

  // The hide chip shows its column, with no status text.
  v.messages.clear();
  clicked = finish(v, v.document->chipClicked(2));
  EXPECT_EQ(clicked, ChipAction{ChipAction::Shown{}});
  EXPECT_EQ(*v.book().steps(), (std::vector<ViewStep>{sortBy(1), keepEqual(2, "Oslo")}));
  // With the last hide step gone the view holds no column list at all, rather than a list that
  // names each column.
  EXPECT_FALSE(v.document->view().columns);
  EXPECT_TRUE(v.messages.empty());
  EXPECT_EQ(v.document->undoStack().back().name(), "hide");

  const auto edited = v.named("chip_edited");
  // One for opening the filter editor, two for the flips and one for the hide chip. Opening the
  // editor counts as an edit although the steps did not change.
  ASSERT_EQ(edited.size(), 4u);
  EXPECT_EQ(property(edited[0], "op"), "filter");
  EXPECT_EQ(property(edited[3], "op"), "hide");

  // Two chips are left by now, so 5 is past the end. The answer is None and the count of
  // chip_edited stays at 4.
  EXPECT_EQ(finish(v, v.document->chipClicked(5)), ChipAction{ChipAction::None{}});
  EXPECT_EQ(v.named("chip_edited").size(), 4u);
}

TEST(ChipActionsTest, ReapplyRunsTheStaleViewAgainAndUndoBringsTheStaleOrderBack) {
  Chips v(kPeople);
  start(v, {sortBy(1)});
  // A cell edit in the sorted column leaves the order as it was, stale.
  v.editCell(1, 1, "99");
  v.book().setNeedsReapply(true);
  const std::vector<uint32_t> stale = v.shownRows();
  // If the stale and the fresh order were the same, the checks below would pass without showing
  // that reapply or undo did anything.
  ASSERT_NE(stale, v.engineRows());

  finish(v, v.document->reapply());
  EXPECT_FALSE(v.book().needsReapply());
  EXPECT_EQ(v.shownRows(), v.engineRows());
  EXPECT_EQ(v.named("view_reapplied").size(), 1u);
  ASSERT_EQ(v.document->undoStack().size(), 1u);
  const auto& change = std::get<ViewChange>(v.document->undoStack()[0].entry);
  EXPECT_EQ(change.op, "reapply");
  // The undo step has to carry the row list itself. Running the sort again on undo would give the
  // fresh order, not the stale one that was on show.
  ASSERT_TRUE(change.state.rows);
  EXPECT_EQ(*change.state.rows, stale);

  EXPECT_TRUE(v.document->undo());
  v.settle();
  // Undo brings back the flag along with the rows. Without it the stale order would be shown as if
  // it were up to date.
  EXPECT_TRUE(v.book().needsReapply());
  EXPECT_EQ(v.shownRows(), stale);
}

TEST(ChipActionsTest, ReapplyWithOnlyHideStepsRecordsButRunsNoJob) {
  Chips v(kPeople);
  start(v, {ViewStep::hide(0)});
  const Task<void> reapplied = v.document->reapply();
  // Checked before and after settling, so that neither a job started at once nor one started later
  // goes unseen. A hide step changes the columns and leaves the order of the rows alone, yet the
  // reapply is still recorded as an undo step.
  EXPECT_TRUE(v.compute.tokens.empty());
  finish(v, reapplied);
  EXPECT_TRUE(v.compute.tokens.empty());
  EXPECT_EQ(v.document->undoStack().size(), 1u);
  EXPECT_EQ(v.named("view_reapplied").size(), 1u);
}

TEST(ChipActionsTest, WhileLoadingChipsAreRefusedAndReapplySaysNothing) {
  Chips v(kPeople);
  start(v, {sortBy(1), ViewStep::hide(0)});
  v.document->setPhase(DocumentPhase::loading());
  // Chip 0 is the sort and chip 1 the hide. Each refusal names the op of the step behind its chip,
  // so the chip is looked up before the request is turned down.
  finish(v, v.document->removeChip(0));
  EXPECT_EQ(finish(v, v.document->chipClicked(1)), ChipAction{ChipAction::None{}});
  finish(v, v.document->reapply());
  const auto refused = v.named("op_refused");
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(property(refused[0], "op"), "sort");
  EXPECT_EQ(property(refused[1], "op"), "hide");
  EXPECT_EQ(property(refused[1], "reason"), "not_indexed");
  EXPECT_EQ(v.messages.size(), 2u);
  // The two refusals are the whole recording, which shows that reapply sent neither an event nor a
  // refusal of its own.
  EXPECT_EQ(v.since().size(), 2u);  // no chip or reapply event
  EXPECT_EQ(*v.book().steps(), (std::vector<ViewStep>{sortBy(1), ViewStep::hide(0)}));
  EXPECT_TRUE(v.document->undoStack().empty());
}

TEST(SortIconTest, ThreeClicksCycleAndTheLastRemovesTheSortAsAChip) {
  Chips v(kPeople);
  start(v, {keepEqual(2, "Oslo"), ViewStep::hide(3)});
  // The states after the first, second and third click. With the Oslo filter on, ascending shows
  // Cy (20) before Ann (30) and descending shows Ann first.
  const std::vector<SortIconState> seen{SortIconState::ascending, SortIconState::descending,
                                        SortIconState::none};
  for (const SortIconState expected : seen) {
    finish(v, v.document->sortIconClicked(1));
    EXPECT_EQ(v.document->sortIcon(1), expected);
    EXPECT_EQ(v.shownRows(), v.engineRows());
  }
  EXPECT_EQ(*v.book().steps(), (std::vector<ViewStep>{keepEqual(2, "Oslo"), ViewStep::hide(3)}));
  const auto clicks = v.named("sort_icon_clicked");
  ASSERT_EQ(clicks.size(), 3u);
  // The event carries the state the click leads to, not the one it left: the first click, made
  // with no sort, reports ascending.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(property(clicks[i], "to"), rawValue(seen[i]));
  const auto removed = v.named("chip_removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(property(removed[0], "op"), "sort");
  EXPECT_EQ(v.named("op_applied").size(), 2u);  // the third click reports nothing
  EXPECT_EQ(property(v.named("op_applied")[0], "source"), "header_icon");

  // Takes back the third click alone, so the descending sort returns. The step then on top of the
  // undo stack is the second click's, also named sort.
  EXPECT_TRUE(v.document->undo());
  v.settle();
  EXPECT_EQ(v.document->sortIcon(1), SortIconState::descending);
  EXPECT_EQ(v.document->undoStack().back().name(), "sort");
}

TEST(SortIconTest, AnotherColumnTakesTheSortAndOutsideColumnsAreNone) {
  Chips v(kPeople);
  start(v, {sortBy(2)});
  finish(v, v.document->sortIconClicked(1));
  EXPECT_EQ(v.document->sortIcon(1), SortIconState::ascending);
  EXPECT_EQ(v.document->sortIcon(2), SortIconState::none);
  // The new sort takes the place of the one on column 2. The two are not stacked, so one step is
  // left.
  EXPECT_EQ(*v.book().steps(), std::vector<ViewStep>{sortBy(1)});
  // The table has columns 0 to 3: one number just below, one just above and one far above. Their
  // clicks send no event, so the count below is still that of the first click.
  for (const int64_t column : {-1, 4, 40}) {
    EXPECT_EQ(v.document->sortIcon(column), SortIconState::none);
    finish(v, v.document->sortIconClicked(column));
  }
  EXPECT_EQ(v.named("sort_icon_clicked").size(), 1u);

  v.document->setPhase(DocumentPhase::loading());
  finish(v, v.document->sortIconClicked(1));
  // A refused icon click sends op_refused without sort_icon_clicked. This differs from the filter
  // editor, which sends its own event before the refusal.
  EXPECT_EQ(v.named("sort_icon_clicked").size(), 1u);
  ASSERT_EQ(v.named("op_refused").size(), 1u);
  EXPECT_EQ(v.messages.back().text, "The file is still loading. Try again when it has loaded.");
}

TEST(SortIconTest, RawValues) {
  for (const SortIconState state : kAllSortIconStates) {
    EXPECT_EQ(sortIconStateFromRawValue(rawValue(state)), state);
  }
  EXPECT_EQ(rawValue(SortIconState::descending), "descending");
  // Matching is by exact case, and text that names no state gives nullopt instead of a default.
  EXPECT_EQ(sortIconStateFromRawValue("Ascending"), std::nullopt);
  EXPECT_EQ(sortIconStateFromRawValue(""), std::nullopt);
}

TEST(FilterEditorTest, TheChipPathEditsInPlaceAndEveryOtherPathAddsAStep) {
  // Here the chip numbers of the two filters equal their step indexes: chip 0 filters column 3 and
  // chip 1 column 1. Chip 2 is the sort.
  const std::vector<ViewStep> steps{keepEqual(4 - 1, "2024-01-05"), keepEqual(1, "10"), sortBy(0)};
  struct Case {
    const char* name;
    Filter filter;
    std::optional<int64_t> chip;
    std::vector<ViewStep> after;
    // "chip" when a filter chip was edited in place, "header" when the step was added at the end,
    // null when nothing was applied.
    const char* source;  // of op_applied
  };
  // In place, the new filter takes the index of its chip and another filter on the same column
  // goes: chip 1 moved to column 3 drops step 0 and leaves two steps. On the other path the
  // column's old filter is removed and the new one is added last, so a filter on column 1 given
  // with the sort chip ends up behind the sort.
  const std::vector<Case> cases{
      {"the second chip in place", equalTo(1, "30"), 1,
       {keepEqual(3, "2024-01-05"), keepEqual(1, "30"), sortBy(0)}, "chip"},
      {"onto a column with another filter, which goes", equalTo(3, "2022-11-30"), 1,
       {keepEqual(3, "2022-11-30"), sortBy(0)}, "chip"},
      {"onto a column with another filter after it", equalTo(1, "50"), 0,
       {keepEqual(1, "50"), sortBy(0)}, "chip"},
      {"a sort chip", equalTo(1, "20"), 2, {keepEqual(3, "2024-01-05"), sortBy(0), keepEqual(1, "20")},
       "header"},
      {"past the chips", equalTo(2, "Oslo"), 3, {keepEqual(3, "2024-01-05"), keepEqual(1, "10"), sortBy(0), keepEqual(2, "Oslo")},
       "header"},
      {"no chip", equalTo(3, "2025-07-09"), std::nullopt,
       {keepEqual(1, "10"), sortBy(0), keepEqual(3, "2025-07-09")}, "header"},
      {"a column outside falls back and ends silently", equalTo(9, "x"), 0, steps, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chips v(kPeople);
    start(v, steps);
    finish(v, v.document->filterEditorApplied(c.filter, c.chip));
    EXPECT_EQ(*v.book().steps(), c.after);
    EXPECT_EQ(v.shownRows(), v.engineRows());
    const auto shown = v.named("filter_editor_applied");
    // Sent even for the column outside the table, where no step is applied. It records the press
    // in the editor, and op_applied records the effect.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(property(shown[0], "mode"), "condition");
    EXPECT_EQ(property(shown[0], "cmp"), "eq");
    const auto applied = v.named("op_applied");
    if (!c.source) {
      EXPECT_TRUE(applied.empty());
      EXPECT_TRUE(v.document->undoStack().empty());
      continue;
    }
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(property(applied[0], "op"), "filter");
    EXPECT_EQ(property(applied[0], "source"), c.source);
    // Replacing one filter and dropping another is still a single undo step, so one undo must
    // bring back both.
    ASSERT_EQ(v.document->undoStack().size(), 1u);
    EXPECT_EQ(v.document->undoStack()[0].name(), "filter");
    EXPECT_TRUE(v.document->undo());
    v.settle();
    EXPECT_EQ(*v.book().steps(), steps);
  }
}

TEST(FilterEditorTest, WhileLoadingBothPathsRefuseAfterTheirEvent) {
  for (const std::optional<int64_t> chip : {std::optional<int64_t>(0), std::optional<int64_t>()}) {
    Chips v(kPeople);
    start(v, {keepEqual(1, "10")});
    v.document->setPhase(DocumentPhase::loading());
    finish(v, v.document->filterEditorApplied(equalTo(1, "30"), chip));
    const auto events = v.since();
    // Exactly these two, in this order. The editor's event goes out before the document checks
    // whether it can take the edit.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "filter_editor_applied");
    EXPECT_EQ(events[1].name, "op_refused");
    EXPECT_EQ(property(events[1], "op"), "filter");
    EXPECT_EQ(v.messages.back().text, "The file is still loading. Try again when it has loaded.");
    EXPECT_EQ(*v.book().steps(), std::vector<ViewStep>{keepEqual(1, "10")});
  }
}

TEST(FilterEditorTest, EventsAndTheirProperties) {
  Chips v(kPeople);
  // Gives the city column the type date, which the first menu event then reports. The mark is set
  // afterwards so that events from this setting stay out of the expected list.
  finish(v, v.document->setColumnType(ColumnTypeSetting::date, {2}, ColumnSettingVia::menu));
  v.markEvents();
  DocumentModel& d = *v.document;
  d.columnMenuShown(ColumnMenuVia::rightClick, 2);
  d.columnMenuShown(ColumnMenuVia::button, 1);
  d.columnMenuChosen(ColumnMenuItem::sortDescending);
  d.columnMenuChosen(ColumnEditItem::remove);
  d.filterEditorShown(FilterEditorMode::values);
  d.filterEditorModeSwitched(FilterEditorMode::condition);
  d.filterEditorValueToggled(true);
  d.filterEditorSearched();
  d.filterEditorComparisonChosen(Comparison::isNotEmpty);
  d.filterEditorCancelled(FilterEditorMode::condition);
  const std::vector<RecordingTelemetry::Event> expected{
      {"column_menu_shown", {{"via", "right_click"}, {"type", "date"}}},
      {"column_menu_shown", {{"via", "button"}, {"type", "number"}}},
      {"column_menu_chosen", {{"item", "sort_desc"}}},
      {"column_menu_chosen", {{"item", "delete_columns"}}},
      {"filter_editor_shown", {{"mode", "values"}}},
      {"filter_editor_mode_switched", {{"mode", "condition"}}},
      {"filter_editor_value_toggled", {{"on", true}}},
      {"filter_editor_searched", {}},
      {"filter_editor_cmp_chosen", {{"cmp", "is_not_empty"}}},
      {"filter_editor_cancelled", {{"mode", "condition"}}},
  };
  // The full list is compared, so an extra event, another order or an added property fails as
  // well.
  EXPECT_EQ(v.since(), expected);

  struct Applied {
    Filter filter;
    const char* mode;
    const char* cmp;
  };
  const std::vector<Applied> applied{
      {Filter::values(2, {"Oslo", "Rome"}), "values", "in"},
      {Filter::condition(1, Comparison::between, "10", "30"), "condition", "between"},
      {Filter::condition(0, Comparison::isNotEmpty, ""), "condition", "is_not_empty"},
  };
  for (const Applied& a : applied) {
    // Marked anew on each turn, since the filters are applied one after another to the same
    // document.
    v.markEvents();
    finish(v, d.filterEditorApplied(a.filter, std::nullopt));
    const auto event = v.named("filter_editor_applied");
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(property(event[0], "mode"), a.mode);
    EXPECT_EQ(property(event[0], "cmp"), a.cmp);
  }
}

// --- The undo property.

// What the steps and the layout should be after each action, worked out
// from the rules of the actions alone.
struct Model {
  std::vector<ViewStep> steps;
  HeaderLayout layout;
  bool operator==(const Model&) const = default;
};

// Entry k of the result is the step index of chip k. Steps {hide, sort, filter} give {2, 1, 0},
// and steps of the same op keep their order among themselves.
std::vector<size_t> chipOrder(const std::vector<ViewStep>& steps) {
  std::vector<size_t> order;
  for (const ViewOp op : {ViewOp::filter, ViewOp::sort, ViewOp::hide}) {
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].op() == op) order.push_back(i);
    }
  }
  return order;
}

// True when a sort or filter is among the steps, false for an empty list or hides alone. The model
// uses it to tell when a header row can be chosen.
bool ordersRows(const std::vector<ViewStep>& steps) {
  return std::any_of(steps.begin(), steps.end(), [](const ViewStep& s) { return s.op() != ViewOp::hide; });
}

// Keeps the rule of one filter per column: the old filter on that column goes and the new one is
// added last, even when the old one stood in front of a sort.
void addFilter(std::vector<ViewStep>& steps, const Filter& filter) {
  std::erase_if(steps, [&](const ViewStep& s) {
    return s.op() == ViewOp::filter && std::get<Filter>(s.step).column == filter.column;
  });
  steps.push_back(ViewStep::filter(filter));
}

TEST(ViewUndoPropertyTest, EveryActionUndoesAndRedoesExactly) {
  constexpr int64_t kColumns = 4;
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // n must be above zero. The output of mt19937 is fixed by the standard, so with a plain
    // remainder a seed gives the same actions with each standard library, which a distribution
    // would not promise.
    auto below = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
    Chips v(testing::gridText(14, kColumns));
    const CSVTable& table = v.document->table();
    const HeaderLayout detected = table.detected();
    ASSERT_EQ(table.layout(), detected);
    const int64_t records = table.recordCount();

    // A stale sorted view to begin with: undoing everything must bring its
    // very rows back.
    start(v, {sortBy(1, false), ViewStep::hide(3)});
    v.editCell(2, 1, "zz");
    v.book().setNeedsReapply(true);
    const ViewSnapshot first = v.book().undoSnapshot();
    // The final comparison reads first.rows, and without a row list in this snapshot it could not
    // tell the stale order from a fresh one.
    ASSERT_TRUE(first.rows);

    Model model{*v.book().steps(), table.layout()};
    std::vector<Model> undo, redo;
    // A new action drops what could be redone. Undo and redo below move entries between the two
    // stacks themselves, because calling this would empty the redo stack.
    auto record = [&](Model before) {
      undo.push_back(std::move(before));
      redo.clear();
    };
    for (int action = 0; action < 60; ++action) {
      SCOPED_TRACE(action);
      const Model before = model;
      const std::vector<size_t> chips = chipOrder(model.steps);
      // With two chips this gives -1, 0, 1 or 2, and only 0 and 1 are on a chip.
      const int64_t chip = below(static_cast<int64_t>(chips.size()) + 2) - 1;  // -1 … past the end
      const bool onChip = chip >= 0 && chip < static_cast<int64_t>(chips.size());
      const int64_t column = below(kColumns);
      const Filter filter = equalTo(column, "r" + std::to_string(below(14)) + "c" + std::to_string(column));
      switch (below(10)) {
        case 0:
          finish(v, v.document->removeChip(chip));
          if (onChip) {
            model.steps.erase(model.steps.begin() + static_cast<std::ptrdiff_t>(chips[static_cast<size_t>(chip)]));
            record(before);
          }
          break;
        case 1: {
          const ChipAction answer = finish(v, v.document->chipClicked(chip));
          if (!onChip) {
            EXPECT_EQ(answer, ChipAction{ChipAction::None{}});
            break;
          }
          const size_t s = chips[static_cast<size_t>(chip)];
          ViewStep& step = model.steps[s];
          if (auto* sort = std::get_if<ViewStep::Sort>(&step.step)) {
            sort->ascending = !sort->ascending;
            record(before);
          } else if (std::holds_alternative<ViewStep::Hide>(step.step)) {
            // After the erase the reference step no longer refers to the step that was clicked, so
            // nothing below reads it. The undo entry is the copy made before the action.
            model.steps.erase(model.steps.begin() + static_cast<std::ptrdiff_t>(s));
            record(before);
          } else {
            EXPECT_EQ(answer, ChipAction{ChipAction::EditFilter{std::get<Filter>(step.step)}});
          }
          break;
        }
        case 2: {
          finish(v, v.document->sortIconClicked(column));
          // Holds the direction of the first sort on the clicked column, or nothing. It must be
          // read before the erase below, which removes sorts on the other columns too.
          std::optional<bool> current;
          for (const ViewStep& s : model.steps) {
            const auto* sort = std::get_if<ViewStep::Sort>(&s.step);
            if (sort && sort->column == column && !current) current = sort->ascending;
          }
          // none → ascending → descending → none
          std::erase_if(model.steps, [](const ViewStep& s) { return s.op() == ViewOp::sort; });
          if (!current) model.steps.push_back(sortBy(column, true));
          // An empty optional is not equal to true, so a first click adds only the ascending sort
          // above. When the sort was descending neither line adds one, and the column ends
          // unsorted.
          if (current == true) model.steps.push_back(sortBy(column, false));
          record(before);
          break;
        }
        case 3: {
          const std::optional<int64_t> given = below(2) ? std::optional(chip) : std::nullopt;
          finish(v, v.document->filterEditorApplied(filter, given));
          const bool inPlace = given && onChip && model.steps[chips[static_cast<size_t>(chip)]].op() == ViewOp::filter;
          if (inPlace) {
            const size_t s = chips[static_cast<size_t>(chip)];
            model.steps[s] = ViewStep::filter(filter);
            // Runs from the end so that an erase does not shift steps still to be visited. Erasing
            // above s leaves s in place; once i is below s, the edited step is already behind the
            // loop and cannot be hit.
            for (size_t i = model.steps.size(); i-- > 0;) {
              const auto* other = std::get_if<Filter>(&model.steps[i].step);
              if (i != s && other && other->column == column) model.steps.erase(model.steps.begin() + static_cast<std::ptrdiff_t>(i));
            }
          } else {
            addFilter(model.steps, filter);
          }
          record(before);
          break;
        }
        case 4: {
          finish(v, v.document->apply(ViewStep::hide(column), ViewSource::header));
          const ViewStep hide = ViewStep::hide(column);
          // Counts the columns still on show. With three of the four hidden it is 1, and hiding
          // the last one must change nothing.
          int64_t shown = kColumns;
          for (int64_t c = 0; c < kColumns; ++c) {
            if (std::find(model.steps.begin(), model.steps.end(), ViewStep::hide(c)) != model.steps.end()) --shown;
          }
          if (std::find(model.steps.begin(), model.steps.end(), hide) == model.steps.end() && shown >= 2) {
            model.steps.push_back(hide);
            record(before);
          }
          break;
        }
        case 5:
          finish(v, v.document->reapply());
          // Recorded although the steps stay the same, so neighbouring model entries can be equal.
          // Only the stack sizes compared below would show a missing or extra undo step here.
          if (!model.steps.empty()) record(before);
          break;
        case 6: {
          const int64_t rows = records - model.layout.titles - (model.layout.hasHeader ? 1 : 0);
          const int64_t row = below(rows);
          finish(v, v.document->useAsHeaderRow(row, HeaderRowVia::contextMenu));
          // Row numbers refer to the view, so they fit the file only while nothing sorts or
          // filters. With no titles and a header, row 2 is record 3: records 0 to 2 become titles.
          // The last row is left out, so at least one row remains and below(rows) is never called
          // with zero.
          if (!ordersRows(model.steps) && row < rows - 1) {
            model.layout = HeaderLayout(model.layout.titles + (model.layout.hasHeader ? 1 : 0) + row, true);
            record(before);
          }
          break;
        }
        case 7:
          finish(v, v.document->resetHeaderRow());
          if (model.layout != detected) {
            model.layout = detected;
            record(before);
          }
          break;
        case 8:
          EXPECT_EQ(v.document->undo(), !undo.empty());
          if (!undo.empty()) {
            redo.push_back(model);
            model = undo.back();
            undo.pop_back();
          }
          v.settle();
          break;
        default:
          EXPECT_EQ(v.document->redo(), !redo.empty());
          if (!redo.empty()) {
            undo.push_back(model);
            model = redo.back();
            redo.pop_back();
          }
          v.settle();
          break;
      }
      ASSERT_EQ(*v.book().steps(), model.steps);
      ASSERT_EQ(v.document->table().layout(), model.layout);
      ASSERT_EQ(v.document->undoStack().size(), undo.size());
      ASSERT_EQ(v.document->redoStack().size(), redo.size());
      // A stale view rightly differs from a fresh run, so the rows are compared only when the flag
      // is off.
      if (!v.book().needsReapply()) {
        ASSERT_EQ(v.shownRows(), v.engineRows());
      }
    }

    // Redo first: the actions may have ended in undos.
    while (v.document->redo()) v.settle();
    // Undo adds to the back of redo, so its front is the state furthest ahead. After undoing D, C
    // and B in turn the list is D, C, B, and redoing them all ends at D.
    const Model last = redo.empty() ? model : redo.front();
    ASSERT_EQ(*v.book().steps(), last.steps);
    const ViewSnapshot lastSnapshot = v.book().undoSnapshot();
    while (v.document->undo()) v.settle();
    // Compares the entire snapshot, so the stale row order and its flag from before the first
    // action must both have survived the whole run of undos.
    EXPECT_EQ(v.book().undoSnapshot(), first);
    EXPECT_EQ(*v.book().rows(), *first.rows);
    EXPECT_EQ(v.document->table().layout(), detected);
    while (v.document->redo()) v.settle();
    EXPECT_EQ(*v.book().steps(), last.steps);
    EXPECT_EQ(v.document->table().layout(), last.layout);
    EXPECT_EQ(v.book().undoSnapshot(), lastSnapshot);
  }
}

}  // namespace
}  // namespace tsr
