/*
 * Checks the sum shown for selected cells in both ways it is reached, at once and as a background
 * job. Random cells are written as CSV, opened as a document and also summed by a plain loop, so
 * the engine is measured against an independent answer. Other tests step the job by hand: select
 * starts it, runMain carries it to its first wait, and settle lets outstanding work finish.
 * Between those steps a test can supersede the job, deselect, or close or drop the document.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/view/selection_sum.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::ViewDocument;

// One cell of the model: what the text is as a number.
struct Cell {
  std::string text;
  bool number = false;
  long double value = 0;  // finite numbers
  int infinity = 0;       // +1 or -1
  int64_t decimals = 0;
};

// Draws from 20 even chances: a blank, a word, an infinity, otherwise a number of up to three
// decimals. A percent column takes no infinity, so there the third chance also becomes a number.
// The percent sign is only text here: "12%" is kept as 12, not 0.12.
Cell randomNumber(std::mt19937_64& random, bool percent) {
  Cell cell;
  const uint64_t draw = random() % 20;
  if (draw == 0) return cell;  // blank
  if (draw == 1) {
    cell.text = "n/a";
    return cell;
  }
  if (draw == 2 && !percent) {
    cell.number = true;
    cell.infinity = random() % 2 ? 1 : -1;
    cell.text = cell.infinity > 0 ? "\xE2\x88\x9E" : "-\xE2\x88\x9E";
    return cell;
  }
  cell.number = true;
  cell.decimals = static_cast<int64_t>(random() % 4);
  int64_t scaled = static_cast<int64_t>(random() % 2'000'000) - 1'000'000;
  // Zeros go in front until at least one digit is left of the point. With scaled -5 and 2
  // decimals, "5" grows to "005", then "0.05", then "-0.05", while value becomes -5 / 100.
  std::string digits = std::to_string(std::llabs(scaled));
  while (static_cast<int64_t>(digits.size()) <= cell.decimals) digits.insert(0, "0");
  if (cell.decimals > 0) digits.insert(digits.size() - static_cast<size_t>(cell.decimals), ".");
  cell.text = (scaled < 0 ? "-" : "") + digits + (percent ? "%" : "");
  cell.value = static_cast<long double>(scaled) / std::pow(10.0L, static_cast<long double>(cell.decimals));
  return cell;
}

// Columns: two plain number columns, a percent column and a text column.
struct Sheet {
  std::vector<std::vector<Cell>> rows;  // [row][column]
  std::vector<bool> percent{false, true, false, false};
  std::vector<bool> numeric{true, true, true, false};

  explicit Sheet(int64_t count, std::mt19937_64& random) {
    for (int64_t r = 0; r < count; ++r) {
      std::vector<Cell> row;
      for (size_t c = 0; c < 3; ++c) row.push_back(randomNumber(random, percent[c]));
      // Every few rows a number, so that the plain column mostly reads as one.
      row[0] = r % 3 == 0 && row[0].text.empty() ? randomNumber(random, false) : row[0];
      Cell word;
      word.text = "w" + std::to_string(r);
      row.push_back(word);
      rows.push_back(std::move(row));
    }
  }
  std::string csv() const {
    std::string text = "amount,rate,other,name\n";
    for (const auto& row : rows) {
      for (size_t c = 0; c < row.size(); ++c) text += (c ? "," : "") + row[c].text;
      text += "\n";
    }
    return text;
  }
};

// The sum of the model's cells under the selected view cells.
ViewEngine::Sum reference(const Sheet& sheet, const ViewState& view, int64_t firstRow, int64_t lastRow,
                          int64_t firstColumn, int64_t lastColumn, long double& exact) {
  ViewEngine::Sum sum;
  exact = 0;
  // Both axes are clipped to the view. A selection wholly outside leaves the end below the start,
  // so the loops do not run and the sum stays empty: of 400 rows, 405 to 600 becomes 405 to 399.
  const int64_t r0 = std::max<int64_t>(firstRow, 0), r1 = std::min(lastRow, view.rowCount - 1);
  const int64_t c0 = std::max<int64_t>(firstColumn, 0), c1 = std::min(lastColumn, view.columnCount - 1);
  for (int64_t vc = c0; vc <= c1; ++vc) {
    // The cells are stored in file order, so view indexes are mapped back first. With file column
    // 1 hidden, view column 1 is file column 2.
    const auto column = static_cast<size_t>(view.fileColumn(vc));
    if (!sheet.numeric[column]) continue;
    bool added = false;
    for (int64_t vr = r0; vr <= r1; ++vr) {
      const Cell& cell = sheet.rows[static_cast<size_t>(view.fileRow(vr))][column];
      if (!cell.number) continue;
      added = true;
      ++sum.numbers;
      sum.decimals = std::max(sum.decimals, cell.decimals);
      if (cell.infinity > 0) sum.positive = true;
      if (cell.infinity < 0) sum.negative = true;
      // Infinities are counted and flagged but kept out of the total: one would swamp the finite
      // numbers, and two of opposite sign give no number.
      if (!cell.infinity) exact += cell.value;
    }
    // One number from a column without percent signs is enough to set plain; a sum over the
    // percent column alone leaves it false.
    if (added && !sheet.percent[column]) sum.plain = true;
  }
  sum.total = static_cast<double>(exact);
  return sum;
}

// Asks for every column and lets the requests finish, so that a later select finds its data in
// place and can sum at once.
void loadAllData(ViewDocument& v) {
  std::vector<Task<std::shared_ptr<const ColumnData>>> loads;
  for (int64_t c = 0; c < v.document->columnCount(); ++c) loads.push_back(v.document->columnData(c));
  v.settle();
}

TEST(SelectionSummaryTest, AtOnceBackgroundAndReferenceSumsAgree) {
  std::mt19937_64 random(153);
  const Sheet sheet(400, random);
  ViewDocument v(sheet.csv());
  DocumentModel& d = *v.document;
  for (int64_t c = 0; c < 3; ++c) ASSERT_EQ(d.columnType(c), ColumnType::number) << c;
  loadAllData(v);
  ASSERT_TRUE(v.book().data().at(1)->percent);

  int summed = 0;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Rounds 0 to 39 use the file order and 40 to 79 a row list sorted on column 0. From 80 on,
    // column 1 is hidden and rows are sorted on column 2, so both index mappings are covered.
    if (round == 40) {
      v.document->install(v.withSteps({ViewStep::sort(0, false)}), std::nullopt, false);
      v.settle();
      ASSERT_NE(v.book().rows(), nullptr);
    }
    if (round == 80) {
      v.document->install(v.withSteps({ViewStep::hide(1), ViewStep::sort(2, true)}), std::nullopt,
                          false);
      v.settle();
    }
    // Starts run from row -10 to 409 and column -1 to 3, so selections can cross each edge or miss
    // the view. An end is never below its start, so ClosedRange::of gets ordered bounds.
    const int64_t r0 = static_cast<int64_t>(random() % 420) - 10;
    const int64_t r1 = r0 + static_cast<int64_t>(random() % 400);
    const int64_t c0 = static_cast<int64_t>(random() % 5) - 1;
    const int64_t c1 = c0 + static_cast<int64_t>(random() % 4);
    const GridSelection selection(*ClosedRange::of(r0, r1), *ClosedRange::of(c0, c1));

    loadAllData(v);  // the background sum below loads only the columns it sums
    d.select(selection);
    EXPECT_FALSE(v.book().summaryJob().valid());  // every column has its data
    const std::optional<SelectionSummary> atOnce = v.book().summary();

    // Forgetting what was computed sends the same selection down the background path, so both ways
    // answer the same question.
    v.book().forgetComputed(false);
    d.refreshSelectionSummary();
    const Task<std::optional<SelectionSummary>> waited = d.selectionSummary();
    v.settle();
    ASSERT_TRUE(waited.isReady());
    const std::optional<SelectionSummary> background = waited.result();
    EXPECT_EQ(background, v.book().summary());

    long double exact = 0;
    const ViewEngine::Sum expected = reference(sheet, d.view(), r0, r1, c0, c1, exact);
    const std::optional<SelectionSummary> wanted = SelectionSummary::of(expected, d.locale());
    ASSERT_EQ(atOnce.has_value(), wanted.has_value());
    ASSERT_EQ(background.has_value(), wanted.has_value());
    EXPECT_EQ(v.book().selectionText(), wanted ? std::optional(wanted->text) : std::nullopt);
    if (!wanted) continue;
    ++summed;
    for (const SelectionSummary& got : {*atOnce, *background}) {
      EXPECT_EQ(got.count, wanted->count);
      EXPECT_EQ(got.text, wanted->text);  // decimals and flags show in it
      ASSERT_EQ(got.sum.has_value(), wanted->sum.has_value());
      // The tolerance grows with the size of the sum. Infinite sums are compared exactly, as the
      // difference of two equal infinities is not a number.
      if (wanted->sum && std::isfinite(*wanted->sum)) {
        EXPECT_NEAR(*got.sum, static_cast<double>(exact), 1e-9 * (1 + std::fabs(*wanted->sum)));
      } else if (wanted->sum) {
        EXPECT_EQ(*got.sum, *wanted->sum);
      }
    }
  }
  // Guards against a loop that passes because nearly every round was skipped for want of a
  // summary.
  EXPECT_GT(summed, 60);
}

// One number column of n rows (the values 0 to 9 over and over) and a second one.
std::string numberSheet(int64_t rows) {
  std::string text = "n,m\n";
  for (int64_t r = 0; r < rows; ++r) {
    text += std::to_string(r % 10) + "," + std::to_string(r % 7) + "\n";
  }
  return text;
}

// The limit is 100,000 selected cells: that many are summed within select, and one more starts a
// job even though the column data is loaded. The job tells the host twice, once for the waiting
// text and once for the result.
TEST(SelectionSummaryTest, MoreThanAHundredThousandCellsAreSummedInTheBackground) {
  ViewDocument v(numberSheet(100'001));
  DocumentModel& d = *v.document;
  loadAllData(v);
  int told = 0;
  d.setOnSelectionChange([&] { ++told; });

  d.select(GridSelection(*ClosedRange::of(0, 99'999), ClosedRange::single(0)));
  EXPECT_FALSE(v.book().summaryJob().valid());
  ASSERT_TRUE(v.book().summary().has_value());
  EXPECT_EQ(v.book().summary()->count, 100'000);
  EXPECT_EQ(d.statusSelection(), v.book().summary()->text);
  EXPECT_EQ(told, 1);

  d.select(GridSelection(*ClosedRange::of(0, 100'000), ClosedRange::single(0)));
  EXPECT_TRUE(v.book().summaryJob().valid());
  EXPECT_FALSE(v.book().summary().has_value());
  EXPECT_EQ(d.statusSelection(), "Summing 100,001 cells\xE2\x80\xA6");
  EXPECT_EQ(told, 2);
  v.settle();
  ASSERT_TRUE(v.book().summary().has_value());
  EXPECT_EQ(v.book().summary()->count, 100'001);
  // 100,001 rows hold 10,000 full runs of 0 to 9, each worth 45, and one last 0: 10,000 * 45 =
  // 450,000.
  EXPECT_EQ(v.book().summary()->sum, 450'000.0);
  EXPECT_EQ(d.statusSelection(), v.book().summary()->text);
  EXPECT_EQ(told, 3);
}

TEST(SelectionSummaryTest, ASupersededSumIsDroppedAndTheWaiterGetsTheNewest) {
  ViewDocument v(numberSheet(100'001));
  DocumentModel& d = *v.document;
  loadAllData(v);
  d.select(GridSelection(*ClosedRange::of(0, 100'000), ClosedRange::single(0)));
  // The handle is kept because the next select puts another job in its place. The wait is
  // requested during the first job, yet has to yield the second one's result.
  const Task<void> first = v.book().summaryJob();
  const Task<std::optional<SelectionSummary>> waited = d.selectionSummary();
  v.runMain();  // the first task waits for its sum on the pool
  EXPECT_FALSE(first.isReady());

  d.select(GridSelection(*ClosedRange::of(0, 100'000), *ClosedRange::of(0, 1)));
  EXPECT_TRUE(first.isCancelled());
  EXPECT_EQ(d.statusSelection(), "Summing 200,002 cells\xE2\x80\xA6");
  v.settle();
  ASSERT_TRUE(waited.isReady());
  ASSERT_TRUE(waited.result().has_value());
  EXPECT_EQ(waited.result()->count, 200'002);
  EXPECT_EQ(v.book().summary(), waited.result());

  // A refresh without a selection while a sum runs: the sum never lands.
  d.select(GridSelection(*ClosedRange::of(0, 100'000), ClosedRange::single(1)));
  v.runMain();
  d.deselect();
  v.settle();
  EXPECT_EQ(v.book().summary(), std::nullopt);
  EXPECT_EQ(d.statusSelection(), std::nullopt);
}

// The scans a superseded sum waits for are shared with whoever asks next
// and hold data the book keeps: they run on and are stored.
TEST(SelectionSummaryTest, ASupersededSumLeavesItsColumnScansToFinish) {
  ViewDocument v(numberSheet(100'001));
  DocumentModel& d = *v.document;
  // No column data is loaded beforehand, so the job first has to wait for a scan of its column.
  d.select(GridSelection(*ClosedRange::of(0, 100'000), ClosedRange::single(0)));
  ASSERT_TRUE(v.book().summaryJob().valid());
  const Task<void> summing = v.book().summaryJob();
  v.runMain();  // the sum waits for the scan of its column
  ASSERT_EQ(v.book().checks().size(), 1u);
  ASSERT_TRUE(v.book().data().empty());

  d.deselect();
  EXPECT_TRUE(summing.isCancelled());
  v.settle();
  EXPECT_TRUE(summing.isReady());
  // Cancelling ends the summing task but not the scan, so the keys of all 100,001 rows arrive
  // although no summary does.
  ASSERT_TRUE(v.book().data().count(0));
  EXPECT_EQ(v.book().data().at(0)->keys.size(), 100'001u);
  EXPECT_EQ(v.book().summary(), std::nullopt);
  EXPECT_EQ(d.statusSelection(), std::nullopt);
}

// A background sum whose numbers come back after the document closed, or
// after it was dropped, tells nobody and leaves no summary.
TEST(SelectionSummaryTest, ASumThatFinishesAfterCloseOrDropLandsNowhere) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "closed");
    ViewDocument v(numberSheet(100'001));
    loadAllData(v);
    int told = 0;
    v.document->setOnSelectionChange([&] { ++told; });
    v.document->select(GridSelection(*ClosedRange::of(0, 100'000), ClosedRange::single(0)));
    ASSERT_TRUE(v.book().summaryJob().valid());
    const Task<void> summing = v.book().summaryJob();
    v.runMain();  // the sum now waits on the pool
    ASSERT_GT(v.compute.pool.pending(), 0u);
    ASSERT_FALSE(summing.isReady());
    const int toldBefore = told;

    const std::weak_ptr<DocumentModel> weak = v.document;
    if (drop) {
      v.document.reset();
      // The waiting job must not own the document, or giving up the last outside reference would
      // not end it.
      ASSERT_TRUE(weak.expired());
    } else {
      v.document->close();
    }
    v.settle();
    EXPECT_TRUE(summing.isReady());
    EXPECT_EQ(told, toldBefore);
    if (!drop) {
      EXPECT_EQ(v.book().summary(), std::nullopt);
    }
  }
}

TEST(SelectionSummaryTest, NegativeAndReversedSelectionsAreClippedToTheView) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    int64_t r0, r1, c0, c1;
    std::optional<int64_t> count;  // numbers summed; none: no summary
  };
  // The sheet has five rows and two number columns. Rows -3 to 1 clip to rows 0 and 1 and give 2
  // numbers; everything gives 5 * 2 = 10.
  const std::array<Case, 10> cases{{
      {"rows before 0", -3, 1, 0, 0, 2},
      {"rows wholly before 0", -5, -2, 0, 1, std::nullopt},
      {"both axes before 0", -5, -2, -3, -1, std::nullopt},
      {"columns before 0", 0, 4, -3, -1, std::nullopt},
      {"columns into the view", 0, 1, -3, 0, 2},
      {"everything", kMin, kMax, kMin, kMax, 10},
      {"past the last row", 3, 10, 0, 0, 2},
      {"from the row count on", 5, 9, 0, 1, std::nullopt},
      {"from the column count on", 0, 4, 3, 5, std::nullopt},
      {"a text column", 0, 4, 2, 2, std::nullopt},
  }};
  ViewDocument v("a,b,c\n1,10,x\n2,20,y\n3,30,z\n4,40,w\n5,50,v\n");
  DocumentModel& d = *v.document;
  loadAllData(v);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.select(GridSelection(*ClosedRange::of(c.r0, c.r1), *ClosedRange::of(c.c0, c.c1)));
    v.settle();
    // The clipped size decides how a sum runs: the widest case spans the whole int64 range yet
    // comes to 15 cells, so no job starts. The length of that unclipped range would overflow
    // int64.
    EXPECT_FALSE(v.book().summaryJob().valid());
    ASSERT_EQ(v.book().summary().has_value(), c.count.has_value());
    if (c.count) {
      EXPECT_EQ(v.book().summary()->count, *c.count);
    } else {
      EXPECT_EQ(d.statusSelection(), std::nullopt);
    }
  }
  // Through a row list: view rows -2 ... 1 are the two largest values.
  v.document->install(v.withSteps({ViewStep::sort(0, false)}), std::nullopt, false);
  v.settle();
  d.select(GridSelection(*ClosedRange::of(-2, 1), ClosedRange::single(0)));
  ASSERT_TRUE(v.book().summary().has_value());
  // Clipping leaves view rows 0 and 1, which hold 5 and 4. Read in file order they would be 1 and
  // 2 and give 3.
  EXPECT_EQ(v.book().summary()->sum, 9.0);
}

// A lone number makes no summary, so for a single formatted cell the book keeps its raw text
// instead. The host is told when that text appears and when it goes, but not for a repeated
// selection or a change from nothing to nothing.
TEST(SelectionSummaryTest, ASingleFormattedCellKeepsItsRawTextAndTellsTheHostOnce) {
  ViewDocument v("name,Fee,id\nAnn,1.5,7\nBob,n/a,8\n");
  DocumentModel& d = *v.document;
  loadAllData(v);
  int told = 0;
  d.setOnSelectionChange([&] { ++told; });

  d.select(GridSelection(ClosedRange::single(0), ClosedRange::single(1)));
  EXPECT_EQ(v.book().summary(), std::nullopt);
  EXPECT_EQ(d.statusSelection(), std::nullopt);
  EXPECT_EQ(v.book().rawText(), "1.5");
  EXPECT_EQ(told, 1);
  d.select(GridSelection(ClosedRange::single(0), ClosedRange::single(1)));
  EXPECT_EQ(told, 1);  // nothing changed

  // Two cells, one number: no summary; the raw text goes.
  d.select(GridSelection(*ClosedRange::of(0, 1), ClosedRange::single(1)));
  EXPECT_EQ(v.book().summary(), std::nullopt);
  EXPECT_EQ(v.book().rawText(), std::nullopt);
  EXPECT_EQ(told, 2);
  // An as-written cell alone has no raw text to keep.
  d.select(GridSelection(ClosedRange::single(0), ClosedRange::single(2)));
  EXPECT_EQ(v.book().rawText(), std::nullopt);
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace tsr
