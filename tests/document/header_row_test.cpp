// The header-row choice: its refusals in order, the title strip, the layout
// applied again after a read, and undo.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::ViewDocument;

// Lets queued work run before asking for the result, since a choice or a reset may finish later.
// The task is taken by value, so it stays alive until that work is done.
template <typename T>
void finish(ViewDocument& v, Task<T> task) {
  v.settle();
  EXPECT_TRUE(task.isReady());
}

// Returns the reasons in the order the refusals were sent. A refusal sent by another operation
// fails the test that called this.
std::vector<std::string> refusalReasons(const ViewDocument& v) {
  std::vector<std::string> reasons;
  for (const auto& event : v.events("op_refused")) {
    EXPECT_EQ(event.properties.at("op").stringValue(), "header_row");
    reasons.push_back(event.properties.at("reason").stringValue());
  }
  return reasons;
}

// Every condition from the case's own on holds at once, so each answer is
// the first of the checks that applies.
TEST(HeaderRowTest, TheRefusalsComeInTheirOrder) {
  struct Case {
    const char* reason;  // nullptr: the row may be chosen
    const char* message;
  };
  // The position in this list drives the setup below: condition i is put in place when k <= i, so
  // case k drops the first k conditions and keeps the rest. For k = 3 the file is indexed, named
  // and unsorted, but the row is the last one and both axes carry edits, so last_row must win. A
  // new condition needs its place here and shifted bounds below.
  const std::vector<Case> cases{
      {"not_indexed", "The file is still loading. Try again when it has loaded."},
      {"untitled", "Save the sheet as a file to choose a header row."},
      {"view_active", "Remove the sort and filter chips to choose a header row."},
      {"last_row", "A sheet keeps at least one row."},
      {"columns_edited", "Save or undo the column edits to choose a header row."},
      {"rows_edited", "Save or undo the row edits above this row to choose it as the header."},
      {nullptr, nullptr},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.reason ? c.reason : "allowed");
    ViewDocument v(testing::gridText(5, 3));
    const HeaderLayout detected = v.document->table().layout();
    ASSERT_EQ(detected, v.document->table().detected());
    Overlay overlay;
    // Inserting at 0 puts the new row above row 2, the row asked about from k = 4 on. Row 2 is not
    // the last one, so last_row no longer hides the two checks on edits.
    if (k <= 5) overlay.apply(Edit::insertRows(0, 1), v.document->table());      // rows above
    if (k <= 4) overlay.apply(Edit::insertColumns(1, 1), v.document->table());   // a column axis
    v.document->setOverlay(overlay);
    // The last row: 6 rows with the inserted one, 5 without.
    const int64_t row = k <= 3 ? v.document->rowCount() - 1 : 2;
    if (k <= 2) {
      v.document->install(v.withSteps({ViewStep::sort(0, true)}), std::nullopt, false);
      v.settle();
    } else {
      // Hidden columns alone do not lock the choice.
      v.document->install(v.withSteps({ViewStep::hide(2)}), std::nullopt, false);
    }
    if (k <= 1) DocumentAccess::identity(*v.document).setUntitled(true);
    if (k == 0) v.document->setPhase(DocumentPhase::loading());
    // Drops whatever the setup left to undo, so the stack sizes below count the choice alone.
    DocumentAccess::history(*v.document).clear(UndoHistory::Direction::undo);

    const std::optional<HeaderRowRefusal> refusal = v.document->headerRowRefusal(row);
    EXPECT_EQ(v.document->headerRowAllowed(row), c.reason == nullptr);
    if (!c.reason) {
      EXPECT_FALSE(refusal);
      EXPECT_FALSE(v.document->headerRowLock(row));
      finish(v, v.document->useAsHeaderRow(row, HeaderRowVia::contextMenu));
      // Rows are counted from below the header, so the chosen record is the old titles plus one
      // plus row. Everything above it becomes a title line: with no titles and row 2 that is 0 + 1
      // + 2 = 3.
      EXPECT_EQ(v.document->table().layout(), HeaderLayout(detected.titles + 1 + row, true));
      EXPECT_EQ(v.events("header_row_set").size(), 1u);
      EXPECT_EQ(v.events("header_row_set")[0].properties.at("via").stringValue(), "context_menu");
      EXPECT_EQ(v.document->undoStack().size(), 1u);
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, c.reason);
    // Nothing locks while the file loads; the choice itself is refused.
    EXPECT_EQ(v.document->headerRowLock(row),
              k == 0 ? std::nullopt : std::optional<std::string>(c.message));
    // A refused choice reports its reason and shows its message, but moves neither the layout nor
    // the undo stack.
    finish(v, v.document->useAsHeaderRow(row, HeaderRowVia::contextMenu));
    EXPECT_EQ(refusalReasons(v), std::vector<std::string>{c.reason});
    ASSERT_FALSE(v.messages.empty());
    EXPECT_EQ(v.messages.back().text, c.message);
    EXPECT_EQ(v.document->table().layout(), detected);
    EXPECT_TRUE(v.document->undoStack().empty());
    EXPECT_TRUE(v.events("header_row_set").empty());
  }
}

