/*
 * Tests how journaled edits are turned back into an overlay and a table. cellExtent measures how
 * far an edit reaches, fitSheet uses such a reach to decide whether a sheet must grow, and
 * draftBaseLayout picks the layout that the lines are read against. replayEdits then applies the
 * edits in order, each under its own layout if it has one, skipping and logging what does not fit.
 * The strongest check is the random one, which compares a replay with the overlay built live from
 * the same edits.
 */
#include "core/document/journal_replay.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/foundation/app_error.h"
#include "core/foundation/log.h"
#include "support/csv_fixtures.h"
#include "support/overlay_fixtures.h"

namespace tsr {
namespace {

using testing::gridText;
using testing::openText;
using testing::tableOf;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct ExtentCase {
  const char* name;
  Edit edit;
  // Rows and columns a sheet needs to hold the edit, so one more than the last index. It is
  // nullopt for edits that set no cells and for positions that are negative or would overflow.
  std::optional<CellExtent> expected;
};

TEST(CellExtent, MeasuresCellEditsAndNothingElse) {
  // The rectangle starts at row 10 with three lines, the widest of four cells: 10 + 3 = 13 rows, 0
  // + 4 = 4 columns. Of the blocks, one needs 3 x 6 and the other 10 x 2, and the larger number on
  // each axis gives 10 x 6. One block with a bad position makes the whole edit unmeasurable.
  const std::array<ExtentCase, 13> cases{{
      {"one cell", Edit::operation(Operation::setCell(4, 2, "x")), CellExtent{5, 3}},
      {"cell at the origin", Edit::operation(Operation::setCell(0, 0, "")), CellExtent{1, 1}},
      {"negative row", Edit::operation(Operation::setCell(-1, 0, "x")), std::nullopt},
      {"negative column", Edit::operation(Operation::setCell(0, -3, "x")), std::nullopt},
      {"cell at the largest row", Edit::operation(Operation::setCell(kMax, 0, "x")), std::nullopt},
      {"rectangle", Edit::setCells(10, 0, {{"a"}, {"a", "b", "c", "d"}, {"a", "b"}}), CellExtent{13, 4}},
      {"rectangle without lines", Edit::setCells(7, 3, {}), CellExtent{7, 3}},
      {"rectangle past the largest column", Edit::setCells(0, kMax - 1, {{"a", "b"}}), std::nullopt},
      {"blocks", Edit::setBlocks({CellBlock{2, 5, {{"a"}}}, CellBlock{9, 0, {{"a", "b"}}}}), CellExtent{10, 6}},
      {"no blocks", Edit::setBlocks({}), std::nullopt},
      {"one bad block", Edit::setBlocks({CellBlock{1, 1, {{"a"}}}, CellBlock{-1, 0, {{"a"}}}}), std::nullopt},
      {"inserted rows", Edit::insertRows(3, 10), std::nullopt},
      {"renamed column", Edit::renameColumn(50, "name"), std::nullopt},
  }};
  for (const auto& c : cases) EXPECT_EQ(cellExtent(c.edit), c.expected) << c.name;
}

// A lettered sheet of 1000 x 26, as a new sheet starts.
CSVTable newSheet() { return openText("")->preview(0).sheet(1000, 26); }

TEST(FitSheet, GrowsOnlyWhatTheEditNeedsAndNeverPastTheInsertLimit) {
  const CSVTable sheet = newSheet();
  const Overlay none;
  struct Case {
    const char* name;
    Edit edit;
    bool fits;
    // Empty both when the edit already fits and when it is refused, so it has to be read together
    // with fits.
    std::optional<CellExtent> grownTo;  // rows, columns of the grown table
  };
  // Setting two cells at row 1500, column 30 needs 1501 rows and 32 columns. In the last two cases
  // the index equals the limit, so the sheet would need one more than that; they are refused
  // although fewer than the limit would be added to the existing rows or columns.
  const std::array<Case, 6> cases{{
      {"inside", Edit::operation(Operation::setCell(999, 25, "x")), true, std::nullopt},
      {"one row past", Edit::operation(Operation::setCell(1000, 0, "x")), true, CellExtent{1001, 26}},
      {"rows and columns past", Edit::setCells(1500, 30, {{"a", "b"}}), true, CellExtent{1501, 32}},
      {"structural", Edit::insertColumns(40, 2), true, std::nullopt},
      {"rows past the limit", Edit::operation(Operation::setCell(Overlay::kMaxInsertCount, 0, "x")), false,
       std::nullopt},
      {"columns past the limit", Edit::operation(Operation::setCell(0, Overlay::kMaxInsertCount, "x")), false,
       std::nullopt},
  }};
  for (const auto& c : cases) {
    const SheetFit fit = fitSheet(sheet, none, c.edit);
    EXPECT_EQ(fit.fits, c.fits) << c.name;
    ASSERT_EQ(fit.grown.has_value(), c.grownTo.has_value()) << c.name;
    if (fit.grown) {
      EXPECT_EQ(fit.grown->rowCount(), c.grownTo->rows) << c.name;
      EXPECT_EQ(fit.grown->columnCount(), c.grownTo->columns) << c.name;
    }
  }
}

// Row 600 lies inside the table's 1000 rows but outside the 500 still shown. A check against the
// table alone would not grow it, and the edit would then fall outside the overlay.
TEST(FitSheet, CountsTheOverlaysAxesNotTheTables) {
  const CSVTable sheet = newSheet();
  Overlay overlay;
  (void)overlay.apply(Edit::deleteRows(IndexSet::range(0, 500)), sheet);  // 500 rows are left
  const SheetFit fit = fitSheet(sheet, overlay, Edit::operation(Operation::setCell(600, 0, "x")));
  ASSERT_TRUE(fit.grown);
  // 101 rows missing on the shown axis: the table grows by as many.
  EXPECT_EQ(fit.grown->rowCount(), 1101);
}

TEST(DraftBaseLayout, FollowsTheRecordsTitleFlag) {
  // Two title lines above a header row; the older header decision is the file's own.
  const CSVTable titled = tableOf("Report\nMay\nname,age\nann,3\nbob,4\n", 2, true);
  DraftInfo info;
  info.titleLines = true;
  EXPECT_EQ(draftBaseLayout(info, titled), titled.detected());
  // Without the flag the record knows no title lines: the count is 0 and the header choice is the
  // older decision kept with the file, even though this file is detected with two titles.
  info.titleLines = false;
  EXPECT_EQ(draftBaseLayout(info, titled),
            HeaderLayout(0, titled.source()->titles().legacyHasHeader));
  // A lettered sheet keeps its detected layout whatever the record says.
  EXPECT_EQ(draftBaseLayout(info, newSheet()), HeaderLayout(0, false));
}

// One random edit of any case, positions around the table's size so that
// some of them do not fit.
Edit randomEdit(std::mt19937& random, int step) {
  // Gives 0 to n - 1. The cast to 32 bits needs n to be positive and small, as the calls below
  // are.
  auto pick = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint32_t>(n)); };
  const std::string text = "v" + std::to_string(step);
  // The table has 30 rows and 6 columns, so picks up to 33 and 7 reach past it at times. Earlier
  // inserts and deletes move that border, which makes both accepted and refused edits turn up.
  switch (pick(9)) {
    case 0: return Edit::setCells(pick(34), pick(8), {{text, text}, {text}});
    case 1: return Edit::setBlocks({CellBlock{pick(30), pick(6), {{text}}}, CellBlock{pick(34), pick(7), {{text}}}});
    case 2: return Edit::insertRows(pick(34), 1 + pick(3));
    case 3: return Edit::deleteRows(IndexSet::range(pick(32), 1 + pick(2)));
    case 4: return Edit::moveRows(pick(30), 1 + pick(2), pick(32), pick(2) == 0);
    case 5: return Edit::insertColumns(pick(7), 1);
    case 6: return Edit::deleteColumns(IndexSet{pick(7)});
    case 7: return Edit::renameColumn(pick(7), text);
    default: return Edit::operation(Operation::setCell(pick(34), pick(8), text));
  }
}

