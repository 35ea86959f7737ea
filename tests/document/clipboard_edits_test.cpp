/*
 * Checks copy, cut, paste and clear on a view that may sort, filter or hide, down to the cells,
 * answer, selection, events, status text and undo stack. The seeded test runs each operation on a
 * document and, beside it, on a plain grid reached through the view's row and column lists. The
 * tables that follow fix the paste shapes and the refusals. Tasks finish once the test runtime is
 * settled, so several tests start a cut or paste, change, close or drop the document, and only
 * then let it end. The last tests take sheets with no file behind them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/document/cells_edit.h"
#include "core/document/document_model.h"
#include "core/foundation/telemetry_bucket.h"
#include "document/view_fixture.h"

namespace tsr {
namespace {

using testing::DocumentAccess;
using testing::ViewDocument;
using Cells = std::vector<std::vector<std::string>>;

// The ends of a selection that covers every possible position. Its size, upper - lower + 1, does
// not fit in int64_t, so code that counts cells without care would overflow on it.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The CSV text of a header h0, h1, ... and the rows, every field quoted.
std::string csvOf(const Cells& rows, size_t columns) {
  // Each row writes as many fields as it has, whatever columns says; columns only sets the length
  // of the header line, which is h0,h1 for 2.
  std::string text;
  for (size_t c = 0; c < columns; ++c) text += (c ? ",h" : "h") + std::to_string(c);
  text += '\n';
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) text += ',';
      text += '"';
      for (char ch : row[c]) {
        // A quote inside a quoted field is doubled, so q"u becomes "q""u". Without this the field
        // would end early when the text is parsed.
        if (ch == '"') text += '"';
        text += ch;
      }
      text += '"';
    }
    text += '\n';
  }
  return text;
}

// Each cell names its own place by row number and column letter: row 1, column 2 is "1c". A cell
// that lands in the wrong place can be told from its text.
Cells gridCells(int64_t rows, int64_t columns) {
  Cells cells;
  for (int64_t r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int64_t c = 0; c < columns; ++c) row.push_back(std::to_string(r) + char('a' + c));
    cells.push_back(std::move(row));
  }
  return cells;
}

// Both ends are inclusive, so 1, 1 is a single row. The ranges are dereferenced unchecked, so a
// lower end must not exceed its upper end.
GridSelection selection(int64_t rowLower, int64_t rowUpper, int64_t columnLower,
                        int64_t columnUpper) {
  return GridSelection(*ClosedRange::of(rowLower, rowUpper),
                       *ClosedRange::of(columnLower, columnUpper));
}

// A file-backed document over cells whose edits reach a draft.
struct ClipDocument : ViewDocument {
  std::vector<Task<bool>> pending;  // edits a test starts and lets run

  // The column count is taken from the first row, so cells must hold at least one row.
  explicit ClipDocument(const Cells& cells = gridCells(6, 5))
      : ViewDocument(csvOf(cells, cells.front().size())) {
    // The folder's file gets the same text as the document, so that the two agree when an edit
    // makes a draft.
    services.folder.write("people.csv", csvOf(cells, cells.front().size()));
  }

  template <typename T>
  T run(Task<T> task) {
    // The result is read only after the queued work has run. A test that needs to act while a task
    // waits must start it itself and not call this.
    settle();
    EXPECT_TRUE(task.isReady());
    return task.result();
  }
  void select(const GridSelection& s) {
    document->select(s);
    settle();
  }
  void setSteps(std::vector<ViewStep> steps) {
    auto job = document->install(withSteps(std::move(steps)), std::nullopt, false);
    settle();
  }
  // Steps whose row list is given, installed at once without a view job.
  void setRows(std::vector<ViewStep> steps, std::vector<uint32_t> rows) {
    ViewSnapshot snapshot = withSteps(std::move(steps));
    snapshot.rows = std::make_shared<const std::vector<uint32_t>>(std::move(rows));
    auto job = document->install(snapshot, std::nullopt, false);
    // With the row list given there is nothing left to compute. A returned job would mean that the
    // view is not yet the one the test goes on with.
    EXPECT_FALSE(job.has_value());
  }
  // Reads by file position, whatever the view sorts or hides, so the result can be compared
  // directly with the model's grid.
  Cells cells() const {
    Cells all;
    for (int64_t r = 0; r < document->rowCount(); ++r) {
      std::vector<std::string> row;
      for (int64_t c = 0; c < document->columnCount(); ++c) row.push_back(document->cell(r, c));
      all.push_back(std::move(row));
    }
    return all;
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& event : services.telemetry->events()) names.push_back(event.name);
    return names;
  }
  size_t eventCount() const { return services.telemetry->events().size(); }
  std::vector<std::string> namesSince(size_t from) const {
    const std::vector<std::string> all = eventNames();
    // The count is capped so that a start past the end gives an empty list rather than a bad
    // range.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
};

// --- The plain model: cells in file positions, seen through the view's lists.

struct Mapping {
  std::vector<int64_t> rows;     // view row -> file row
  std::vector<int64_t> columns;  // view column -> file column

  // Copies the lists as they are now and does not follow later changes, so it has to be taken
  // again once the view or the table may have changed.
  static Mapping of(DocumentModel& document) {
    const ViewState view = document.view();
    Mapping m;
    for (int64_t v = 0; v < view.rowCount; ++v) m.rows.push_back(view.fileRow(v));
    for (int64_t v = 0; v < view.columnCount; ++v) m.columns.push_back(view.fileColumn(v));
    return m;
  }
  int64_t rowCount() const { return static_cast<int64_t>(rows.size()); }
  int64_t columnCount() const { return static_cast<int64_t>(columns.size()); }
};

// Inclusive view positions. Nothing is covered when a last lies before its first.
struct Clamped {
  int64_t firstRow, lastRow, firstColumn, lastColumn;
  bool empty() const { return lastRow < firstRow || lastColumn < firstColumn; }
  // Meant for a range that is not empty: two inverted ranges of -1 each would multiply to 1.
  int64_t count() const { return (lastRow - firstRow + 1) * (lastColumn - firstColumn + 1); }
};

// Cuts the selection to the view with max and min alone, so the extreme ends cannot overflow. Rows
// 7 to 9 on a view of six rows become 7 to 5, which empty() reports; rows -2 to 2 on two rows
// become 0 to 1.
Clamped clamp(const GridSelection& s, const Mapping& m) {
  return {std::max<int64_t>(s.rows.lower(), 0), std::min(s.rows.upper(), m.rowCount() - 1),
          std::max<int64_t>(s.columns.lower(), 0), std::min(s.columns.upper(), m.columnCount() - 1)};
}

std::string quoted(const std::string& value) {
  // Only a tab, a line feed, a carriage return or a quote calls for quoting. Other text, the empty
  // string included, goes out as it is, and q"uote becomes "q""uote".
  if (value.find_first_of("\t\n\r\"") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The clipboard text the model expects; none for nothing.
std::optional<std::string> modelText(const Cells& cells, const Mapping& m, const GridSelection& s) {
  const Clamped k = clamp(s, m);
  if (k.empty()) return std::nullopt;
  std::string text;
  for (int64_t v = k.firstRow; v <= k.lastRow; ++v) {
    if (v > k.firstRow) text += '\n';
    for (int64_t w = k.firstColumn; w <= k.lastColumn; ++w) {
      if (w > k.firstColumn) text += '\t';
      text += quoted(cells[static_cast<size_t>(m.rows[static_cast<size_t>(v)])]
                          [static_cast<size_t>(m.columns[static_cast<size_t>(w)])]);
    }
  }
  // A lone empty cell at the end reads back as one cell.
  const std::string& last = cells[static_cast<size_t>(m.rows[static_cast<size_t>(k.lastRow)])]
                                 [static_cast<size_t>(m.columns[static_cast<size_t>(k.lastColumn)])];
  // Needed for a single column only, as a wider row has a tab to show that it is there. The cells
  // x and empty would otherwise give x and a line break, and a paste drops one trailing break and
  // so loses the second row.
  if (k.firstColumn == k.lastColumn && last.empty()) text += "\"\"";
  return text;
}

// Empties the cells in file positions and returns how many the clamped selection covers. Cells
// that were already empty count too.
int64_t modelClear(Cells& cells, const Mapping& m, const GridSelection& s) {
  const Clamped k = clamp(s, m);
  if (k.empty()) return 0;
  for (int64_t v = k.firstRow; v <= k.lastRow; ++v) {
    for (int64_t w = k.firstColumn; w <= k.lastColumn; ++w) {
      cells[static_cast<size_t>(m.rows[static_cast<size_t>(v)])]
           [static_cast<size_t>(m.columns[static_cast<size_t>(w)])] = "";
    }
  }
  return k.count();
}

struct ModelPaste {
  std::optional<PasteResult> answer;
  // None when the paste is refused, in which case the selection stays as it was.
  std::optional<GridSelection> selection;
};

// A paste into a file-backed document, as the model reads it.
ModelPaste modelPaste(Cells& cells, const Mapping& m, const GridSelection& s, const Cells& block) {
  const int64_t rl = s.rows.lower();
  const int64_t cl = s.columns.lower();
  // The top left corner itself must be on the view. Copy and clear cut a selection such as rows -1
  // to 1 down to the view, but a paste there is refused.
  if (rl < 0 || cl < 0 || rl >= m.rowCount() || cl >= m.columnCount()) {
    return {PasteResult::refused(PasteRefusal::noActiveCell), std::nullopt};
  }
  Cells values;
  int64_t leftOut = 0;
  if (block.size() == 1 && block[0].size() == 1) {
    const Clamped k = clamp(s, m);
    // The corner has passed the check above, so the clamped range starts at rl and cl and both
    // sizes are at least 1. On a 3 x 3 grid a selection of rows 1 to 9 and columns 2 to 9 gives
    // two rows of one cell.
    values.assign(static_cast<size_t>(k.lastRow - rl + 1),
                  std::vector<std::string>(static_cast<size_t>(k.lastColumn - cl + 1), block[0][0]));
  } else {
    // A larger block ignores the size of the selection and spreads from its corner. For rows p q
    // r, s t and u placed at row 1, column 1 of a 3 x 3 grid, r falls off the right edge and u off
    // the bottom: four cells written, two left out.
    for (size_t i = 0; i < block.size(); ++i) {
      std::vector<std::string> line = block[i];
      if (rl + static_cast<int64_t>(i) >= m.rowCount()) {
        leftOut += static_cast<int64_t>(line.size());
        continue;
      }
      const auto room = static_cast<size_t>(m.columnCount() - cl);
      if (line.size() > room) {
        leftOut += static_cast<int64_t>(line.size() - room);
        line.resize(room);
      }
      values.push_back(line);
    }
  }
  int64_t written = 0;
  size_t widest = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    widest = std::max(widest, values[i].size());
    for (size_t j = 0; j < values[i].size(); ++j) {
      // The offsets are added in view positions and only then turned into file positions, so a
      // block skips hidden columns and follows the shown order of the rows.
      cells[static_cast<size_t>(m.rows[static_cast<size_t>(rl) + i])]
           [static_cast<size_t>(m.columns[static_cast<size_t>(cl) + j])] = values[i][j];
      ++written;
    }
  }
  // The new selection is the rectangle around the block, as wide as its widest row, even where
  // shorter rows wrote nothing.
  return {PasteResult::pasted(written, leftOut),
          selection(rl, rl + static_cast<int64_t>(values.size()) - 1, cl,
                    cl + static_cast<int64_t>(std::max<size_t>(widest, 1)) - 1)};
}

// Clipboard text of a block as a spreadsheet writes it.
std::string pasteTextOf(const Cells& block) {
  std::string text;
  for (size_t i = 0; i < block.size(); ++i) {
    if (i) text += '\n';
    // Written as a quoted empty cell. A block of one empty cell would otherwise be empty text, and
    // an empty last row would vanish with the trailing line break.
    if (block[i].size() == 1 && block[i][0].empty()) {
      text += "\"\"";
      continue;
    }
    for (size_t j = 0; j < block[i].size(); ++j) {
      if (j) text += '\t';
      text += quoted(block[i][j]);
    }
  }
  return text;
}

TEST(ClipboardEditsTest, SeededStepsMatchThePlainGridWithUndoAndRedo) {
  const Cells start = gridCells(9, 5);
  ClipDocument d(start);
  Cells model = start;
  std::mt19937 random(108);
  // Both ends are included and low must not exceed high. The standard leaves the algorithm of
  // uniform_int_distribution open, so the steps behind a seed may differ between standard
  // libraries.
  auto pick = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  // Mixes values that need quoting on the clipboard (tab, quote, line feed, carriage return) with
  // an empty one, a two-byte UTF-8 character and numbers.
  const std::array<std::string, 9> words = {"",  "x",          "a\tb", "q\"uote", "line\nbreak",
                                            "cr\rx", "\xC3\xBC", "7",    "-1.5"};
  const auto views = [&](int64_t which) -> std::vector<ViewStep> {
    switch (which) {
      case 0: return {};
      case 1: return {ViewStep::sort(pick(0, 4), pick(0, 1) == 1)};
      case 2: return {ViewStep::hide(pick(0, 4))};
      case 3: return {ViewStep::sort(pick(0, 4), false), ViewStep::hide(1), ViewStep::hide(3)};
      default: {
        // The values of a few rows as they are now, so that some rows pass.
        std::set<std::string> kept;
        const int64_t column = pick(0, 4);
        for (int64_t i = 0; i < 4; ++i) {
          kept.insert(model[static_cast<size_t>(pick(0, 8))][static_cast<size_t>(column)]);
        }
        return {ViewStep::filter(Filter::values(column, kept)), ViewStep::sort(pick(0, 4), true),
                ViewStep::hide(pick(0, 4))};
      }
    }
  };

  int changed = 0;
  for (int step = 0; step < 160; ++step) {
    // Each view stays for eight steps. Edits made in between do not have to follow its sort or
    // filter, which is why the mapping is read from the document on each step and not worked out
    // by the model.
    if (step % 8 == 0) d.setSteps(views(pick(0, 4)));
    const Mapping m = Mapping::of(*d.document);
    // Ranges start up to two before the grid or one past its end and reach up to two further. With
    // nine rows rl is -2 to 9 and ru is rl to 11, so empty, cut and full selections all occur, and
    // pick always gets low <= high.
    const int64_t rl = pick(-2, m.rowCount());
    const int64_t ru = pick(rl, m.rowCount() + 2);
    const int64_t cl = pick(-2, m.columnCount());
    const int64_t cu = pick(cl, m.columnCount() + 2);
    const GridSelection s = selection(rl, ru, cl, cu);
    const int op = static_cast<int>(pick(0, 3));
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    d.select(s);

    // The operation is played on this copy while model keeps the state before the step, which the
    // undo check below needs.
    Cells expected = model;
    std::optional<GridSelection> expectedSelection = s;
    const size_t undoDepth = d.document->undoStack().size();
    bool edits = false;
    switch (op) {
      case 0: {  // copy
        const std::optional<std::string> text = modelText(model, m, s);
        const CopyResult answer = d.run(d.document->copySelection());
        ASSERT_EQ(answer, text ? CopyResult::text(*text) : CopyResult::nothing());
        break;
      }
      case 1: {  // cut
        const std::optional<std::string> text = modelText(model, m, s);
        modelClear(expected, m, s);
        const CopyResult answer = d.run(d.document->cutSelection());
        ASSERT_EQ(answer, text ? CopyResult::text(*text) : CopyResult::nothing());
        edits = text.has_value();
        break;
      }
      case 2: {  // clear
        const int64_t count = modelClear(expected, m, s);
        ASSERT_EQ(d.document->clearSelection(ClearVia::key), count);
        edits = count > 0;
        break;
      }
      default: {  // paste
        Cells block;
        // About one paste in four is a single cell, which takes the path that fills the selection
        // instead of laying down a block.
        const bool single = pick(0, 3) == 0;
        const int64_t rows = single ? 1 : pick(1, 4);
        for (int64_t i = 0; i < rows; ++i) {
          std::vector<std::string> line;
          const int64_t length = single ? 1 : pick(1, 4);
          for (int64_t j = 0; j < length; ++j) {
            line.push_back(words[static_cast<size_t>(pick(0, words.size() - 1))]);
          }
          block.push_back(std::move(line));
        }
        const ModelPaste want = modelPaste(expected, m, s, block);
        const PasteResult answer = d.run(d.document->pasteCells(pasteTextOf(block)));
        ASSERT_EQ(answer, *want.answer);
        // After a refusal the old selection must still stand.
        expectedSelection = want.selection ? want.selection : std::optional<GridSelection>(s);
        edits = answer.kind() == PasteResult::Case::pasted;
        break;
      }
    }
    ASSERT_EQ(d.cells(), expected);
    ASSERT_EQ(d.document->selection(), expectedSelection);
    // An edit that was accepted but changed no cell, such as clearing cells that are already
    // empty, may leave no undo step. The else branch then demands that the model did not change
    // either.
    if (edits && d.document->undoStack().size() == undoDepth + 1) {
      ++changed;
      ASSERT_TRUE(d.document->redoStack().empty());
      ASSERT_TRUE(d.document->undo());
      d.settle();
      ASSERT_EQ(d.cells(), model);
      ASSERT_TRUE(d.document->redo());
      d.settle();
      ASSERT_EQ(d.cells(), expected);
    } else {
      ASSERT_EQ(d.document->undoStack().size(), undoDepth);
      ASSERT_EQ(expected, model);
    }
    model = expected;
  }
  // Guards against a run that passes because nearly all of its steps were refused or changed
  // nothing: more than 50 of the 160 must have gone through undo and redo.
  EXPECT_GT(changed, 50);
}

TEST(ClipboardEditsTest, CellsEditSplitsRunsOfFileRowsAndColumns) {
  struct Case {
    const char* name;
    std::vector<int64_t> rows, columns;
    Cells values;
    Edit expected;
  };
  // One run of neighbouring rows and columns becomes a setCells, several become setBlocks. File
  // columns 0, 2, 3 split into 0 and 2 to 3. Rows 5, 4, 2 with x, y, z are put in file order
  // first, giving z at row 2 and y, x from row 4. In the last case each row has one value, so
  // column 5 gets no block.
  const std::vector<Case> cases = {
      {"consecutive", {3, 4}, {1, 2}, {{"a", "b"}, {"c"}}, Edit::setCells(3, 1, {{"a", "b"}, {"c"}})},
      {"empty lists take the origin", {}, {}, {{"a"}}, Edit::setCells(7, 8, {{"a"}})},
      {"a hidden column between",
       {0, 1},
       {0, 2, 3},
       {{"a", "b", "c"}, {"d", "e"}},
       Edit::setBlocks({CellBlock{0, 0, {{"a"}, {"d"}}}, CellBlock{0, 2, {{"b", "c"}, {"e"}}}})},
      {"rows shown descending land ascending",
       {5, 4, 2},
       {1},
       {{"x"}, {"y"}, {"z"}},
       Edit::setBlocks({CellBlock{2, 1, {{"z"}}}, CellBlock{4, 1, {{"y"}, {"x"}}}})},
      {"a block of only short rows is dropped",
       {0, 1},
       {0, 5},
       {{"a"}, {"b"}},
       Edit::setCells(0, 0, {{"a"}, {"b"}})},
  };
  for (const Case& c : cases) {
    // 7 and 8 are the origin, used only by the case whose row and column lists are empty.
    EXPECT_EQ(cellsEdit(c.rows, c.columns, c.values, 7, 8), c.expected) << c.name;
  }
}

TEST(ClipboardEditsTest, PasteShapesAndBadInputs) {
  struct Case {
    const char* name;
    GridSelection at;
    std::string text;
    PasteResult answer;
    Cells cellsAfter;  // rows 0 ... 2, columns 0 ... 2 of the 3 x 3 grid
    // Also selects the checks below: with a shape the paste must report success, without one it
    // must be refused and leave no status text.
    const char* shape;  // of cells_pasted; null: none sent
    const char* status;
  };
  // Status ranges count from A1, so row 1, column 1 is B2, and after a ragged paste they cover the
  // widest row: A1:C2 for rows of three and one. One trailing line break is dropped, so text that
  // is only a line ending has nothing to paste. The stray byte FF comes out as EF BF BD, the UTF-8
  // form of the replacement character.
  const std::vector<Case> cases = {
      {"single", selection(1, 1, 1, 1), "v", PasteResult::pasted(1, 0),
       {{"0a", "0b", "0c"}, {"1a", "v", "1c"}, {"2a", "2b", "2c"}}, "single", "Pasted 1 cell into B2"},
      {"fill", selection(0, 1, 1, 2), "v", PasteResult::pasted(4, 0),
       {{"0a", "v", "v"}, {"1a", "v", "v"}, {"2a", "2b", "2c"}}, "fill", "Pasted 4 cells into B1:C2"},
      {"fill clamped to the view", selection(1, 9, 2, 9), "v", PasteResult::pasted(2, 0),
       {{"0a", "0b", "0c"}, {"1a", "1b", "v"}, {"2a", "2b", "v"}}, "fill", "Pasted 2 cells into C2:C3"},
      {"block cut at both edges", selection(1, 1, 1, 1), "p\tq\tr\ns\tt\nu", PasteResult::pasted(4, 2),
       {{"0a", "0b", "0c"}, {"1a", "p", "q"}, {"2a", "s", "t"}}, "block", "Pasted 4 cells into B2:C3"},
      {"ragged rows keep the cells past a short row", selection(0, 0, 0, 0), "a\tb\tc\nd",
       PasteResult::pasted(4, 0), {{"a", "b", "c"}, {"d", "1b", "1c"}, {"2a", "2b", "2c"}}, "block",
       "Pasted 4 cells into A1:C2"},
      {"quotes, tabs and line breaks", selection(0, 0, 0, 0), "\"a\tb\"\t\"x\"\"y\"\n\"l\r\nm\"",
       PasteResult::pasted(3, 0), {{"a\tb", "x\"y", "0c"}, {"l\r\nm", "1b", "1c"}, {"2a", "2b", "2c"}},
       "block", "Pasted 3 cells into A1:B2"},
      {"invalid UTF-8", selection(2, 2, 0, 0), "o\xFFk", PasteResult::pasted(1, 0),
       {{"0a", "0b", "0c"}, {"1a", "1b", "1c"}, {"o\xEF\xBF\xBDk", "2b", "2c"}}, "single",
       "Pasted 1 cell into A3"},
      {"one trailing line break is dropped", selection(0, 0, 0, 0), "a\tb\n", PasteResult::pasted(2, 0),
       {{"a", "b", "0c"}, {"1a", "1b", "1c"}, {"2a", "2b", "2c"}}, "block", "Pasted 2 cells into A1:B1"},
      {"empty", selection(0, 0, 0, 0), "", PasteResult::refused(PasteRefusal::nothingToPaste),
       gridCells(3, 3), nullptr, nullptr},
      {"a lone line ending", selection(0, 0, 0, 0), "\r\n",
       PasteResult::refused(PasteRefusal::nothingToPaste), gridCells(3, 3), nullptr, nullptr},
      {"below the grid", selection(3, 3, 0, 0), "v", PasteResult::refused(PasteRefusal::noActiveCell),
       gridCells(3, 3), nullptr, nullptr},
      {"starting above the grid", selection(-1, 1, 0, 0), "v",
       PasteResult::refused(PasteRefusal::noActiveCell), gridCells(3, 3), nullptr, nullptr},
      {"starting left of the grid", selection(0, 0, kMin, 1), "v",
       PasteResult::refused(PasteRefusal::noActiveCell), gridCells(3, 3), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipDocument d(gridCells(3, 3));
    d.select(c.at);
    EXPECT_EQ(d.run(d.document->pasteCells(c.text)), c.answer);
    EXPECT_EQ(d.cells(), c.cellsAfter);
    const auto pasted = d.events("cells_pasted");
    const auto refused = d.events("paste_refused");
    if (c.shape) {
      ASSERT_EQ(pasted.size(), 1u);
      const auto& cells = std::get<PasteResult::Pasted>(c.answer.value);
      EXPECT_EQ(pasted[0].properties.at("shape"), c.shape);
      EXPECT_EQ(pasted[0].properties.at("cells_bucket"), TelemetryBucket::count(cells.cells));
      EXPECT_EQ(pasted[0].properties.at("left_out_bucket"), TelemetryBucket::count(cells.leftOut));
      // A document with a file keeps its size and leaves cells out instead, in contrast to the
      // untitled sheet tested further down.
      EXPECT_EQ(pasted[0].properties.at("grew"), false);
      ASSERT_FALSE(d.messages.empty());
      EXPECT_EQ(d.messages.back().text, c.status);
      EXPECT_TRUE(refused.empty());
    } else {
      EXPECT_TRUE(pasted.empty());
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].properties.at("reason"),
                std::string(rawValue(std::get<PasteResult::Refused>(c.answer.value).reason)));
      EXPECT_TRUE(d.messages.empty());
      // A refusal leaves the selection where it was, even when that lies outside the grid.
      EXPECT_EQ(d.document->selection(), c.at);
    }
  }
}

TEST(ClipboardEditsTest, CopyThenPasteGivesTheCellsBack) {
  const Cells cells = {{"tab\there", "quote \"q\"", ""},
                       {"line\nfeed", "carriage\rreturn", "\"\""},
                       {"", "", ""},
                       {"o\xEF\xBF\xBDk", "\r\n", "plain"}};
  ClipDocument d(cells);
  // Hides the middle column, which is then neither copied, cleared nor pasted over. Comparing the
  // whole grid at the end shows that it kept its cells.
  d.setSteps({ViewStep::hide(1)});
  const GridSelection all = selection(0, 3, 0, 1);  // view columns 0 and 1: file 0 and 2
  d.select(all);
  const CopyResult copied = d.run(d.document->copySelection());
  ASSERT_EQ(copied.kind(), CopyResult::Case::text);
  EXPECT_EQ(d.messages.back().text, "Copied 8 cells");
  ASSERT_EQ(d.document->clearSelection(ClearVia::menu), 8);
  d.select(all);
  const std::string text = std::get<CopyResult::Text>(copied.value).text;
  EXPECT_EQ(d.run(d.document->pasteCells(text)), PasteResult::pasted(8, 0));
  EXPECT_EQ(d.cells(), cells);

  // One column whose last cell is empty still reads as every row.
  const GridSelection column = selection(1, 2, 1, 1);
  d.select(column);
  const CopyResult one = d.run(d.document->copySelection());
  // The cell of two quotes becomes six: each is doubled and a pair goes around them. After the
  // line break the empty last cell is written as a quoted empty one, without which the text would
  // read back as one row.
  ASSERT_EQ(one, CopyResult::text("\"\"\"\"\"\"\n\"\""));
  ASSERT_EQ(d.document->clearSelection(ClearVia::key), 2);
  EXPECT_EQ(d.run(d.document->pasteCells(std::get<CopyResult::Text>(one.value).text)),
            PasteResult::pasted(2, 0));
  EXPECT_EQ(d.cells(), cells);
}

// A sheet whose view holds more than a million cells.
Cells manyCells() { return Cells(100'001, std::vector<std::string>(10)); }

TEST(ClipboardEditsTest, RefusalsAnswerAndReportAsTheTableSays) {
  struct Case {
    const char* name;
    std::function<void(ClipDocument&)> setUp;
    int op;  // 0 copy, 1 cut, 2 paste, 3 clear
    // A million tabs make one row of 1,000,001 cells, one too many. In the byte limit case each of
    // the 30 selected cells would get limit / 30 + 1 bytes; thirty times that is above the limit
    // whatever the division rounds off.
    std::string text;
    // The alternative has to fit op: a CopyResult for copy and cut, a PasteResult for paste, a
    // count for clear. std::get throws on a mismatch.
    std::variant<CopyResult, PasteResult, int64_t> answer;
    std::vector<std::string> events;
    const char* status;
    // Whether the operation changes cells. If so the overlay must hold something and the undo
    // stack must be one deeper; if not, both must be as before.
    bool writes = false;
  };
  const auto at = [](GridSelection s) {
    return [s](ClipDocument& d) { d.select(s); };
  };
  const auto closed = [](ClipDocument& d) {
    d.select(selection(0, 0, 0, 0));
    DocumentAccess::lifecycle(*d.document).markClosed();
  };
  const auto saving = [](ClipDocument& d) {
    d.select(selection(0, 0, 0, 0));
    DocumentAccess::saveSlot(*d.document).hold();
  };
  const auto loading = [](ClipDocument& d) {
    d.select(selection(0, 0, 0, 0));
    d.document->setPhase(DocumentPhase::loading());
  };
  // Puts up a banner that waits for the user to choose about a draft. Until then edits are turned
  // down, and for a paste with a reason of its own.
  const auto choice = [](ClipDocument& d) {
    d.select(selection(0, 0, 0, 0));
    DocumentAccess::draftBanner(*d.document).show(Banner::originalChanged(Date::fromUnix(0)));
  };
  // The table has to be in place before the selection is made, as the default 6 x 5 grid is far
  // too small for it.
  const auto large = [](GridSelection s) {
    return [s](ClipDocument& d) {
      d.setTable(testing::tableOf(csvOf(manyCells(), 10), 0, true));
      d.select(s);
    };
  };
  // Copy and cut measure the selection before cutting it to the view: 1,000 rows by 1,001 columns
  // is too large although the view has 30 cells. Clear cuts first, so the selection of everything
  // clears those 30. Copy also works while the file loads, when cut and paste are refused. A copy
  // clamped to nothing still sends its event, and a closed document stays silent.
  const std::vector<Case> cases = {
      {"copy, no selection", [](ClipDocument&) {}, 0, "", CopyResult::nothing(), {}, nullptr},
      {"copy, over the limit though the view shows less", at(selection(0, 999, 0, 1000)), 0, "",
       CopyResult::tooLarge(), {"selection_copy_refused"}, nullptr},
      {"copy, a selection of every cell there is", at(selection(kMin, kMax, kMin, kMax)), 0, "",
       CopyResult::tooLarge(), {"selection_copy_refused"}, nullptr},
      {"copy, clamped to nothing", at(selection(7, 9, 0, 0)), 0, "", CopyResult::nothing(),
       {"selection_copied"}, nullptr},
      {"copy, while loading", loading, 0, "", CopyResult::text("0a"), {"selection_copied"},
       "Copied 1 cell"},
      {"copy, starting above the grid", at(selection(-3, 0, -1, 1)), 0, "",
       CopyResult::text("0a\t0b"), {"selection_copied"}, "Copied 2 cells"},
      {"cut, while loading", loading, 1, "", CopyResult::nothing(), {"cell_edit_refused"}, nullptr},
      {"cut, while saving", saving, 1, "", CopyResult::nothing(), {"cell_edit_refused"}, nullptr},
      {"cut, closed", closed, 1, "", CopyResult::nothing(), {}, nullptr},
      {"cut, no selection", [](ClipDocument&) {}, 1, "", CopyResult::nothing(), {}, nullptr},
      {"cut, over the limit", at(selection(0, 999, 0, 1000)), 1, "", CopyResult::tooLarge(), {},
       nullptr},
      {"cut, starting above the grid", at(selection(-3, 0, 0, 0)), 1, "", CopyResult::text("0a"),
       {"selection_cut"}, "Cut 1 cell", true},
      {"paste, closed", closed, 2, "v", PasteResult::refused(PasteRefusal::notIndexed), {}, nullptr},
      {"paste, loading", loading, 2, "v", PasteResult::refused(PasteRefusal::notIndexed),
       {"paste_refused"}, nullptr},
      {"paste, saving", saving, 2, "v", PasteResult::refused(PasteRefusal::saving),
       {"cell_edit_refused"}, nullptr},
      {"paste, draft choice pending", choice, 2, "v",
       PasteResult::refused(PasteRefusal::draftChoicePending), {"cell_edit_refused"}, nullptr},
      {"paste, no selection", [](ClipDocument&) {}, 2, "v",
       PasteResult::refused(PasteRefusal::noActiveCell), {"paste_refused"}, nullptr},
      {"paste, more than a million cells", at(selection(0, 0, 0, 0)), 2,
       std::string(1'000'000, '\t'), PasteResult::refused(PasteRefusal::tooLarge),
       {"paste_refused"}, nullptr},
      {"paste, a fill over a million cells", large(selection(0, 100'000, 0, 9)), 2, "v",
       PasteResult::refused(PasteRefusal::tooLarge), {"paste_refused"}, nullptr},
      {"paste, a fill of exactly a million cells", large(selection(1, 100'000, 0, 9)), 2, "v",
       PasteResult::pasted(1'000'000, 0), {"cells_pasted"}, "Pasted 1,000,000 cells into A2:J100001",
       true},
      {"paste, a fill over the byte limit", at(selection(0, 5, 0, 4)), 2,
       std::string(DocumentModel::fillByteLimit / 30 + 1, 'v'),
       PasteResult::refused(PasteRefusal::tooLarge), {"paste_refused"}, nullptr},
      {"clear, while saving", saving, 3, "", int64_t{0}, {"cell_edit_refused"}, nullptr},
      {"clear, no selection", [](ClipDocument&) {}, 3, "", int64_t{0}, {}, nullptr},
      {"clear, over the limit", large(selection(0, 100'000, 0, 9)), 3, "", int64_t{0}, {"op_refused"},
       "That selection is too large. Select up to 1,000,000 cells."},
      {"clear, a selection of every cell there is", at(selection(kMin, kMax, kMin, kMax)), 3, "",
       int64_t{30}, {"cells_cleared"}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipDocument d;
    c.setUp(d);
    // Read after the set-up, so the events that selecting or closing may send are not counted.
    const size_t from = d.eventCount();
    const size_t undoDepth = d.document->undoStack().size();
    switch (c.op) {
      case 0: EXPECT_EQ(d.run(d.document->copySelection()), std::get<CopyResult>(c.answer)); break;
      case 1: EXPECT_EQ(d.run(d.document->cutSelection()), std::get<CopyResult>(c.answer)); break;
      case 2:
        EXPECT_EQ(d.run(d.document->pasteCells(c.text)), std::get<PasteResult>(c.answer));
        break;
      default:
        EXPECT_EQ(d.document->clearSelection(ClearVia::menu), std::get<int64_t>(c.answer));
        break;
    }
    EXPECT_EQ(d.namesSince(from), c.events);
    if (c.status) {
      ASSERT_EQ(d.messages.size(), 1u);
      EXPECT_EQ(d.messages[0].text, c.status);
    } else {
      EXPECT_TRUE(d.messages.empty());
    }
    EXPECT_EQ(d.document->overlay().isEmpty(), !c.writes);
    EXPECT_EQ(d.document->undoStack().size(), undoDepth + (c.writes ? 1 : 0));
  }
}

TEST(ClipboardEditsTest, CutClearsTheCellsItCopiedWhateverLandsMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(ClipDocument&)> meanwhile;
    bool clears;
  };
  // The sort turns the file upside down, so view rows 1 and 2 now show file rows 4 and 3; the cut
  // must still clear file rows 1 and 2. Once a row is inserted or a column renamed the cut gives
  // up, though a rename moves no cell: the answer is nothing and the cells stay.
  const std::vector<Case> cases = {
      {"a sort", [](ClipDocument& d) { d.setRows({ViewStep::sort(0, false)}, {5, 4, 3, 2, 1, 0}); },
       true},
      {"an edit of another cell",
       [](ClipDocument& d) { EXPECT_TRUE(d.document->commitEdit(0, 0, "new")); }, true},
      {"rows inserted above",
       [](ClipDocument& d) {
         d.document->select(selection(0, 0, 0, 0));
         d.pending.push_back(d.document->insertRows(RowSide::above, TableEditVia::menu));
       },
       false},
      {"a column renamed", [](ClipDocument& d) {
         d.pending.push_back(d.document->renameColumn(0, "renamed", TableEditVia::menu));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipDocument d;
    d.select(selection(1, 2, 0, 1));
    Task<CopyResult> cut = d.document->cutSelection();
    d.runMain();
    // The copy is still being made in the background here. Without this check the change below
    // could come after the cut and the test would show nothing.
    ASSERT_FALSE(cut.isReady());
    c.meanwhile(d);
    d.runMain();
    ASSERT_FALSE(cut.isReady());
    // Taken once the other change is in and before the cut lands, so what differs afterwards is
    // the work of the cut alone.
    const Cells between = d.cells();
    d.settle();
    ASSERT_TRUE(cut.isReady());
    Cells expected = between;
    if (c.clears) {
      EXPECT_EQ(cut.result(), CopyResult::text("1a\t1b\n2a\t2b"));
      for (int r : {1, 2}) expected[r][0] = expected[r][1] = "";
      EXPECT_EQ(d.messages.back().text, "Cut 4 cells");
    } else {
      EXPECT_EQ(cut.result(), CopyResult::nothing());
    }
    EXPECT_EQ(d.cells(), expected);
    // Sent once in each case, also when the table had changed and nothing was cleared.
    EXPECT_EQ(d.events("selection_cut").size(), 1u);
  }
}

TEST(ClipboardEditsTest, AWaitingCutOrPasteChecksItsDocumentAgain) {
  struct Case {
    const char* name;
    std::function<void(ClipDocument&)> meanwhile;
    CopyResult cut;
    PasteResult paste;
    std::vector<std::string> pasteEvents;  // sent once the parse is back
  };
  // The last case shows how the two differ. A cut is bound to the file cells it copied, so it
  // clears row 3 though the filter hides it. A paste is bound to view positions, and view row 3 no
  // longer exists with two rows on show.
  const std::vector<Case> cases = {
      {"closed", [](ClipDocument& d) { DocumentAccess::lifecycle(*d.document).markClosed(); },
       CopyResult::nothing(), PasteResult::refused(PasteRefusal::notIndexed), {}},
      {"gone", [](ClipDocument& d) { d.document.reset(); }, CopyResult::nothing(),
       PasteResult::refused(PasteRefusal::notIndexed), {}},
      {"a save began", [](ClipDocument& d) { DocumentAccess::saveSlot(*d.document).hold(); },
       CopyResult::nothing(), PasteResult::refused(PasteRefusal::saving), {"cell_edit_refused"}},
      {"a filter took the cell out of the view",
       [](ClipDocument& d) {
         d.setRows({ViewStep::filter(Filter::values(0, {"0a", "1a"}))}, {0, 1});
       },
       CopyResult::text("3a"), PasteResult::refused(PasteRefusal::noActiveCell),
       {"paste_refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool cutting : {true, false}) {
      SCOPED_TRACE(cutting ? "cut" : "paste");
      ClipDocument d;
      d.select(selection(3, 3, 0, 0));
      const std::weak_ptr<DocumentModel> weak = d.document;
      std::optional<Task<CopyResult>> cut;
      std::optional<Task<PasteResult>> paste;
      if (cutting) {
        cut = d.document->cutSelection();
      } else {
        paste = d.document->pasteCells("v");
      }
      d.runMain();
      // One job is waiting in the pool, so the change below falls between the start of the call
      // and its return to the document.
      ASSERT_EQ(d.compute.pool.pending(), 1u);
      const size_t from = d.eventCount();
      c.meanwhile(d);
      // A waiting call holds its document only weakly.
      EXPECT_EQ(weak.expired(), d.document == nullptr);
      d.settle();
      Cells expected = gridCells(6, 5);
      if (cutting) {
        ASSERT_TRUE(cut->isReady());
        EXPECT_EQ(cut->result(), c.cut);
        // The copied cell is cleared though the view no longer shows it.
        if (c.cut.kind() == CopyResult::Case::text) expected[3][0] = "";
      } else {
        ASSERT_TRUE(paste->isReady());
        EXPECT_EQ(paste->result(), c.paste);
        EXPECT_EQ(d.namesSince(from), c.pasteEvents);
      }
      // In the case "gone" there is no document left to read cells from.
      if (d.document) {
        EXPECT_EQ(d.cells(), expected);
      }
    }
  }
}

TEST(ClipboardEditsTest, APasteLandsWhereTheViewShowsItsCellOnceParsed) {
  ClipDocument d;
  d.select(selection(1, 1, 0, 0));
  Task<PasteResult> paste = d.document->pasteCells("v\tw");
  d.runMain();
  ASSERT_FALSE(paste.isReady());
  // View row 1 now shows file row 4 instead of 1, and view columns 0 and 1 are file columns 0 and
  // 2. The selection keeps its view position, so v and w go to row 4.
  d.setRows({ViewStep::sort(0, false), ViewStep::hide(1)}, {5, 4, 3, 2, 1, 0});
  d.settle();
  ASSERT_TRUE(paste.isReady());
  EXPECT_EQ(paste.result(), PasteResult::pasted(2, 0));
  Cells expected = gridCells(6, 5);
  expected[4][0] = "v";
  expected[4][2] = "w";  // past the hidden column
  EXPECT_EQ(d.cells(), expected);
  EXPECT_EQ(d.document->selection(), selection(1, 1, 0, 1));
  EXPECT_EQ(d.messages.back().text, "Pasted 2 cells into A2:B2");
}

TEST(ClipboardEditsTest, AnUntitledSheetGrowsToTakeABlock) {
  testing::ManualServices services;
  const auto sheet = services.newSheet();
  const int64_t rows = sheet->rowCount();
  const int64_t columns = sheet->columnCount();
  // The corner sits in the last column and the row before the last. The block is three rows by
  // three columns, so it needs one more row and two more columns.
  sheet->select(selection(rows - 2, rows - 2, columns - 1, columns - 1));
  Task<PasteResult> paste = sheet->pasteCells("a\tb\tc\nd\ne\tf");
  services.rt.settle();
  ASSERT_TRUE(paste.isReady());
  // None of the six cells is left out, because the sheet grows first. The short row d writes one
  // cell and leaves the two beside it alone.
  EXPECT_EQ(paste.result(), PasteResult::pasted(6, 0));
  EXPECT_EQ(sheet->rowCount(), rows + 1);
  EXPECT_EQ(sheet->columnCount(), columns + 2);
  EXPECT_EQ(sheet->cell(rows - 2, columns - 1), "a");
  EXPECT_EQ(sheet->cell(rows - 2, columns + 1), "c");
  EXPECT_EQ(sheet->cell(rows - 1, columns - 1), "d");
  EXPECT_EQ(sheet->cell(rows, columns), "f");
  EXPECT_EQ(sheet->selection(), selection(rows - 2, rows, columns - 1, columns + 1));
  std::optional<RecordingTelemetry::Event> pasted;
  for (const auto& event : services.telemetry->events()) {
    if (event.name == "cells_pasted") pasted = event;
  }
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->properties.at("grew"), true);
  EXPECT_EQ(pasted->properties.at("shape"), "block");
  EXPECT_TRUE(sheet->draft().has_value());

  ASSERT_TRUE(sheet->undo());
  services.rt.settle();
  // Undo is checked by content alone, one cell in the old area and one in the added area. The size
  // of the sheet after the undo is not asserted.
  EXPECT_EQ(sheet->cell(rows - 2, columns - 1), "");
  EXPECT_EQ(sheet->cell(rows, columns), "");
  ASSERT_TRUE(sheet->redo());
  services.rt.settle();
  EXPECT_EQ(sheet->cell(rows, columns), "f");
  EXPECT_EQ(sheet->cell(rows - 2, columns + 1), "c");
}

// The empty sheet has no file to make a draft from, so its apply step fails.
TEST(ClipboardEditsTest, AFailedApplyChangesNeitherSelectionNorUndo) {
  testing::ManualServices services;
  const auto sheet = services.emptySheet();
  sheet->setTable(testing::tableOf(csvOf(gridCells(2, 2), 2), 0, true));
  const GridSelection at = selection(1, 1, 1, 1);
  sheet->select(at);
  Task<PasteResult> paste = sheet->pasteCells("a\tb\nc\td");
  Task<CopyResult> cut = sheet->cutSelection();
  services.rt.settle();
  ASSERT_TRUE(paste.isReady());
  // A paste that was accepted but could not be applied answers with zero cells pasted, not with a
  // refusal.
  EXPECT_EQ(paste.result(), PasteResult::pasted(0, 0));
  ASSERT_TRUE(cut.isReady());
  EXPECT_EQ(cut.result(), CopyResult::nothing());
  EXPECT_EQ(sheet->clearSelection(ClearVia::key), 0);
  EXPECT_EQ(sheet->selection(), at);
  EXPECT_TRUE(sheet->undoStack().empty());
  EXPECT_TRUE(sheet->overlay().isEmpty());
  EXPECT_EQ(sheet->rowCount(), 2);
  std::vector<std::string> names;
  for (const auto& event : services.telemetry->events()) {
    // These two events come from setting up the sheet and its selection and are not part of what
    // is tested.
    if (event.name != "empty_sheet_shown" && event.name != "selection_changed") {
      names.push_back(event.name);
    }
  }
  // Each failure is reported once, by the apply step.
  EXPECT_EQ(std::count(names.begin(), names.end(), "cells_pasted"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "cells_cleared"), 0);
  // The cut had copied its text before the clearing failed, so its event is sent although the
  // caller gets nothing.
  EXPECT_EQ(std::count(names.begin(), names.end(), "selection_cut"), 1);
  // Paste, cut and clear fail once each. A failure shows up as one of the two events, so their sum
  // must be three, and more would mean that one was reported twice.
  EXPECT_EQ(std::count(names.begin(), names.end(), "op_failed") +
                std::count(names.begin(), names.end(), "draft_write_failed"),
            3);
}

TEST(ClipboardEditsTest, PasteRefusedReportsTheHostsReason) {
  for (const PasteRefusal reason : kAllPasteRefusals) {
    ClipDocument d;
    // The caller has already turned the paste down, so no text and no selection are needed. Only
    // the event is sent, with no status text for the reader.
    d.document->pasteRefused(reason);
    const auto events = d.events("paste_refused");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].properties.at("reason"), std::string(rawValue(reason)));
    EXPECT_TRUE(d.messages.empty());
  }
}

}  // namespace
}  // namespace tsr