TEST(HeaderRowTest, ARowInsertedBelowTheChosenRowDoesNotBlockIt) {
  ViewDocument v(testing::gridText(6, 2));
  Overlay overlay;
  // The inserted row becomes row 4 and pushes r4 down to row 5, where the next edit sets a cell.
  overlay.apply(Edit::insertRows(4, 1), v.document->table());
  overlay.apply(Edit::operation(Operation::setCell(5, 1, "kept")), v.document->table());
  v.document->setOverlay(overlay);
  // Row 4 is the inserted row itself, which is no record of the file and cannot be its header. Row
  // 3 is a record with the insertion below it.
  EXPECT_FALSE(v.document->headerRowAllowed(4));
  EXPECT_TRUE(v.document->headerRowAllowed(3));
  finish(v, v.document->useAsHeaderRow(2, HeaderRowVia::contextMenu));
  EXPECT_EQ(v.document->table().layout(), HeaderLayout(3, true));
  // The rows below moved up with their edits: r3 is data row 0.
  EXPECT_EQ(v.document->cell(0, 0), "r3c0");
  EXPECT_EQ(v.document->cell(1, 0), "");  // the inserted row
  EXPECT_EQ(v.document->cell(2, 1), "kept");
  // Seven rows were shown and rows 0 to 2 left the data: 7 - 3 = 4.
  EXPECT_EQ(v.document->rowCount(), 4);
}

TEST(HeaderRowTest, TheLastRowIsRefusedAndTheOneBeforeLeavesOneDataRow) {
  ViewDocument v(testing::gridText(4, 2));
  finish(v, v.document->useAsHeaderRow(3, HeaderRowVia::contextMenu));
  EXPECT_EQ(refusalReasons(v), std::vector<std::string>{"last_row"});
  // Of rows 0 to 3, choosing 2 leaves r3 as data, the fewest rows a sheet may keep.
  finish(v, v.document->useAsHeaderRow(2, HeaderRowVia::contextMenu));
  EXPECT_EQ(v.document->rowCount(), 1);
  EXPECT_EQ(v.document->cell(0, 1), "r3c1");
  EXPECT_EQ(v.document->columnNames(), (std::vector<std::string>{"r2c0", "r2c1"}));
  // Negative rows and rows past the view are ignored without a word.
  finish(v, v.document->useAsHeaderRow(-1, HeaderRowVia::contextMenu));
  finish(v, v.document->useAsHeaderRow(5, HeaderRowVia::contextMenu));
  // The first entry is from row 3 above and the second from row 5, past the single row now left;
  // row -1 adds none.
  EXPECT_EQ(refusalReasons(v), (std::vector<std::string>{"last_row", "last_row"}));  // past the end too
}

