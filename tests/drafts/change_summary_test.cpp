/*
 * Pins down two things read from an Overlay: the counts that summary gives and the hex text of
 * editsDigest. Edits are applied in order over one shared table, so the row and column numbers of
 * a later edit mean the grid as the earlier ones left it. The summary tests compare counts and
 * their JSON form. The digest tests hash a byte stream built by hand, then check that different
 * edits give different digests and that equal states agree whatever steps led to them.
 */
#include "core/drafts/change_summary.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <string>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/hex_digest.h"
#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using testing::gridText;
using testing::tableOf;

// A table of five data rows and four columns, as every case below edits it.
const CSVTable& grid() {
  // Built at the first call and then shared by the tests, which only read it; the edits live in
  // the overlays.
  static const CSVTable table = tableOf(gridText(5, 4), 0, true);
  return table;
}

Overlay edited(const std::vector<Edit>& edits) {
  Overlay overlay;
  // The undo edit that apply returns is dropped here; tests that need it call apply themselves.
  for (const Edit& e : edits) overlay.apply(e, grid());
  return overlay;
}

Edit cell(int64_t row, int64_t column, std::string text) {
  return Edit::operation(Operation::setCell(row, column, std::move(text)));
}

struct SummaryCase {
  const char* name;
  std::vector<Edit> edits;
  // Filled by position in the cases below: rows changed, columns added, rows deleted, rows added,
  // rows moved, columns deleted, columns moved.
  ChangeSummary expected;
};

TEST(ChangeSummaryTest, CountsEachKindOfEdit) {
  // Renames count together as one changed row, however many there are, and a cell set in an
  // inserted row adds nothing to the row being added. A move's destination is the block's first
  // position afterwards: two rows moved to 3 in a table of five end up as the last two.
  const std::array<SummaryCase, 12> cases{{
      {"nothing", {}, {}},
      {"two cells of one row", {cell(1, 0, "a"), cell(1, 3, "b")}, {1, 0, 0, 0, 0, 0, 0}},
      {"cells of two rows", {cell(0, 0, "a"), cell(4, 1, "b")}, {2, 0, 0, 0, 0, 0, 0}},
      {"a cell of an inserted row", {Edit::insertRows(2, 1), cell(2, 0, "new")},
       {0, 0, 0, 1, 0, 0, 0}},
      {"three renames", {Edit::renameColumn(0, "a"), Edit::renameColumn(1, "b"),
                         Edit::renameColumn(3, "c")},
       {1, 0, 0, 0, 0, 0, 0}},
      {"a rename and a cell", {Edit::renameColumn(0, "a"), cell(2, 2, "x")}, {2, 0, 0, 0, 0, 0, 0}},
      {"one row deleted, one inserted elsewhere",
       {Edit::deleteRows(IndexSet{1}), Edit::insertRows(4, 1)}, {0, 0, 1, 1, 0, 0, 0}},
      {"one row deleted, one inserted in its place",
       {Edit::deleteRows(IndexSet{1}), Edit::insertRows(1, 1)}, {0, 0, 1, 1, 0, 0, 0}},
      {"rows 0 and 1 moved to the end", {Edit::moveRows(0, 2, 3, false)}, {0, 0, 0, 0, 2, 0, 0}},
      {"two columns inserted", {Edit::insertColumns(1, 2)}, {0, 2, 0, 0, 0, 0, 0}},
      {"a column deleted", {Edit::deleteColumns(IndexSet{3})}, {0, 0, 0, 0, 0, 1, 0}},
      {"a column moved to the front", {Edit::moveColumns(3, 1, 0, false)}, {0, 0, 0, 0, 0, 0, 1}},
  }};
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(edited(c.edits)), c.expected);
  }
}

TEST(ChangeSummaryTest, UndoingAMoveCountsNothing) {
  Overlay overlay;
  // The returned edit takes back this very change, so it must be applied to the overlay in the
  // state the move left.
  const Edit undo = overlay.apply(Edit::moveRows(0, 2, 3, false), grid());
  ASSERT_EQ(summary(overlay).rowsMoved, 2);
  overlay.apply(undo, grid());
  // Comparing the whole summary also shows that the undo is not counted as a second move.
  EXPECT_EQ(summary(overlay), ChangeSummary{});
}

TEST(ChangeSummaryTest, EditedCellsOfADeletedRowAreNotChangedRows) {
  // Row 4 edited, then deleted: the edit travels away with it.
  const Overlay overlay = edited({cell(4, 0, "x"), Edit::deleteRows(IndexSet{4})});
  EXPECT_EQ(summary(overlay), (ChangeSummary{0, 0, 1, 0, 0, 0, 0}));
}

