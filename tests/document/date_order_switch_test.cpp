/*
 * Tests which day and month order a date column is read in, the notice that offers to change it,
 * and switchDateOrder(), which does so. Only a column whose dates all fit both orders can be
 * switched. The choice is kept as an override in the book, goes on the undo stack, is reported as
 * an event, and sorts the rows again if the column is sorted by. ViewDocument supplies a document
 * whose locale puts the month first, and that order holds until an override replaces it.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::ViewDocument;

// text, number, ambiguous dates, day/month dates, ISO dates; the locale
// (en_US) reads month first.
constexpr std::string_view kTable =
    "name,amount,when,day,iso\n"
    "Ann,30,01/02/2020,13/02/2020,2020-01-02\n"
    "Bob,10,03/04/2020,01/03/2020,2020-02-03\n"
    "Cy,20,05/06/2020,02/04/2020,2020-03-04\n";

// The two escaped bytes are the UTF-8 form of the middle dot. The space after them also ends the
// escape, which would otherwise take in any hex digits that follow.
const std::string kDayMonth = "Dates read as day/month \xC2\xB7 switch";
const std::string kMonthDay = "Dates read as month/day \xC2\xB7 switch";

// Settling comes first because the task has to be finished before its effects are read.
void run(ViewDocument& v, const Task<void>& task) {
  v.settle();
  ASSERT_TRUE(task.isReady());
}

// An override counts only for an ambiguous column. Values that decide the order, such as 13/02,
// outweigh it, and ISO dates leave nothing to choose, so both ignore it. The override on the
// number column shows that one left behind does not turn a column into dates.
TEST(DateOrderTest, OrderAndNoticeOfEachKindOfColumn) {
  struct Case {
    const char* name;
    int64_t column;
    std::optional<DateOrder> override;
    std::optional<DateOrder> order;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases{
      {"text", 0, std::nullopt, std::nullopt, std::nullopt},
      {"number", 1, DateOrder::dayMonth, std::nullopt, std::nullopt},
      {"ambiguous", 2, std::nullopt, DateOrder::monthDay, kMonthDay},
      {"ambiguous, switched", 2, DateOrder::dayMonth, DateOrder::dayMonth, kDayMonth},
      {"decided", 3, std::nullopt, DateOrder::dayMonth, std::nullopt},
      {"decided, an override", 3, DateOrder::monthDay, DateOrder::dayMonth, std::nullopt},
      {"neither", 4, std::nullopt, DateOrder::monthDay, std::nullopt},
      {"neither, an override", 4, DateOrder::dayMonth, DateOrder::monthDay, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewDocument v(kTable);
    ASSERT_EQ(v.document->localeOrder(), DateOrder::monthDay);
    // Written directly to the book, since switchDateOrder() would refuse most of these columns.
    if (c.override) v.book().setOverride(c.column, *c.override);
    EXPECT_EQ(v.document->dateOrder(c.column), c.order);
    EXPECT_EQ(v.document->dateOrderNotice(c.column), c.notice);
    const std::vector<int64_t> columns = v.document->dateOrderColumns();
    // The list of columns and the notice must agree: a column is in the list once if it has a
    // notice and not at all otherwise.
    EXPECT_EQ(std::count(columns.begin(), columns.end(), c.column), c.notice ? 1 : 0);
  }
  ViewDocument v(kTable);
  EXPECT_EQ(v.document->dateOrderColumns(), std::vector<int64_t>{2});
}

TEST(DateOrderTest, TwoSwitchesLeaveAnOverrideAndUndoRemovesIt) {
  ViewDocument v(kTable);
  run(v, v.document->switchDateOrder(2));
  EXPECT_EQ(v.document->dateOrderNotice(2), kDayMonth);
  run(v, v.document->switchDateOrder(2));
  EXPECT_EQ(v.document->dateOrderNotice(2), kMonthDay);
  // The second switch leads back to the locale's order but leaves it as an explicit override, not
  // as an empty entry. That is why it takes two undo steps to clear the map.
  EXPECT_EQ(v.book().overrides(), (std::map<int64_t, DateOrder>{{2, DateOrder::monthDay}}));
  const auto events = v.events("date_order_switched");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].properties.at("to").stringValue(), "day_month");
  EXPECT_EQ(events[1].properties.at("to").stringValue(), "month_day");
  ASSERT_EQ(v.document->undoStack().size(), 2u);
  EXPECT_EQ(std::get<ViewChange>(v.document->undoStack()[0].entry).op, "date_order");

  ASSERT_TRUE(v.document->undo());
  v.settle();
  // Undo restores the override from before the second switch, not the state without one.
  EXPECT_EQ(v.book().overrides(), (std::map<int64_t, DateOrder>{{2, DateOrder::dayMonth}}));
  ASSERT_TRUE(v.document->undo());
  v.settle();
  EXPECT_TRUE(v.book().overrides().empty());
  EXPECT_EQ(v.document->dateOrderNotice(2), kMonthDay);
}

TEST(DateOrderTest, OnlyAnAmbiguousColumnSwitches) {
  // Text, number, decided dates, ISO dates and an index outside the table. None of them may leave
  // an event, an override or an undo entry.
  for (const int64_t column : {0, 1, 3, 4, 9}) {
    SCOPED_TRACE(column);
    ViewDocument v(kTable);
    run(v, v.document->switchDateOrder(column));
    EXPECT_TRUE(v.events("date_order_switched").empty());
    EXPECT_TRUE(v.book().overrides().empty());
    EXPECT_TRUE(v.document->undoStack().empty());
  }
}

TEST(DateOrderTest, ASwitchSortsTheColumnAgain) {
  ViewDocument v(kTable);
  // 01/02, 03/04, 05/06 as day/month: 1 Feb, 3 Apr, 5 Jun; as month/day:
  // 2 Jan, 4 Mar, 6 May; an edit makes the two orders differ.
  v.editCell(0, 2, "12/01/2020");  // 1 Dec or 12 Jan
  run(v, v.document->apply(ViewStep::sort(2, true), ViewSource::header));
  // Month first, the rows read 1 Dec, 4 Mar and 6 May, so the edited row 0 comes last.
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{1, 2, 0}));  // month first
  run(v, v.document->switchDateOrder(2));
  // Day first, they read 12 Jan, 3 Apr and 5 Jun, so row 0 moves to the front. The switch alone
  // sorts again; no new sort step is applied.
  EXPECT_EQ(v.shownRows(), (std::vector<uint32_t>{0, 1, 2}));  // day first
  EXPECT_EQ(v.shownRows(), v.engineRows());
}

TEST(DateOrderTest, AClosedDocumentDoesNotSwitch) {
  ViewDocument v(kTable);
  tsr::testing::DocumentAccess::lifecycle(*v.document).markClosed();
  // The column could be switched, so it is the close alone that stops it. The task must still
  // complete.
  run(v, v.document->switchDateOrder(2));
  EXPECT_TRUE(v.book().overrides().empty());
  EXPECT_TRUE(v.events("date_order_switched").empty());
}

}  // namespace
}  // namespace tsr
