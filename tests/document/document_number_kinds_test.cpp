/*
 * Checks how a column's number kind is found, overridden by a pick and used to format cells. The
 * tests share one small CSV text, whose columns 0 to 5 each lead to a different case, and wrap it
 * in a ViewDocument that also collects the events and messages. Picks and label widths finish in
 * tasks, so a test calls settle before it reads what they left behind. The pick, the detected kind
 * and the column tallies live in the book that the document and the test both reach.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::ViewDocument;

// Fee is money, Unit price is price beside it, Qty a count, p value
// scientific, name text, id a number written as is.
constexpr std::string_view kKinds =
    "name,Fee,Unit price,Qty,p value,id\n"
    "Ann,1.5,2.5,3,0.5,7\n"
    "Bob,2.25,1234.5,12.50,0.00012,8\n"
    "Cy,-5,0.00003,1234,123.25,9\n";

// Columns count from 0, so Fee is column 1 and id is column 5. The first checks see detection
// alone, the later ones see picks laid over it.
TEST(NumberKindsTest, TheKindInForce) {
  ViewDocument v(kKinds);
  DocumentModel& d = *v.document;
  EXPECT_EQ(d.numberKind(1), NumberKind::money);
  EXPECT_EQ(d.numberKind(2), NumberKind::price);
  EXPECT_EQ(d.numberKind(3), NumberKind::count);
  EXPECT_EQ(d.numberKind(4), NumberKind::scientific);
  EXPECT_EQ(d.numberKind(5), NumberKind::asWritten);
  // A pick counts on a number column only, and never outside the columns.
  v.book().replaceKindPicks({{0, NumberKind::money}, {5, NumberKind::price}, {-1, NumberKind::money},
                        {6, NumberKind::money}});
  // The picks went into the book directly, past the checks that setNumberKind makes, so reading a
  // kind has to ignore the ones on a text column or outside 0 to 5.
  EXPECT_EQ(d.numberKind(0), NumberKind::asWritten);
  EXPECT_EQ(d.numberKindLabel(0), std::nullopt);
  EXPECT_EQ(d.numberKind(5), NumberKind::price);
  EXPECT_EQ(d.numberKindLabel(5), "price");
  EXPECT_EQ(d.numberKind(-1), NumberKind::asWritten);
  EXPECT_EQ(d.numberKind(6), NumberKind::asWritten);
  // The pick of price on this column changes the kind in force but leaves the detected kind as it
  // was.
  EXPECT_EQ(d.detectedNumberKind(5), NumberKind::asWritten);
  EXPECT_EQ(d.detectedNumberKind(1), NumberKind::money);
}

// A refusal must end the task, send one event and one message, and leave no pick, no switch event
// and no undo step.
TEST(NumberKindsTest, PicksAreRefusedOutsideNumberColumnsAndWhileLoading) {
  struct Case {
    int64_t column;
    bool indexed;
    const char* reason;
    const char* text;
  };
  const std::array<Case, 4> cases{{
      {0, true, "not_number", "Only a number column shows money, prices or counts."},
      {-1, true, "not_number", "Only a number column shows money, prices or counts."},
      {6, true, "not_number", "Only a number column shows money, prices or counts."},
      {1, false, "not_indexed", "The file is still loading. Try again when it has loaded."},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // A new document for each case, so the counts of exactly one event and one message hold.
    ViewDocument v(kKinds);
    // This case uses Fee, a valid number column, so the phase is the only thing left to refuse.
    if (!c.indexed) v.document->setPhase(DocumentPhase::loading());
    const Task<void> pick = v.document->setNumberKind(NumberKind::price, c.column);
    v.settle();
    ASSERT_TRUE(pick.isReady());
    ASSERT_EQ(v.events("op_refused").size(), 1u);
    EXPECT_EQ(v.events("op_refused")[0].properties.at("reason"), TelemetryValue(c.reason));
    EXPECT_EQ(v.events("op_refused")[0].properties.at("op"), TelemetryValue("number_kind"));
    ASSERT_EQ(v.messages.size(), 1u);
    EXPECT_EQ(v.messages[0].text, c.text);
    EXPECT_TRUE(v.book().kindPicks().empty());
    EXPECT_TRUE(v.events("number_kind_switched").empty());
    EXPECT_FALSE(v.document->canUndo());
  }
}

// Tells apart the stored pick, the undo step and the event: an unchanged pick adds no undo step
// but is still reported.
TEST(NumberKindsTest, APickIsOneUndoStepAndTheSamePickAgainIsNone) {
  ViewDocument v(kKinds);
  DocumentModel& d = *v.document;
  // Picking the kind that detection already gives is still stored and undoable, because it turns a
  // detected kind into a chosen one.
  Task<void> pick = d.setNumberKind(NumberKind::money, 1);  // the detected kind
  v.settle();
  ASSERT_TRUE(pick.isReady());
  EXPECT_EQ(v.book().kindPicks(), (std::map<int64_t, NumberKind>{{1, NumberKind::money}}));
  ASSERT_EQ(d.undoStack().size(), 1u);
  ASSERT_EQ(v.events("number_kind_switched").size(), 1u);
  EXPECT_EQ(v.events("number_kind_switched")[0].properties.at("to"), TelemetryValue("money"));
  EXPECT_EQ(v.events("number_kind_switched")[0].properties.at("detected"), TelemetryValue("money"));

  pick = d.setNumberKind(NumberKind::money, 1);
  v.settle();
  EXPECT_EQ(d.undoStack().size(), 1u);  // nothing changed
  EXPECT_EQ(v.events("number_kind_switched").size(), 2u);

  pick = d.setNumberKind(NumberKind::count, 1);
  v.settle();
  EXPECT_EQ(d.numberKind(1), NumberKind::count);
  // Two decimals look the same as a count and as money, so this cell cannot show which kind is in
  // force. After the undo, 1.5 in the first row shown as "1.50" does.
  EXPECT_EQ(d.displayCell(1, 1), "2.25");
  ASSERT_EQ(d.undoStack().size(), 2u);
  // Goes back to the first pick of money, with that pick's own step still on the stack.
  ASSERT_TRUE(d.undo());
  EXPECT_EQ(d.numberKind(1), NumberKind::money);
  EXPECT_EQ(d.displayCell(1, 1), "2.25");
  EXPECT_EQ(d.displayCell(0, 1), "1.50");
}

TEST(NumberKindsTest, CellsShowFormattedAgainstTheirRawTexts) {
  struct Case {
    int64_t row, column;
    const char* shown;
    // Has a value only when the shown text differs from the stored one: "1.50" gives back "1.5",
    // while "Ann" gives nothing.
    std::optional<std::string> raw;  // of the cell selected alone
  };
  // Money always gets two decimals here, so -5 shows as "-5.00". A price of 0.00003 keeps its
  // small digits, and a count of 12.50 loses its trailing zero. Row 3 lies past the three data
  // rows and shows an empty text.
  const std::array<Case, 8> cases{{
      {0, 1, "1.50", "1.5"},
      {2, 1, "-5.00", "-5"},
      {1, 2, "1,234.50", "1234.5"},
      {2, 2, "0.00003", std::nullopt},
      {1, 3, "12.5", "12.50"},
      {1, 4, "0.00012", std::nullopt},  // scientific: as stored
      {0, 0, "Ann", std::nullopt},
      {3, 1, "", std::nullopt},  // past the view
  }};
  ViewDocument v(kKinds);
  DocumentModel& d = *v.document;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    EXPECT_EQ(d.displayCell(c.row, c.column), c.shown);
    d.select(GridSelection(ClosedRange::single(c.row), ClosedRange::single(c.column)));
    EXPECT_EQ(d.selectedCellRawText(), c.raw);
  }
  // Both selected cells are formatted differently from their raw texts, so the missing value is
  // due to the selection's size.
  d.select(GridSelection(*ClosedRange::of(0, 1), ClosedRange::single(1)));
  EXPECT_EQ(d.selectedCellRawText(), std::nullopt);  // two cells
  d.deselect();
  EXPECT_EQ(d.selectedCellRawText(), std::nullopt);
  v.settle();  // the summary task of the two cells ends

  ViewDocument german(kKinds, nullptr, icu::Locale("de_DE"));
  // The raw text is the same 1234.5, with the point and the comma trading places.
  EXPECT_EQ(german.document->displayCell(1, 2), "1.234,50");
}

// The alignment of a scientific column is first estimated from the sample and replaced once the
// whole column has been read.
TEST(NumberKindsTest, ScientificWidthsComeFromTheSampleThenFromTheData) {
  ViewDocument v(kKinds);
  DocumentModel& d = *v.document;
  // The sample holds the first row only.
  const CSVTable firstRow =
      testing::tableOf("name,Fee,Unit price,Qty,p value,id\nAnn,1.5,2.5,3,0.5,7\n", 0, true);
  v.book().replaceSample(ViewEngine::tallies(firstRow, 6));
  // Kinds found from the earlier sample would otherwise stay in the book after the sample is
  // swapped.
  v.book().forgetDetectedKinds();
  const TypeTally& sample = v.book().sample()[4];
  EXPECT_EQ(d.numberAlignment(4),
            (DocumentModel::NumberAlignment{sample.integerWidth, sample.fractionWidth}));
  EXPECT_EQ(d.numberAlignment(1), std::nullopt);  // money

  d.prepareNumberKindLabels();
  ASSERT_TRUE(v.book().job().has_value());
  // The job is in the book at once, but it has not run, so the widths still come from the sample.
  EXPECT_FALSE(v.book().data().count(4));
  v.settle();
  ASSERT_TRUE(v.book().data().count(4));
  EXPECT_FALSE(v.book().data().count(1));  // only the scientific column is loaded
  // 123.25 and 0.00012: three integer digits, five fraction digits.
  EXPECT_EQ(d.numberAlignment(4), (DocumentModel::NumberAlignment{3, 5}));
}

TEST(NumberKindsTest, TheLabelTaskWaitsForTheJobItReplacesAndStopsWithTheDocument) {
  ViewDocument v(kKinds);
  DocumentModel& d = *v.document;
  const Task<void> job = d.startViewJob(std::nullopt);
  d.prepareNumberKindLabels();
  ASSERT_TRUE(v.book().job().has_value());
  const Task<void> labels = *v.book().job();
  // The address of the token tells whether two handles belong to the same task; here the book must
  // hold a new one.
  EXPECT_NE(&labels.token(), &job.token());
  v.settle();
  // The replaced job must come to its end as well, not be left hanging behind the label task.
  EXPECT_TRUE(job.isReady());
  EXPECT_TRUE(labels.isReady());
  EXPECT_TRUE(v.book().data().count(4));

  ViewDocument closed(kKinds);
  closed.document->prepareNumberKindLabels();
  // The handle is copied before the document closes, so the task can still be asked afterwards
  // whether it ended.
  const Task<void> stopped = *closed.book().job();
  // Closed before anything has run, so the task finds a closed document: it must finish but store
  // no column data.
  testing::DocumentAccess::lifecycle(*closed.document).markClosed();
  closed.settle();
  EXPECT_TRUE(stopped.isReady());
  EXPECT_FALSE(closed.book().data().count(4));
}

// The area is the sole property of both events, so the column passed in must not show up in them.
TEST(NumberKindsTest, TheTypeBadgeMenuReportsItsArea) {
  ViewDocument v(kKinds);
  v.document->numberKindMenuShown(3);
  v.document->numberKindMenuDismissed(3);
  ASSERT_EQ(v.events("context_menu_shown").size(), 1u);
  EXPECT_EQ(v.events("context_menu_shown")[0].properties,
            (TelemetryProperties{{"area", TelemetryValue("type_badge")}}));
  ASSERT_EQ(v.events("context_menu_dismissed").size(), 1u);
  EXPECT_EQ(v.events("context_menu_dismissed")[0].properties,
            (TelemetryProperties{{"area", TelemetryValue("type_badge")}}));
}

}  // namespace
}  // namespace tsr
