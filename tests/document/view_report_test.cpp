/*
 * Checks what a finished view operation tells the outside: the sentence viewStatusText builds, and
 * the status message, telemetry event and change count that reportViewOperation produces. The
 * tests put steps, and where needed a type setting or a row list, straight into the document's
 * book instead of applying an operation through the document. The texts are then read back
 * directly, or from the messages and events that the fixture recorded. The wording comes from the
 * steps and column types, while the row counts come from the row list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::ViewDocument;

constexpr std::string_view kSheet =
    "Date,Amount,Name,Paid\n"
    "2024-03-01,30,Cy,yes\n"
    "2024-01-15,10,Ann,no\n"
    "2024-02-10,20,Bob,yes\n";

RowList rowList(std::vector<uint32_t> rows) {
  return std::make_shared<const std::vector<uint32_t>>(std::move(rows));
}

// Builds a one-column sheet titled n whose values run from 0 to rows - 1. The title line is not
// counted: rowsText(2) gives "n\n0\n1\n", a sheet of 2 rows.
std::string rowsText(int64_t rows) {
  std::string text = "n\n";
  for (int64_t r = 0; r < rows; ++r) text += std::to_string(r) + "\n";
  return text;
}

TEST(ViewReportTest, SortTextsFollowTheEffectiveType) {
  struct Case {
    int64_t column;
    bool ascending;
    std::optional<ColumnTypeSetting> setting;
    const char* text;
  };
  // Without a setting, the cells decide the wording: dates speak of oldest and newest, numbers of
  // smallest and largest. Paid, with its yes and no, is worded like text. The last case shows that
  // a setting wins over the cells: Name still holds Cy, Ann and Bob, yet its text changes from "A
  // to Z" to "smallest first".
  const std::vector<Case> cases{
      {0, true, std::nullopt, "Sorted by Date, oldest first"},
      {0, false, std::nullopt, "Sorted by Date, newest first"},
      {1, true, std::nullopt, "Sorted by Amount, smallest first"},
      {1, false, std::nullopt, "Sorted by Amount, largest first"},
      {2, true, std::nullopt, "Sorted by Name, A to Z"},
      {3, false, std::nullopt, "Sorted by Paid, Z to A"},
      {2, true, ColumnTypeSetting::number, "Sorted by Name, smallest first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ViewDocument v(kSheet);
    if (c.setting) v.book().setTypeSetting(c.column, *c.setting);
    v.book().setSteps({ViewStep::sort(c.column, c.ascending)});
    EXPECT_EQ(v.document->viewStatusText(ViewOp::sort), c.text);
  }
}

TEST(ViewReportTest, FilterTextsCountTheViewAndTheSheet) {
  struct Case {
    int64_t rows;
    std::vector<uint32_t> shown;
    const char* text;
  };
  std::vector<uint32_t> twelve(12);
  for (uint32_t i = 0; i < 12; ++i) twelve[i] = i;
  // The noun follows the sheet's total and not the number shown, so 0 shown of 1 gives "row". The
  // 1,500 case is there for the digit grouping.
  const std::vector<Case> cases{
      {10, {1, 4, 7}, "Showing 3 of 10 rows"},
      {1500, twelve, "Showing 12 of 1,500 rows"},
      {1, {}, "Showing 0 of 1 row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ViewDocument v(rowsText(c.rows));
    // No cell holds "x", so this condition would keep the whole sheet. The count in the text
    // therefore has to come from the row list set next: {1, 4, 7} gives 3 of 10.
    v.book().setSteps({ViewStep::filter(Filter::condition(0, Comparison::notEqual, "x"))});
    v.book().setRows(rowList(c.shown));
    EXPECT_EQ(v.document->viewStatusText(ViewOp::filter), c.text);
  }
}

TEST(ViewReportTest, HideAndASortlessViewHaveNoText) {
  ViewDocument v(kSheet);
  v.book().setSteps({ViewStep::hide(1)});
  EXPECT_EQ(v.document->viewStatusText(ViewOp::hide), std::nullopt);
  EXPECT_EQ(v.document->viewStatusText(ViewOp::sort), std::nullopt);
  // Of several sorts the last one speaks.
  v.book().setSteps({ViewStep::sort(2, true), ViewStep::sort(1, false)});
  EXPECT_EQ(v.document->viewStatusText(ViewOp::sort), "Sorted by Amount, largest first");
}

TEST(ViewReportTest, AReportSendsTheTextAndOpApplied) {
  struct Case {
    ViewOp op;
    ViewSource source;
    std::optional<std::string> text;
  };
  // The hide case has no text and so expects no message, but it must still send its event and
  // count as a change. For the undo case the text is that of the sort now in place; undo shows up
  // only as the event's source.
  const std::vector<Case> cases{
      {ViewOp::filter, ViewSource::chip, "Showing 3 of 10 rows"},
      {ViewOp::hide, ViewSource::headerIcon, std::nullopt},
      {ViewOp::sort, ViewSource::undo, "Sorted by n, smallest first"},
  };
  for (const Case& c : cases) {
    ViewDocument v(rowsText(10));
    v.book().setSteps({ViewStep::sort(0, true)});
    v.book().setRows(rowList({2, 5, 8}));
    // A start 40 ms in the past gives the "ms" property a known lower bound without sleeping. The
    // clock runs on until the report is made, so no exact value can be expected.
    const auto started = std::chrono::steady_clock::now() - std::chrono::milliseconds(40);
    v.document->reportViewOperation(ViewReport{c.op, c.source, started});
    if (c.text) {
      ASSERT_EQ(v.messages.size(), 1u);
      EXPECT_EQ(v.messages[0], (StatusMessage{*c.text, StatusKind::done}));
    } else {
      EXPECT_TRUE(v.messages.empty());
    }
    const auto events = v.events("op_applied");
    ASSERT_EQ(events.size(), 1u);
    const TelemetryProperties& p = events[0].properties;
    // The exact size makes a property added later fail here, so that it gets a check of its own.
    EXPECT_EQ(p.size(), 5u);
    EXPECT_EQ(p.at("op"), TelemetryValue(std::string(rawValue(c.op))));
    EXPECT_EQ(p.at("kind"), TelemetryValue("view"));
    EXPECT_EQ(p.at("source"), TelemetryValue(std::string(rawValue(c.source))));
    // The bucket counts the rows shown, 3 here. The sheet's 10 rows would not fit "1-9".
    EXPECT_EQ(p.at("rows_bucket"), TelemetryValue("1-9"));
    ASSERT_TRUE(p.at("ms").isInt());
    EXPECT_GE(p.at("ms").intValue(), 40);
    EXPECT_EQ(v.changes, 1);
  }
}

TEST(ViewReportTest, WithoutAReportOnlyTheHostHears) {
  ViewDocument v(kSheet);
  v.book().setSteps({ViewStep::sort(1, true)});
  // A null report drops the message and the event, but the change still has to be announced once.
  v.document->reportViewOperation(std::nullopt);
  EXPECT_TRUE(v.messages.empty());
  EXPECT_TRUE(v.events("op_applied").empty());
  EXPECT_EQ(v.changes, 1);
}

}  // namespace
}  // namespace tsr
