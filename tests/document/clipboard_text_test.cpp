/*
 * Checks that a rectangle picked in a view becomes clipboard text which pastes back as the same
 * cells. Selections are given in view positions; row and column lists map those to document
 * positions, and the overlay supplies edited values over the parsed table. Fixed cases pin down
 * clipping, counting, naming and quoting, and then a randomized round trip compares the pasted
 * result with cells read directly from the table. A last test compares the index sort with a plain
 * stable sort.
 */
#include "core/document/clipboard_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/csv/paste_text.h"
#include "core/document/document_model.h"
#include "core/drafts/edit.h"
#include "core/drafts/overlay.h"
#include "support/document_fixtures.h"
#include "support/overlay_fixtures.h"

namespace tsr {
namespace {

using testing::tableOf;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The result of of() is dereferenced unchecked, so callers must pass lower <= upper, as all the
// cases below do.
ClosedRange range(int64_t lower, int64_t upper) { return *ClosedRange::of(lower, upper); }

ViewState viewOf(int64_t rows, int64_t columns) {
  ViewState view;
  view.rowCount = rows;
  view.columnCount = columns;
  return view;
}

// The selection is clipped to the view before it is multiplied out. Rows 5...9 of a 7-row view
// leave rows 5 and 6, times two columns, which makes 4. Clipping first also matters for
// kMin...kMax, whose length does not fit in int64_t. In the last case 2^40 by 2^40 cells would be
// 2^80, so the count has to stop at kMax instead of wrapping.
TEST(CellCountTest, CountsOnlyTheCellsTheViewShows) {
  struct Case {
    ClosedRange rows, columns;
    int64_t viewRows, viewColumns;
    int64_t expected;
  };
  const std::array<Case, 9> cases{{
      {range(5, 9), range(0, 1), 7, 3, 4},
      {range(0, 0), range(0, 0), 7, 3, 1},
      {range(7, 9), range(0, 1), 7, 3, 0},      // wholly below the last row
      {range(0, 6), range(3, 5), 7, 3, 0},      // wholly right of the last column
      {range(-5, 2), range(-1, 0), 7, 3, 3},    // lower ends before the grid
      {range(kMin, kMax), range(kMin, kMax), 7, 3, 21},
      {range(-3, -1), range(0, 2), 7, 3, 0},    // wholly above the grid
      {range(0, 5), range(0, 5), 0, 0, 0},      // an empty view
      {range(0, kMax), range(0, kMax), int64_t{1} << 40, int64_t{1} << 40, kMax},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(cellCount(GridSelection(c.rows, c.columns), viewOf(c.viewRows, c.viewColumns)),
              c.expected)
        << c.rows.lower() << "..." << c.rows.upper() << " x " << c.columns.lower() << "..."
        << c.columns.upper();
  }
}

// Only the digit grouping follows the locale; the words stay English in both sheets. The locale is
// set before newSheet() so that the sheet is created with it already in place.
TEST(CellCountTest, CountTextUsesTheDocumentsLocale) {
  struct Case {
    int64_t count;
    const char* english;
    const char* german;
  };
  constexpr std::array<Case, 5> cases{{
      {0, "0 cells", "0 cells"},
      {1, "1 cell", "1 cell"},
      {2, "2 cells", "2 cells"},
      {1234, "1,234 cells", "1.234 cells"},
      {1'000'000, "1,000,000 cells", "1.000.000 cells"},
  }};
  testing::ManualServices english;
  testing::ManualServices german;
  german.locale = icu::Locale("de_DE");
  const auto inEnglish = english.newSheet();
  const auto inGerman = german.newSheet();
  for (const Case& c : cases) {
    EXPECT_EQ(inEnglish->cellCountText(c.count), c.english);
    EXPECT_EQ(inGerman->cellCountText(c.count), c.german);
  }
}

// Column letters have no zero digit: 26 one-letter names and 676 two-letter names make 702, so
// index 701 is ZZ and 702 starts AAA. Negative indexes are treated as 0. Row kMax prints as kMax +
// 1, which int64_t cannot hold, so the step to counting from one must not be done in signed
// arithmetic.
TEST(CellReferenceTest, LetterNameThenRowFromOne) {
  struct Case {
    int64_t row, column;
    const char* expected;
  };
  constexpr std::array<Case, 8> cases{{
      {0, 0, "A1"},
      {9, 27, "AB10"},
      {0, 25, "Z1"},
      {1, 26, "AA2"},
      {0, 701, "ZZ1"},
      {0, 702, "AAA1"},
      {-4, -9, "A1"},
      {kMax, 0, "A9223372036854775808"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(cellReference(c.row, c.column), c.expected);
  }
  // The last index has a name too, and it is the longest there is.
  EXPECT_EQ(cellReference(0, kMax).size(), cellReference(0, kMax - 1).size());
}

// Relies on clipping to cut the 0...kMax ranges down to the whole view. A null row list or an
// absent column list means the overlay's own order, which is different from an empty list, where
// nothing is shown.
std::string copyAll(const CSVTable& table, const Overlay& overlay = Overlay(),
                    const RowList& rows = nullptr,
                    const std::optional<std::vector<int64_t>>& columns = std::nullopt) {
  return clipboardText(range(0, kMax), range(0, kMax), table, overlay, rows, columns);
}

// Commas and spaces need no quotes here because the separator is a tab, so a quoted "a, b" in the
// file is copied bare. Where quotes are needed, the inner ones are doubled.
TEST(ClipboardTextTest, QuotesOnlyValuesThatHoldATabABreakOrAQuote) {
  struct Case {
    const char* field;  // as the file holds it
    const char* copied;
  };
  constexpr std::array<Case, 12> cases{{
      {"plain", "plain"},
      // Long values, whose bytes are looked at eight at a time.
      {"\"0123456789ab\tc\"", "\"0123456789ab\tc\""},
      {"0123456789abc\"d", "\"0123456789abc\"\"d\""},
      // Letters whose second bytes are 0x89, 0x8A, 0x8D and 0xA2 (a tab, a line
      // feed, a carriage return and a quote with the high bit).
      {"\xC5\x89\xC4\x8A\xC4\x8D\xC4\xA2" "abcdefgh", "\xC5\x89\xC4\x8A\xC4\x8D\xC4\xA2" "abcdefgh"},
      {"\"a, b\"", "a, b"},
      {"\"  \"", "  "},
      {"\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"\"two\nlines\"", "\"two\nlines\""},
      {"\"cr\rhere\"", "\"cr\rhere\""},
      {"\"tab\there\"", "\"tab\there\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xC3\xA9"},  // a stray byte reads as windows-1252
  }};
  for (const Case& c : cases) {
    // The second column keeps the field under test from standing alone on its line, and the column
    // count assertion shows that the field was read as one value before its copy is judged.
    const CSVTable table = tableOf(std::string("name,n\n") + c.field + ",1\n", 0, true);
    ASSERT_EQ(table.columnCount(), 2) << c.field;
    EXPECT_EQ(clipboardText(range(0, 0), range(0, 0), table, Overlay(), nullptr, std::nullopt),
              c.copied)
        << c.field;
  }
}

TEST(ClipboardTextTest, FollowsTheViewsRowsAndColumnsAndTheEdits) {
  CSVTable table = tableOf("a,b,c\n1,2,3\n4,5,6\n7,8,9\n", 0, true);
  Overlay overlay;
  overlay.apply(Edit::operation(Operation::setCell(1, 0, "four")), table);
  overlay.apply(Edit::insertRows(3, 1), table);  // an inserted last row
  // A view sorted descending with column b hidden: rows 3, 2, 1, 0; columns c, a.
  const RowList rows = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{3, 2, 1, 0});
  const std::vector<int64_t> columns{2, 0};
  // View row 0 is the inserted document row 3, whose two visible cells are empty, leaving just a
  // tab. Document row 1 then gives column c before column a, so "6" precedes the edited "four".
  // Rows are joined by line feeds, with none after the last.
  EXPECT_EQ(copyAll(table, overlay, rows, columns), "\t\n9\t7\n6\tfour\n3\t1");
  // Both ranges count view positions: view rows 1...2 are document rows 2 and 1, and view column 1
  // is document column 0.
  EXPECT_EQ(clipboardText(range(1, 2), range(1, 1), table, overlay, rows, columns), "7\nfour");
  // Without lists the overlay's own order.
  EXPECT_EQ(copyAll(table, overlay), "1\t2\t3\nfour\t5\t6\n7\t8\t9\n\t\t");
}

TEST(ClipboardTextTest, ClipsTheHostsEndsToTheView) {
  const CSVTable table = tableOf("a,b\n1,2\n3,4\n", 0, true);
  struct Case {
    ClosedRange rows, columns;
    const char* expected;
  };
  const std::array<Case, 6> cases{{
      {range(kMin, kMax), range(kMin, kMax), "1\t2\n3\t4"},
      {range(-1, 0), range(1, 9), "2"},
      {range(2, 5), range(0, 1), ""},  // below the last row
      {range(0, 1), range(2, 2), ""},  // right of the last column
      {range(kMin, -1), range(0, 1), ""},
      {range(1, kMax), range(kMin, 0), "3"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(clipboardText(c.rows, c.columns, table, Overlay(), nullptr, std::nullopt),
              c.expected);
  }
  // List entries past the document copy as empty rather than being read.
  const RowList rows = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{1, 99});
  // Each bad entry still takes up its place, so the text keeps its two by three shape: document
  // row 1 gives "4" and two empty cells, and row 99 gives three empty ones.
  EXPECT_EQ(copyAll(table, Overlay(), rows, std::vector<int64_t>{1, 7, -2}), "4\t\t\n\t\t");
}

// Values joined plainly would give "" for the single empty cell, the same text as for no
// selection, and "x\n" for the column, where the line feed could pass for a mere line ending. The
// check goes through the paste parser, so it fixes the result and not the exact spelling of the
// text.
TEST(ClipboardTextTest, AnEmptyLastCellOfOneColumnSurvivesPaste) {
  const CSVTable table = tableOf("a,b\nx,1\n,2\n", 0, true);
  const std::string oneCell =
      clipboardText(range(1, 1), range(0, 0), table, Overlay(), nullptr, std::nullopt);
  const std::string column =
      clipboardText(range(0, 1), range(0, 0), table, Overlay(), nullptr, std::nullopt);
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(PasteText::parse(oneCell, 10).rows, (Rows{{""}}));
  EXPECT_EQ(PasteText::parse(column, 10).rows, (Rows{{"x"}, {""}}));
}

// A field of the file: quoted when it must be, and now and then when not.
// A lone empty field is quoted, as a blank line is no record.
std::string csvField(const std::string& value, bool alone, std::mt19937& random) {
  const bool must =
      value.find_first_of(",\"\n\r\t") != std::string::npos || (alone && value.empty());
  // The random number is drawn only when quoting is optional, so changing this condition shifts
  // every later draw of the seeded sequence. About two in three optional fields stay bare.
  if (!must && random() % 3 != 0) return value;
  std::string field = "\"";
  for (char c : value) field += c == '"' ? std::string("\"\"") : std::string(1, c);
  return field + "\"";
}

// Each round builds a CSV, edits it, picks a view and a selection, works out the expected cells
// independently, and compares them with what the paste parser reads from the copied text.
TEST(ClipboardTextTest, PasteReadsBackWhatWasCopied) {
  const std::vector<std::string> values = {
      "", "x", "a b", "tab\tin", "line\nfeed", "car\rriage", "cr\r\nlf", "\"", "say \"so\"",
      "\"\"", "1,5", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80", "bad\xFF",
      "  ", "\t", "\n"};
  std::mt19937 random(41);
  // n must not be zero, as it is a divisor; callers add to the size or check it first.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    const int64_t width = 1 + static_cast<int64_t>(pick(5));
    const int64_t height = 1 + static_cast<int64_t>(pick(12));
    std::string csv;
    for (int64_t c = 0; c < width; ++c) csv += (c ? ",h" : "h") + std::to_string(c);
    csv += '\n';
    for (int64_t r = 0; r < height; ++r) {
      for (int64_t c = 0; c < width; ++c) {
        csv += (c ? "," : "") + csvField(values[pick(values.size())], width == 1, random);
      }
      csv += '\n';
    }
    const CSVTable table = tableOf(csv, 0, true);
    // The shape is confirmed first, so that a badly generated CSV is not mistaken for a copying
    // error.
    ASSERT_EQ(table.columnCount(), width) << csv;
    ASSERT_EQ(table.rowCount(), height) << csv;

    Overlay overlay;
    const int edits = static_cast<int>(pick(5));
    for (int e = 0; e < edits; ++e) testing::randomEdit(overlay, table, random);
    for (int e = 0; e < edits; ++e) {
      // The limits are read again on every pass, and an empty grid ends the loop because pick(0)
      // would divide by zero.
      const int64_t rows = overlay.rowCount(table);
      const int64_t columns = overlay.columnLimit(table);
      if (rows == 0 || columns == 0) break;
      std::string value = values[pick(values.size())];
      // A stray byte is decoded when it comes from a file, but a cell edit passes its string
      // directly, so edits use only valid UTF-8.
      if (value == "bad\xFF") value = "good";
      overlay.apply(Edit::operation(Operation::setCell(static_cast<int64_t>(pick(rows)),
                                                       static_cast<int64_t>(pick(columns)), value)),
                    table);
    }

    // Sorted and filtered: some rows in some order; hidden: some columns left out.
    const int64_t documentRows = overlay.rowCount(table);
    const int64_t documentColumns = overlay.columnLimit(table);
    RowList rowList;
    std::optional<std::vector<int64_t>> columnList;
    if (pick(3) != 0) {
      std::vector<uint32_t> order(static_cast<size_t>(documentRows));
      std::iota(order.begin(), order.end(), 0u);
      std::shuffle(order.begin(), order.end(), random);
      // The kept length runs from 0 to the full size, so a list that shows nothing is covered too.
      order.resize(pick(order.size() + 1));
      rowList = std::make_shared<const std::vector<uint32_t>>(std::move(order));
    }
    if (pick(2) != 0) {
      std::vector<int64_t> order(static_cast<size_t>(documentColumns));
      std::iota(order.begin(), order.end(), int64_t{0});
      std::shuffle(order.begin(), order.end(), random);
      order.resize(pick(order.size() + 1));
      columnList = std::move(order);
    }
    const int64_t viewRows = rowList ? static_cast<int64_t>(rowList->size()) : documentRows;
    const int64_t viewColumns =
        columnList ? static_cast<int64_t>(columnList->size()) : documentColumns;
    // The start ranges from one before the view to one past its end: with 3 rows, -1...3. The end
    // lies up to viewRows + 1 further on, so selections may overlap the view partly or miss it.
    const int64_t r0 = static_cast<int64_t>(pick(static_cast<size_t>(viewRows) + 2)) - 1;
    const int64_t c0 = static_cast<int64_t>(pick(static_cast<size_t>(viewColumns) + 2)) - 1;
    const int64_t r1 = r0 + static_cast<int64_t>(pick(static_cast<size_t>(viewRows) + 2));
    const int64_t c1 = c0 + static_cast<int64_t>(pick(static_cast<size_t>(viewColumns) + 2));

    std::vector<std::vector<std::string>> expected;
    for (int64_t v = std::max<int64_t>(r0, 0); v <= std::min(r1, viewRows - 1); ++v) {
      const int64_t row = rowList ? (*rowList)[static_cast<size_t>(v)] : v;
      std::vector<std::string> cells;
      for (int64_t w = std::max<int64_t>(c0, 0); w <= std::min(c1, viewColumns - 1); ++w) {
        const int64_t column = columnList ? (*columnList)[static_cast<size_t>(w)] : w;
        cells.push_back(table.cell(row, column, overlay));
      }
      // A row without cells is dropped, so a selection beside the columns expects nothing at all,
      // just like one below the rows.
      if (!cells.empty()) expected.push_back(std::move(cells));
    }

    const std::string text =
        clipboardText(range(r0, r1), range(c0, c1), table, overlay, rowList, columnList);
    const PasteText::Parsed parsed = PasteText::parse(text, kMax);
    // With nothing selected the text itself must be empty; checking the parsed rows would not tell
    // that apart from a copied empty cell.
    if (expected.empty()) {
      EXPECT_EQ(text, "") << csv;
    } else {
      EXPECT_EQ(parsed.rows, expected) << "round " << round << "\n" << csv << "\ncopied:\n" << text;
    }
  }
}

TEST(PasteOrderTest, MatchesAStableInsertionSort) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const size_t count = random() % 200;
    // The 1 + keeps the divisor above zero for small counts. With count 8 the divisor is 3, giving
    // keys -3...-1.
    std::vector<int64_t> keys(count);
    // Few distinct keys, so runs of equal ones are common.
    for (int64_t& key : keys) key = static_cast<int64_t>(random() % (1 + count / 4)) - 3;
    std::vector<int64_t> indexes(count);
    std::iota(indexes.begin(), indexes.end(), int64_t{0});
    // Shuffling makes equal keys arrive out of index order, so a sort that broke ties by index
    // would fail.
    std::shuffle(indexes.begin(), indexes.end(), random);

    std::vector<int64_t> naive = indexes;
    for (size_t i = 1; i < naive.size(); ++i) {
      // The strict comparison stops at equal keys and so keeps their incoming order: with equal
      // keys, indexes 1, 0 stay 1, 0.
      for (size_t j = i; j > 0 && keys[naive[j - 1]] > keys[naive[j]]; --j) {
        std::swap(naive[j - 1], naive[j]);
      }
    }
    sortIndexes(indexes, keys);
    EXPECT_EQ(indexes, naive);
  }
}

}  // namespace
}  // namespace tsr