// Random live edits under changing header layouts, recorded as the journal
// records them (a layout only when it differs from the base one); replaying
// the record must rebuild the same overlay over the same layout.
TEST(ReplayEdits, RandomJournalsEqualApplyingTheirEditsDirectly) {
  // The seed makes a failing journal repeatable and is printed with the failure.
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    const CSVTable base = tableOf("Title\n" + gridText(30, 6), 1, true);
    const HeaderLayout baseLayout = base.layout();
    CSVTable live = base;
    Overlay overlay;
    std::vector<Edit> edits;
    std::vector<std::optional<HeaderLayout>> layouts;
    for (int step = 0; step < 80; ++step) {
      // About every sixth step tries another layout with 0 to 2 title lines, with or without a
      // header.
      if (random() % 6 == 0) {
        const CSVTable relaid = live.withLayout(random() % 3, random() % 2 == 0);
        // When the edits cannot follow the new layout, the step keeps the old one. Table and
        // overlay have to change together, since the overlay's positions are only right for the
        // layout it was adapted to.
        if (auto carried = overlay.adapted(live, relaid)) {
          live = relaid;
          overlay = *carried;
        }
      }
      const Edit edit = randomEdit(random, step);
      try {
        (void)overlay.apply(edit, live);
      } catch (const AppError&) {
        // The comparison at the end relies on a refused edit leaving the overlay as it was; a
        // half-applied one would be missing from the replay.
        continue;  // refused live, so never journaled
      }
      // Both vectors grow together, so layouts[i] belongs to edits[i]. An empty entry stands for
      // the base layout.
      edits.push_back(edit);
      layouts.push_back(live.layout() == baseLayout ? std::nullopt : std::optional(live.layout()));
    }
    ASSERT_FALSE(edits.empty());
    const ReplayedJournal replayed = replayEdits(base, edits, layouts, baseLayout, false, std::nullopt);
    EXPECT_EQ(replayed.overlay, overlay) << "seed " << seed;
    // The replay ends on the layout of the last journaled edit, or on the base layout if that line
    // named none.
    EXPECT_EQ(replayed.table.layout(), layouts.back().value_or(baseLayout)) << "seed " << seed;
    EXPECT_FALSE(replayed.savedOverlay) << "seed " << seed;
  }
}