TEST(HeaderRowTest, ChoosingRowZeroMakesTheOldHeaderTheTitleLineAndUndoRedoFollow) {
  // The second name is empty on purpose: the title strip leaves empty fields out, so the line
  // gives two parts joined by one separator.
  ViewDocument v("name,,city\nAnn,30,Oslo\nBob,10,Rome\nCy,20,Oslo\n");
  const HeaderLayout detected = v.document->table().detected();
  ASSERT_EQ(detected, HeaderLayout(0, true));
  EXPECT_EQ(v.document->titleStripText(), std::nullopt);
  EXPECT_FALSE(v.document->headerRowOverridden());
  int undoSteps = 0;
  v.document->setOnViewUndoStep([&] { ++undoSteps; });
  // The selection is made under the old layout, where row 0 is Ann's. After the choice the same
  // numbers would mean other cells, so it has to be cleared.
  v.document->select(GridSelection{*ClosedRange::of(0, 1), *ClosedRange::of(0, 1)});

  finish(v, v.document->useAsHeaderRow(0, HeaderRowVia::contextMenu));
  EXPECT_EQ(v.document->titleLineCount(), 1);
  EXPECT_EQ(v.document->titleStripText(), "name \u00b7 city");
  EXPECT_TRUE(v.document->headerRowOverridden());
  // The book keeps the header's record number counted from 0, which equals the number of title
  // lines. It holds nothing while the detected layout is in force.
  EXPECT_EQ(v.book().headerRow(), 1);
  EXPECT_EQ(v.document->columnNames()[0], "Ann");
  EXPECT_FALSE(v.document->selection());
  EXPECT_EQ(undoSteps, 1);
  ASSERT_EQ(v.document->undoStack().size(), 1u);
  EXPECT_EQ(v.document->undoStack()[0].name(), "header_row");

  // Undo has to bring back the layout and the book's entry together. If the entry stayed, the
  // undone choice would still be remembered.
  EXPECT_TRUE(v.document->undo());
  v.settle();
  EXPECT_EQ(v.document->table().layout(), detected);
  EXPECT_EQ(v.document->titleStripText(), std::nullopt);
  EXPECT_EQ(v.book().headerRow(), std::nullopt);
  EXPECT_EQ(v.document->columnNames()[0], "name");
  EXPECT_TRUE(v.document->redo());
  v.settle();
  EXPECT_EQ(v.document->titleStripText(), "name \u00b7 city");
  EXPECT_EQ(v.book().headerRow(), 1);

  // Reset goes back to the detected layout as its own undo step.
  finish(v, v.document->resetHeaderRow());
  EXPECT_EQ(v.document->table().layout(), detected);
  EXPECT_EQ(v.events("header_row_reset").size(), 1u);
  // Redo put the choice back on the stack, so the reset is the second step.
  EXPECT_EQ(v.document->undoStack().size(), 2u);
  finish(v, v.document->resetHeaderRow());  // already detected: nothing
  EXPECT_EQ(v.document->undoStack().size(), 2u);
  EXPECT_EQ(v.events("header_row_reset").size(), 1u);
}

TEST(HeaderRowTest, TheLayoutChangeRebuildsTheColumnsSampleAndAlignments) {
  // Numbers under the text header of the later rows: after the choice the
  // columns' types come from the new sample.
  ViewDocument v("title,,\nid,name,amount\n1,Ann,30\n2,Bob,10\n3,Cy,20\n");
  finish(v, v.document->useAsHeaderRow(0, HeaderRowVia::contextMenu));
  EXPECT_EQ(v.document->columnNames(), (std::vector<std::string>{"id", "name", "amount"}));
  EXPECT_EQ(v.document->columnWidths().size(), static_cast<size_t>(v.document->columnCount()));
  // The columns id and amount now hold numbers and align trailing, while name holds text. Before
  // the choice the words id, name and amount were data in these columns, so types kept from the
  // old sample could come out differently.
  EXPECT_EQ(v.document->columnAlignments(),
            (std::vector<ColumnAlignment>{ColumnAlignment::trailing, ColumnAlignment::leading,
                                          ColumnAlignment::trailing}));
  EXPECT_EQ(v.document->columnType(2), ColumnType::number);
  EXPECT_EQ(v.document->titleStripText(), "title");
}

