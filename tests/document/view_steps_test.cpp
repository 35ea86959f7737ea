/*
 * Applies sort, filter and hide steps to a document and checks what is left behind: the step list,
 * the undo and redo stacks, telemetry events, status messages and log lines. A test builds a
 * ViewDocument over a small table, calls apply, then pumps the main queue and the compute pool,
 * because a sort or filter finishes only after its job has run. The returned task has to be ready
 * before its effects are read. Expected row lists hold file row numbers, counted from 0 below the
 * header.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/log.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ViewDocument;

// The columns are 0 name, 1 amount and 2 city. Amounts run 30, 10, 20, 50 over rows 0 to 3, so
// ascending order is rows 1, 2, 0, 3, and Oslo keeps rows 0 and 2. A changed value here changes
// the row lists expected below.
constexpr std::string_view kPeople =
    "name,amount,city\n"
    "Ann,30,Oslo\n"
    "Bob,10,Rome\n"
    "Cy,20,Oslo\n"
    "Dee,50,Lima\n";

ViewStep sortBy(int64_t column, bool ascending = true) { return ViewStep::sort(column, ascending); }
ViewStep keepEqual(int64_t column, std::string value) {
  return ViewStep::filter(Filter::condition(column, Comparison::equal, std::move(value)));
}

// Compares the end of a line, so whatever the log puts before the text does not matter. The log is
// shared between tests, so callers clear it first, or a line from an earlier case could satisfy
// the check.
bool logged(const std::string& text) {
  const std::vector<std::string> lines = Log::lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.ends_with(text); });
}

TEST(ViewStepsTest, ApplyingAStep) {
  struct Case {
    const char* name;
    std::vector<ViewStep> before;
    ViewStep step;
    bool indexed;
    std::vector<ViewStep> after;
    bool recorded;                 // an undo entry pushed
    std::optional<std::string> refusal;  // the reason of op_refused
  };
  // With three columns, hiding 0 and 2 leaves just column 1, so hiding that one is refused with a
  // reason. Hiding a column twice or naming one outside 0 to 2 is dropped without a word.
  const std::vector<Case> cases{
      {"a sort replaces the sort", {sortBy(0), ViewStep::hide(1)}, sortBy(2), true,
       {ViewStep::hide(1), sortBy(2)}, true, std::nullopt},
      {"a filter replaces its column's and moves last",
       {keepEqual(1, "10"), keepEqual(2, "Oslo")}, keepEqual(1, "30"), true,
       {keepEqual(2, "Oslo"), keepEqual(1, "30")}, true, std::nullopt},
      {"a hide step without a job", {sortBy(1)}, ViewStep::hide(0), true,
       {sortBy(1), ViewStep::hide(0)}, true, std::nullopt},
      {"a hidden column again", {ViewStep::hide(0)}, ViewStep::hide(0), true,
       {ViewStep::hide(0)}, false, std::nullopt},
      {"the last shown column", {ViewStep::hide(0), ViewStep::hide(2)}, ViewStep::hide(1), true,
       {ViewStep::hide(0), ViewStep::hide(2)}, false, "last_column"},
      {"column -1", {}, sortBy(-1), true, {}, false, std::nullopt},
      {"the column past the last", {}, keepEqual(3, "x"), true, {}, false, std::nullopt},
      {"still loading", {}, keepEqual(1, "10"), false, {}, false, "not_indexed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log::clear();
    ViewDocument v(kPeople);
    // The starting steps bypass apply and leave nothing on the undo stack, so the size checked
    // below counts the tested step alone.
    v.document->install(v.withSteps(c.before), std::nullopt, false);
    v.settle();
    // A step that records must empty the redo stack; one that does not, keep it.
    DocumentAccess::history(*v.document)
        .push(UndoHistory::Direction::redo, UndoEntry{ViewChange{"sort", {}}});
    if (!c.indexed) v.document->setPhase(DocumentPhase::loading());
    // Taken after the setup, so that setup events are not held against a case that must stay
    // silent.
    const size_t eventsBefore = v.services.telemetry->events().size();
    v.messages.clear();

    const Task<void> applied = v.document->apply(c.step, ViewSource::header);
    v.settle();
    ASSERT_TRUE(applied.isReady());
    EXPECT_EQ(*v.book().steps(), c.after);
    EXPECT_EQ(v.document->undoStack().size(), c.recorded ? 1u : 0u);
    EXPECT_EQ(v.document->redoStack().empty(), c.recorded);
    const auto refused = v.events("op_refused");
    // A case ends in one of three ways: refused with a reason, ignored in silence, or recorded. A
    // refusal must reach telemetry, the status message and the log alike.
    if (c.refusal) {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].properties.at("op").stringValue(), std::string(rawValue(c.step.op())));
      EXPECT_EQ(refused[0].properties.at("reason").stringValue(), *c.refusal);
      ASSERT_EQ(v.messages.size(), 1u);
      EXPECT_EQ(v.messages[0].kind, StatusKind::refused);
      EXPECT_EQ(v.messages[0].text, DocumentModel::refusalMessage(rawValue(c.step.op()), *c.refusal));
      EXPECT_TRUE(logged("DocumentModel: a " + std::string(rawValue(c.step.op())) +
                         " was refused: " + *c.refusal));
    } else if (!c.recorded) {
      EXPECT_EQ(v.services.telemetry->events().size(), eventsBefore);  // silent
      EXPECT_TRUE(v.messages.empty());
    } else {
      EXPECT_EQ(v.events("op_applied").size(), 1u);
      EXPECT_EQ(v.shownRows(), v.engineRows());
      // Undo brings the steps of before back.
      EXPECT_TRUE(v.document->undo());
      v.settle();
      EXPECT_EQ(*v.book().steps(), c.before);
      EXPECT_EQ(v.shownRows(), v.engineRows());
    }
  }
}

TEST(ViewStepsTest, AStepFromUndoIsRecordedButNotReported) {
  ViewDocument v(kPeople);
  const Task<void> applied = v.document->apply(sortBy(1), ViewSource::undo);
  v.settle();
  ASSERT_TRUE(applied.isReady());
  EXPECT_EQ(*v.book().steps(), std::vector<ViewStep>{sortBy(1)});
  ASSERT_EQ(v.document->undoStack().size(), 1u);
  EXPECT_EQ(std::get<ViewChange>(v.document->undoStack()[0].entry).op, "sort");
  EXPECT_TRUE(v.events("op_applied").empty());
  EXPECT_TRUE(v.messages.empty());
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{1, 2, 0, 3}));
}

TEST(ViewStepsTest, ApplyWaitsForItsJob) {
  ViewDocument v(kPeople);
  const Task<void> applied = v.document->apply(sortBy(1, false), ViewSource::header);
  // Runs main-queue work alone. The sort itself belongs to the pool, so a ready task here would
  // mean that apply did not wait for it.
  v.runMain();
  EXPECT_FALSE(applied.isReady());  // the engine has not run
  v.settle();
  ASSERT_TRUE(applied.isReady());
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{3, 0, 2, 1}));
}

TEST(ViewStepsTest, AClosedDocumentAppliesNothing) {
  ViewDocument v(kPeople);
  DocumentAccess::lifecycle(*v.document).markClosed();
  const Task<void> applied = v.document->apply(sortBy(1), ViewSource::header);
  v.settle();
  // The task must still complete, or a caller awaiting it on a closed document would hang.
  ASSERT_TRUE(applied.isReady());
  EXPECT_TRUE(v.book().steps()->empty());
  EXPECT_TRUE(v.services.telemetry->events().empty());
}

TEST(ViewStepsTest, RefusalMessages) {
  struct Case {
    const char* op;
    const char* reason;
    const char* text;
  };
  // The text depends on the operation as well as the reason: view_active reads differently for
  // header_row and move_rows. A reason in other case, with a trailing space or with no characters
  // gets the general sentence.
  constexpr Case cases[] = {
      {"header_row", "view_active", "Remove the sort and filter chips to choose a header row."},
      {"move_rows", "view_active", "Remove the sort and filter chips to change the row order."},
      {"delete_rows", "last_row", "A sheet keeps at least one row."},
      {"hide", "last_column", "A sheet keeps at least one column."},
      {"header_row", "rows_edited",
       "Save or undo the row edits above this row to choose it as the header."},
      {"header_row", "columns_edited", "Save or undo the column edits to choose a header row."},
      {"header_row", "untitled", "Save the sheet as a file to choose a header row."},
      {"sort", "not_indexed", "The file is still loading. Try again when it has loaded."},
      {"number_kind", "not_number", "Only a number column shows money, prices or counts."},
      {"undo", "saving", "A save is running. Try again when it ends."},
      {"copy", "too_large", "That selection is too large. Select up to 1,000,000 cells."},
      {"sort", "Not_Indexed", "That cannot be done now."},  // reasons are exact words
      {"sort", "not_indexed ", "That cannot be done now."},
      {"sort", "", "That cannot be done now."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.reason);
    EXPECT_EQ(DocumentModel::refusalMessage(c.op, c.reason), c.text);
  }
}

TEST(ViewStepsTest, AGivenMessageReplacesTheTextOnly) {
  ViewDocument v(kPeople);
  Log::clear();
  v.document->refuse("header_row", "view_active", "Not now.");
  ASSERT_EQ(v.messages.size(), 1u);
  EXPECT_EQ(v.messages[0].text, "Not now.");
  const auto refused = v.events("op_refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].properties.at("op").stringValue(), "header_row");
  EXPECT_EQ(refused[0].properties.at("reason").stringValue(), "view_active");
  EXPECT_TRUE(logged("DocumentModel: a header_row was refused: view_active"));
}

TEST(ViewStepsTest, ViewSettledWaitsForTheLaterOfTwoChainedJobs) {
  ViewDocument v(kPeople);
  const Task<void> idle = v.document->viewSettled();
  v.runMain();
  EXPECT_TRUE(idle.isReady());  // no job: at once

  const Task<void> first = v.document->apply(sortBy(1), ViewSource::header);
  // Asked for while just the first job exists, yet it must hold out for the second, which is
  // chained on afterwards.
  const Task<void> settled = v.document->viewSettled();
  const Task<void> second = v.document->apply(keepEqual(2, "Oslo"), ViewSource::header);
  // Run until the first job is done; the second still waits behind it.
  while (!first.isReady()) {
    // When the pool has nothing to run, the main queue must make progress. The assertion keeps the
    // loop from spinning forever if neither has work.
    if (!v.compute.pool.runOne()) {
      ASSERT_GT(v.runMain(), 0u);
    }
  }
  v.runMain();
  EXPECT_FALSE(second.isReady());
  EXPECT_FALSE(settled.isReady());
  v.settle();
  ASSERT_TRUE(second.isReady());
  EXPECT_TRUE(settled.isReady());
  // Oslo keeps rows 0 and 2; their amounts, 30 and 20, put row 2 first.
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{2, 0}));
}

}  // namespace
}  // namespace tsr