TEST(ChangeSummaryTest, EditedTitleRowsCountAsChanged) {
  // A header layout with two title lines turns the first two edited data
  // records into edited title records.
  const CSVTable plain = tableOf(gridText(5, 4), 0, true);
  const CSVTable titled = tableOf(gridText(5, 4), 2, true);
  Overlay overlay;
  overlay.apply(cell(0, 0, "x"), plain);
  overlay.apply(cell(3, 1, "y"), plain);
  const std::optional<Overlay> adapted = overlay.adapted(plain, titled);
  // The result is optional, so it is asserted before use.
  ASSERT_TRUE(adapted);
  ASSERT_FALSE(adapted->titles().empty());
  const ChangeSummary s = summary(*adapted);
  // Title records and data rows are held apart in the overlay but share one count.
  EXPECT_EQ(s.rowsChanged,
            static_cast<int64_t>(adapted->titles().size()) + adapted->rows().size());
  EXPECT_EQ(s.rowsChanged, 2);
}

TEST(ChangeSummaryTest, JsonFormHasTheSevenKeysInOrder) {
  // Seven different values, so two swapped fields would show in the text or in the way back.
  const ChangeSummary s{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(dumpJson(s.toJson()),
            "{\"rowsChanged\":1,\"columnsAdded\":2,\"rowsDeleted\":3,\"rowsAdded\":4,"
            "\"rowsMoved\":5,\"columnsDeleted\":6,\"columnsMoved\":7}");
  EXPECT_EQ(ChangeSummary::fromJson(*parseJson(dumpJson(s.toJson()))), s);
  // In turn: a key missing, a fraction, a number given as text, and an array in place of the
  // object. Each is valid JSON, so the refusal comes from fromJson and not from the parser.
  for (const char* bad : {
           R"({"rowsChanged":1,"columnsAdded":2,"rowsDeleted":3,"rowsAdded":4,"rowsMoved":5,"columnsDeleted":6})",
           R"({"rowsChanged":1.5,"columnsAdded":2,"rowsDeleted":3,"rowsAdded":4,"rowsMoved":5,"columnsDeleted":6,"columnsMoved":7})",
           R"({"rowsChanged":"1","columnsAdded":2,"rowsDeleted":3,"rowsAdded":4,"rowsMoved":5,"columnsDeleted":6,"columnsMoved":7})",
           R"([1,2,3,4,5,6,7])",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ChangeSummary::fromJson(*parseJson(bad)));
  }
}

TEST(EditsDigestTest, EmptyOverlayIsTheDigestOfNoBytes) {
  // SHA-256 of empty input. An overlay without edits therefore adds nothing to the stream, not
  // even the -1 marks seen in the streams further down.
  EXPECT_EQ(editsDigest(Overlay()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The bytes the digest is defined over, written out by hand: integers as
// eight little-endian bytes, texts as their length then their bytes.
struct DigestStream {
  std::vector<uint8_t> bytes;
  DigestStream& integer(int64_t v) {
    // Lowest byte first: 258 gives 2, 1 and six zeros. The value is made unsigned before the
    // shift, so -1 comes out as eight bytes of 255.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  DigestStream& text(const std::string& t) {
    // The length counts bytes, not characters, so "é" in UTF-8 has length 2. It also marks where
    // one text ends and the next begins.
    integer(static_cast<int64_t>(t.size()));
    bytes.insert(bytes.end(), t.begin(), t.end());
    return *this;
  }
};

// Each stream proves the byte layout, not just stability; and as fixed
// digests of fixed edits, a change here means stored consents of an earlier
// build no longer match.
TEST(EditsDigestTest, IsTheDigestOfTheStreamWrittenOutByHand) {
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    DigestStream stream;
  };
  // A stream lists the edited cells as row, column and text, closed by -1. Then come the row axis
  // and the column axis, where a lone -1 means there is none, and last the renames as column and
  // text. In the first case the three -1 are thus the end of the cells and two absent axes.
  const std::array<Case, 2> cases{{
      {"one cell edit and one rename",
       {cell(2, 1, "é"), Edit::renameColumn(3, "c3")},
       DigestStream().integer(2).integer(1).text("é")
           .integer(-1).integer(-1).integer(-1).integer(3).text("c3")},
      // Cell (2, 1) after the insert; row axis of 6 positions over 5, no column axis.
      {"a cell edit, an inserted row and a rename",
       {cell(1, 1, "x"), Edit::insertRows(0, 1), Edit::renameColumn(2, "n")},
       [] {
         DigestStream stream;
         // The cell was set at row 1, and the row inserted at 0 afterwards pushed it to 2.
         stream.integer(2).integer(1).text("x");
         // The -1 ends the cells; 6 and 5 are the row axis's length and base.
         stream.integer(-1).integer(6).integer(5);
         // From here each position gives its source and move count, and the inserted row comes
         // first with -1 and 0.
         stream.integer(-1).integer(0);
         for (int64_t r = 0; r < 5; ++r) stream.integer(r).integer(0);
         stream.integer(-1);
         stream.integer(2).text("n");
         return stream;
       }()},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(editsDigest(edited(c.edits)), hexDigest(Sha256::of(c.stream.bytes)));
  }
}

TEST(EditsDigestTest, DiffersForAnyChangeOfEdits) {
  using Edits = std::vector<Edit>;
  // Some pairs are close on purpose: "ab|c" and "a|bc" join to the same text and differ by their
  // lengths alone, and the two moves give the same row order and differ in their last argument.
  const std::array<std::pair<const char*, Edits>, 11> variants{{
      {"none", {}},
      {"ab|c", {cell(0, 0, "ab"), cell(0, 1, "c")}},
      {"a|bc", {cell(0, 0, "a"), cell(0, 1, "bc")}},
      {"rename", {Edit::renameColumn(0, "x")}},
      {"other rename", {Edit::renameColumn(0, "y")}},
      {"move", {Edit::moveRows(0, 2, 3, false)}},
      {"move marked back", {Edit::moveRows(0, 2, 3, true)}},
      {"last row deleted", {Edit::deleteRows(IndexSet{4})}},
      {"row inserted", {Edit::insertRows(0, 1)}},
      {"column inserted", {Edit::insertColumns(0, 1)}},
      {"column deleted", {Edit::deleteColumns(IndexSet{0})}},
  }};
  std::set<std::string> digests;
  for (const auto& [name, edits] : variants) {
    const std::string digest = editsDigest(edited(edits));
    EXPECT_EQ(digest.size(), 64u) << name;
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    // insert reports false in `second` when the digest is already in the set.
    EXPECT_TRUE(digests.insert(digest).second) << name << " repeats a digest";
    // Built again from a fresh overlay, so the digest must depend on the edits and not on one
    // object.
    EXPECT_EQ(editsDigest(edited(edits)), digest) << name << " is not stable";
  }
}

TEST(EditsDigestTest, SettingACellBackToTheFilesTextGivesTheDigestBefore) {
  Overlay overlay = edited({cell(3, 3, "kept")});
  const std::string before = editsDigest(overlay);
  // The text the file has at this cell, read while the cell is still unedited.
  const std::string original = overlay.baseValue(1, 2, grid());
  overlay.apply(cell(1, 2, "changed"), grid());
  EXPECT_NE(editsDigest(overlay), before);
  overlay.apply(cell(1, 2, original), grid());
  // Holds only if the cell's entry is gone from the digest, not kept with a text equal to the
  // file's.
  EXPECT_EQ(editsDigest(overlay), before);
}

TEST(EditsDigestTest, DeletingTheLastRowIsSeenThroughTheAxisBase) {
  const Overlay overlay = edited({Edit::deleteRows(IndexSet{4})});
  ASSERT_TRUE(overlay.rowAxis());
  // The four rows left are still in place, so the list looks like an untouched axis of four. Just
  // the base of 5 tells that a row is gone.
  EXPECT_EQ(overlay.rowAxis()->sourceList(), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(summary(overlay).rowsDeleted, 1);
  EXPECT_NE(editsDigest(overlay), editsDigest(Overlay()));
}

TEST(EditsDigestTest, RevisionPlaysNoPart) {
  const Overlay once = edited({cell(0, 0, "x")});
  Overlay thrice;
  const Edit undo = thrice.apply(Edit::insertRows(0, 1), grid());
  // Insert and undo leave no edit behind, yet the overlay has been changed three times in the end,
  // against once for the other.
  thrice.apply(undo, grid());
  thrice.apply(cell(0, 0, "x"), grid());
  // Both asserts set up the case: equal overlays with unequal revisions, without which equal
  // digests would prove nothing about the revision.
  ASSERT_EQ(once, thrice);
  ASSERT_NE(once.revision(), thrice.revision());
  EXPECT_EQ(editsDigest(once), editsDigest(thrice));
}

}  // namespace
}  // namespace tsr