TEST(HeaderRowTest, ResetRefusalsAndWhatAResetDoesNotCheck) {
  ViewDocument v(testing::gridText(5, 3));
  // Row 1 is record 2, so three data rows remain. The layout must differ from the detected one
  // here, because a reset with nothing to undo returns without any check being seen.
  finish(v, v.document->useAsHeaderRow(1, HeaderRowVia::contextMenu));
  ASSERT_TRUE(v.document->headerRowOverridden());
  EXPECT_EQ(v.document->headerResetLock(), std::nullopt);

  // Kept to take the column edit away again without going through undo.
  const Overlay plain = v.document->overlay();
  Overlay columns = plain;
  columns.apply(Edit::insertColumns(0, 1), v.document->table());
  v.document->setOverlay(columns);
  EXPECT_EQ(v.document->headerResetLock(), "Save or undo the column edits to reset the header row.");
  finish(v, v.document->resetHeaderRow());
  EXPECT_EQ(v.messages.back().text, "Save or undo the column edits to reset the header row.");
  v.document->setOverlay(plain);

  // The overlay is plain again, so the loading phase is what refuses this reset.
  v.document->setPhase(DocumentPhase::loading());
  finish(v, v.document->resetHeaderRow());
  v.document->setPhase(DocumentPhase::indexed());
  EXPECT_EQ(refusalReasons(v), (std::vector<std::string>{"columns_edited", "not_indexed"}));
  EXPECT_TRUE(v.document->headerRowOverridden());
  // This is the step of the choice; the two refused resets added none.
  EXPECT_EQ(v.document->undoStack().size(), 1u);

  // Untitled, a sort chip and a one-row sheet block a choice, not a reset.
  DocumentAccess::identity(*v.document).setUntitled(true);
  v.document->install(v.withSteps({ViewStep::sort(0, false)}), std::nullopt, false);
  v.settle();
  finish(v, v.document->resetHeaderRow());
  EXPECT_FALSE(v.document->headerRowOverridden());
  // Still the two refusals from above, so the reset passed with the untitled flag and the sort in
  // place.
  EXPECT_EQ(refusalReasons(v).size(), 2u);
  EXPECT_EQ(v.shownRows(), v.engineRows());  // the view ran again on the new rows
  // The choice had left three rows; the reset brings back the two above them, the old row 0 and
  // the row that was the header.
  EXPECT_EQ(v.shownRows().size(), 5u);
}

TEST(HeaderRowTest, TitleStripText) {
  // Fields of 97 bytes count 100 each: the tenth reaches 1,000 exactly and
  // does not stop the strip; the eleventh crosses it and is the last kept.
  auto field = [](int n) { return std::string(96, 'x') + static_cast<char>('a' + n); };
  std::string text;
  // Sixteen fields on four lines, so the cut falls inside the third line: 4 + 4 + 3 = 11.
  for (int line = 0; line < 4; ++line) {
    for (int c = 0; c < 4; ++c) text += (c ? "," : "") + field(line * 4 + c);
    text += '\n';
  }
  text += "a,b,c,d\n1,2,3,4\n5,6,7,8\n";
  ViewDocument v(text);
  finish(v, v.document->useAsHeaderRow(3, HeaderRowVia::contextMenu));  // record 4 is the header
  ASSERT_EQ(v.document->titleLineCount(), 4);
  std::string expected;
  int kept = 0;
  // Both loops test the count, so reaching 11 inside a line also ends the walk over the lines. The
  // last field kept is n = 10, ending in k.
  for (int line = 0; line < 4 && kept < 11; ++line) {
    for (int c = 0; c < 4 && kept < 11; ++c, ++kept) {
      if (kept) expected += " \u00b7 ";
      expected += field(line * 4 + c);
    }
  }
  EXPECT_EQ(v.document->titleStripText(), expected);
}