// Looks for a part of a line in everything logged since the last clear, so each test that counts
// on an absent line must clear first.
bool logged(const std::string& line) {
  for (const auto& l : Log::lines()) {
    if (l.find(line) != std::string::npos) return true;
  }
  return false;
}

TEST(ReplayEdits, SkipsWhatNoLongerFitsAndAppliesTheRest) {
  Log::clear();
  const CSVTable table = tableOf("name,age\nann,3\nbob,4\n", 0, true);
  // The table has rows 0 and 1, so the middle edit does not fit. The third one shows that the
  // replay goes on after a skip.
  const std::vector<Edit> edits{Edit::operation(Operation::setCell(0, 0, "amy")),
                                Edit::operation(Operation::setCell(2, 0, "past the end")),
                                Edit::operation(Operation::setCell(1, 1, "5"))};
  // An empty list of layouts means that no line names one, so all of them use the base layout.
  const ReplayedJournal replayed = replayEdits(table, edits, {}, table.layout(), false, std::nullopt);
  EXPECT_EQ(replayed.overlay.value(0, 0), "amy");
  EXPECT_EQ(replayed.overlay.value(1, 1), "5");
  EXPECT_FALSE(replayed.overlay.value(2, 0));
  EXPECT_FALSE(replayed.tableChanged);
  EXPECT_TRUE(logged("DocumentModel: a journaled setCell does not fit the file and was skipped: outOfRange"));
}