TEST(HeaderRowTest, TitleLinesShowTheirEditsAndAllEmptyTitlesGiveTheEmptyText) {
  {
    ViewDocument v("a,b,c\np\n,,\nx,y,z\n1,2,3\n");
    Overlay overlay;
    overlay.apply(Edit::operation(Operation::setCell(0, 2, "z0")), v.document->table());  // past "p"'s one field
    v.document->setOverlay(overlay);
    // Row 1 is the record of empty fields. Choosing it makes the first two records the titles, and
    // the edited cell moves with its line into the strip, behind the empty field between p and z0,
    // which is left out.
    finish(v, v.document->useAsHeaderRow(1, HeaderRowVia::contextMenu));
    EXPECT_EQ(v.document->titleLineCount(), 2);
    EXPECT_EQ(v.document->titleStripText(), "a \u00b7 b \u00b7 c \u00b7 p \u00b7 z0");
  }
  {
    // The header's names all renamed away: its title line is empty.
    ViewDocument v("a,b,c\nx,y,z\n1,2,3\n4,5,6\n");
    ASSERT_EQ(v.document->table().detected(), HeaderLayout(0, true));
    Overlay overlay;
    for (int64_t column = 0; column < 3; ++column) {
      overlay.apply(Edit::renameColumn(column, ""), v.document->table());
    }
    v.document->setOverlay(overlay);
    finish(v, v.document->useAsHeaderRow(0, HeaderRowVia::contextMenu));
    EXPECT_EQ(v.document->titleLineCount(), 1);
    EXPECT_EQ(v.document->columnNames()[0], "x");
    // An empty text is not the same as no text: there is a title line with nothing to show,
    // whereas without title lines the strip is nullopt.
    EXPECT_EQ(v.document->titleStripText(), std::string());
  }
}

TEST(HeaderRowTest, ARememberedRowIsAppliedAgainOrFallsBack) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    // A record number counted from 0, as the book keeps it. Of the records 0 to 5, number 4 still
    // leaves one row of data and 5 leaves none, so 5 falls back. The largest number is in the list
    // because adding one to it would overflow.
    std::optional<int64_t> headerRow;
    bool columnEdits;
    std::optional<HeaderLayout> layout;  // none: the detected one
  };
  // Six records: the header and five rows.
  const std::vector<Case> cases{
      {"none", std::nullopt, false, std::nullopt},
      {"record 2", 2, false, HeaderLayout(2, true)},
      {"the last record but one", 4, false, HeaderLayout(4, true)},
      {"the last record", 5, false, std::nullopt},
      {"past the file", 9, false, std::nullopt},
      {"the largest number", kMax, false, std::nullopt},
      {"negative", -1, false, std::nullopt},
      {"a layout the edits cannot follow", 2, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewDocument v(testing::gridText(5, 3));
    const HeaderLayout detected = v.document->table().detected();
    // An inserted column ties the overlay to the present layout, so even a row the file does hold
    // falls back to the detected one.
    if (c.columnEdits) {
      Overlay overlay;
      overlay.apply(Edit::insertColumns(0, 1), v.document->table());
      v.document->setOverlay(overlay);
    }
    v.document->applyHeaderRow(c.headerRow);
    EXPECT_EQ(v.document->table().layout(), c.layout.value_or(detected));
    // Falling back also clears the book's entry, so a row that cannot be used is not remembered
    // further.
    EXPECT_EQ(v.book().headerRow(), c.layout ? std::optional(c.layout->titles) : std::nullopt);
    // Applying a remembered row is no action of the user: it makes no undo step and sends no
    // event, whether it works or falls back.
    EXPECT_TRUE(v.document->undoStack().empty());
    EXPECT_TRUE(v.services.telemetry->events().empty());
  }
  // A chosen layout falls back when the file no longer holds the row.
  ViewDocument v(testing::gridText(5, 3));
  v.document->applyHeaderRow(4);
  ASSERT_EQ(v.book().headerRow(), 4);
  // The new table has three records, 0 to 2, so record 4 no longer exists.
  v.setTable(testing::tableOf(testing::gridText(2, 3), 0, true));
  v.document->applyHeaderRow(4);
  EXPECT_EQ(v.document->table().layout(), v.document->table().detected());
  EXPECT_EQ(v.book().headerRow(), std::nullopt);
}

TEST(HeaderRowTest, RawValues) {
  EXPECT_EQ(rawValue(HeaderRowVia::contextMenu), "context_menu");
  EXPECT_EQ(headerRowViaFromRawValue("context_menu"), HeaderRowVia::contextMenu);
  // The enumerator's name is not its raw value; only the spelling with the underscore is read
  // back.
  EXPECT_EQ(headerRowViaFromRawValue("contextMenu"), std::nullopt);
}

}  // namespace
}  // namespace tsr