TEST(ReplayEdits, FollowsEachLinesLayoutOrSkipsItWhenTheTableIsTooShort) {
  // Two records only: two title lines and a header row need a third.
  const CSVTable twoRecords = tableOf("a,b\nc,d\n", 0, true);
  struct Case {
    const char* name;
    HeaderLayout layout;
    bool applied;
  };
  // With two records, two titles and a header have no record for the header. Two titles without
  // one use up the file and leave no data rows, which is still a valid layout.
  const std::array<Case, 3> cases{{
      {"two titles and a header", HeaderLayout(2, true), false},
      {"two titles, no header", HeaderLayout(2, false), true},
      {"negative titles", HeaderLayout(-1, false), false},
  }};
  for (const auto& c : cases) {
    Log::clear();
    // Inserting a first column fits any table, so only the layout decides.
    const ReplayedJournal replayed =
        replayEdits(twoRecords, {Edit::insertColumns(0, 1)}, {c.layout}, twoRecords.layout(), false, std::nullopt);
    // A line whose layout cannot be followed loses its edit too; applying it under another layout
    // could put it in the wrong place.
    EXPECT_EQ(replayed.overlay.isEmpty(), !c.applied) << c.name;
    EXPECT_EQ(replayed.tableChanged, c.applied) << c.name;
    if (c.applied) {
      EXPECT_EQ(replayed.table.layout(), c.layout) << c.name;
    }
    EXPECT_EQ(logged("DocumentModel: a journaled insertColumns names a header row its edits cannot follow, skipped"),
              !c.applied)
        << c.name;
  }
}

TEST(ReplayEdits, GrowsAnUntitledSheetToFitItsEdits) {
  Log::clear();
  const CSVTable sheet = newSheet();
  // The first edit asks for 1201 rows, the second for 30 + 2 = 32 columns. The third passes the
  // limit and is skipped, and the last shows that the skip does not end the replay.
  const std::vector<Edit> edits{Edit::operation(Operation::setCell(1200, 3, "far down")),
                                Edit::setCells(5, 30, {{"far", "right"}}),
                                Edit::operation(Operation::setCell(Overlay::kMaxInsertCount, 0, "absurd")),
                                Edit::operation(Operation::setCell(0, 0, "top"))};
  // The flag set to true lets the table grow, and the sizes below are the largest reached by the
  // edits that were applied.
  const ReplayedJournal grown = replayEdits(sheet, edits, {}, sheet.layout(), true, std::nullopt);
  EXPECT_TRUE(grown.tableChanged);
  EXPECT_EQ(grown.table.rowCount(), 1201);
  EXPECT_EQ(grown.table.columnCount(), 32);
  EXPECT_EQ(grown.overlay.value(1200, 3), "far down");
  EXPECT_EQ(grown.overlay.value(5, 31), "right");
  EXPECT_EQ(grown.overlay.value(0, 0), "top");
  EXPECT_TRUE(logged("a journaled setCell does not fit the file and was skipped"));

  // A named file never grows: the same edits past its end are skipped.
  const ReplayedJournal named = replayEdits(sheet, edits, {}, sheet.layout(), false, std::nullopt);
  // The same sheet with the flag off keeps its table, so of these edits just the one at the top
  // left fits.
  EXPECT_FALSE(named.tableChanged);
  EXPECT_EQ(named.overlay.value(0, 0), "top");
  EXPECT_FALSE(named.overlay.value(1200, 3));
}

TEST(ReplayEdits, KeepsTheOverlayAfterTheSavedLines) {
  const CSVTable table = tableOf(gridText(5, 3), 0, true);
  const std::vector<Edit> edits{Edit::operation(Operation::setCell(0, 0, "a")),
                                Edit::operation(Operation::setCell(1, 0, "b")),
                                Edit::operation(Operation::setCell(2, 0, "c"))};
  // The count runs one past the three edits: 4 has to give the same overlay as 3 rather than none.
  for (int64_t saved = 0; saved <= 4; ++saved) {
    const ReplayedJournal replayed = replayEdits(table, edits, {}, table.layout(), false, saved);
    const ReplayedJournal prefix = replayEdits(
        table, std::vector<Edit>(edits.begin(), edits.begin() + std::min<int64_t>(saved, 3)), {}, table.layout(),
        false, std::nullopt);
    // Given a count, there is an overlay even for 0 saved lines, and it is empty; without a count
    // there is none, as the random test checks.
    ASSERT_TRUE(replayed.savedOverlay) << saved;
    EXPECT_EQ(*replayed.savedOverlay, prefix.overlay) << saved;
  }
}

}  // namespace
}  // namespace tsr
