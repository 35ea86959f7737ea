/*
 * Checks the plain functions behind a column's first layout: whether text looks numeric, which
 * alignment a set of values suggests, and how wide a column should be. Widths follow
 * ceil(characters × character width + padding), held between 60 and 320, with characters counted
 * as a reader sees them. One list of alignment cases feeds both the direct guess and the pass over
 * a whole table, so the two must agree.
 */
#include "core/document/column_layout_values.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tests/support/overlay_fixtures.h"

namespace tsr {
namespace {

using testing::tableOf;

// First the width of a character, then the padding: 20 characters give 20 × 7 + 16 = 156.
constexpr GridMetrics kMetrics{7, 16};

// Repeats the piece as a whole, so a piece of several code points that reads as one character adds
// one character per repetition.
std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// A CSV field, quoted so that commas, quotes and line breaks survive.
std::string quoted(const std::string& value) {
  std::string text = "\"";
  // A quote inside the field is doubled, so a"b becomes "a""b".
  for (char c : value) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

// One sign may lead. Commas are optional, but once used they must split the whole part into groups
// of three, and a decimal point needs digits on both sides. The text is judged by its form and not
// converted, so 22 digits are accepted although they exceed a 64-bit integer.
TEST(ColumnAlignmentTest, LooksNumericAcceptsOnlySignedGroupedDecimals) {
  for (std::string_view text : {"42", "-7", "+3.25", "1,234", "12,345,678.5", "0", "007", "123,456",
                                "-1,000.0", "1234567890123456789012"}) {
    EXPECT_TRUE(ColumnAlignment::looksNumeric(text)) << '"' << text << '"';
  }
  // The last are Arabic-Indic digits, which are not ASCII digits.
  for (std::string_view text : {"", "+", "-", ".5", "5.", "1,23", "1234,567", ",123", "1,,234",
                                "1e5", "12 345", "1.2.3", "1,234,", "+-1", "--5", "1,234.5,6",
                                " 42", "12a", "1.5e3", "\u0661\u0662"}) {
    EXPECT_FALSE(ColumnAlignment::looksNumeric(text)) << '"' << text << '"';
  }
}

// One column of values with the alignment expected for it; the label names the case in a failure
// message.
struct AlignmentCase {
  const char* label;
  std::vector<std::string> values;
  ColumnAlignment expected;
};

std::vector<AlignmentCase> alignmentCases() {
  // The limit is probed from three sides: 9 of 10 is exactly 90 percent and passes, 8 of 10 is 80,
  // and 9 of 11 is about 82.
  std::vector<std::string> nineAndAWord = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "x"};
  std::vector<std::string> eightAndTwoWords = nineAndAWord;
  eightAndTwoWords[8] = "y";
  std::vector<std::string> nineAndTwoWords = nineAndAWord;
  nineAndTwoWords.push_back("x");
  // In the case where blanks do not count, 3 of 13 values are blank, leaving 9 numbers among 10.
  // Counting the blanks would give 9 of 13 and turn the result to leading. Tabs and Unicode spaces
  // around a number are trimmed, but a line break is not, so "12\n" counts as text.
  return {
      {"no values", {}, ColumnAlignment::leading},
      {"nine of ten numeric", nineAndAWord, ColumnAlignment::trailing},
      {"eight of ten numeric", eightAndTwoWords, ColumnAlignment::leading},
      {"nine of eleven numeric", nineAndTwoWords, ColumnAlignment::leading},
      {"only blanks", {"", " ", "\t", "\u00A0", "\u3000"}, ColumnAlignment::leading},
      {"blanks do not count",
       {"", "1", " ", "2", "", "x", "3", "4", "5", "6", "7", "8", "9"},
       ColumnAlignment::trailing},
      {"space separators trimmed",
       {"\u00A01,234\u2003", "\t5 ", "\u20096.5"},
       ColumnAlignment::trailing},
      {"line breaks stay", {"12\n", "13\n"}, ColumnAlignment::leading},
      {"words", {"apple", "pear"}, ColumnAlignment::leading},
  };
}

TEST(ColumnAlignmentTest, GuessIsTrailingFromNinetyPercentNumericNonBlankValues) {
  for (const AlignmentCase& c : alignmentCases()) {
    EXPECT_EQ(ColumnAlignment::guess(c.values), c.expected) << c.label;
  }
  // The set would shrink to one entry if the two alignments compared equal.
  const std::unordered_set<ColumnAlignment> both = {ColumnAlignment::leading,
                                                    ColumnAlignment::trailing};
  EXPECT_EQ(both.size(), 2u);
}

// The table's own pass gives the same guesses, one column per case.
TEST(InitialColumnLayoutTest, AlignmentsAreGuessedFromEachColumnsFields) {
  const std::vector<AlignmentCase> cases = alignmentCases();
  // The longest case decides the number of rows; the others are filled up with empty fields.
  size_t rows = 0;
  for (const AlignmentCase& c : cases) rows = std::max(rows, c.values.size());
  std::string text;
  for (size_t j = 0; j < cases.size(); ++j)
    text += (j ? "," : "") + std::string("h") + std::to_string(j);
  text += "\n";
  // Columns with fewer values get empty fields, which are blank and so count
  // for nothing; the first column ("no values") is empty throughout.
  for (size_t r = 0; r < rows; ++r) {
    for (size_t j = 0; j < cases.size(); ++j) {
      if (j) text += ",";
      if (r < cases[j].values.size()) text += quoted(cases[j].values[r]);
    }
    text += "\n";
  }
  const CSVTable table = tableOf(text, 0, true);
  // Stops here if the quoting or the commas went wrong, since the loop below uses the case number
  // as the column number.
  ASSERT_EQ(table.columnNames().size(), cases.size());
  const ColumnLayout layout = initialColumnLayout(table, kMetrics);
  ASSERT_EQ(layout.alignments.size(), cases.size());
  for (size_t j = 0; j < cases.size(); ++j) {
    EXPECT_EQ(layout.alignments[j], cases[j].expected) << cases[j].label;
  }
}

TEST(InitialColumnLayoutTest, WidthsCountCharactersOfNameAndFieldsThenClamp) {
  struct Case {
    const char* label;
    std::string name;
    std::string longestValue;
    double width;
  };
  // Most widths come from 30 characters, 30 × 7 + 16 = 226. An accented letter, a family of five
  // code points and a flag of two each count as one. The piece "a\r\n" counts as two, so 15 of
  // them also make 30.
  const std::array<Case, 9> cases{{
      {"raised to 60", "ab", "abc", 60},                  // ceil(3 × 7 + 16) = 37
      {"lowered to 320", "ab", repeated("x", 100), 320},  // 716
      {"exactly 296", "ab", repeated("x", 40), 296},
      {"just below the top", "ab", repeated("x", 43), 317},
      {"the name alone", repeated("n", 30), "1", 226},
      {"combining accents count once", "c", repeated("e\u0301", 30), 226},
      {"an emoji family counts once", "d",
       repeated("\U0001F469\u200D\U0001F469\u200D\U0001F467", 30), 226},
      {"flags count once", "f", repeated("\U0001F1E9\U0001F1EA", 30), 226},
      {"CR LF counts once", "g", repeated("a\r\n", 15), 226},
  }};
  std::string header;
  // Holds the longest values, while the other line has a single z per column. Placing it between
  // two such lines shows that neither the first nor the last row alone decides the width.
  std::string first;
  std::string second;
  for (size_t j = 0; j < cases.size(); ++j) {
    const char* comma = j ? "," : "";
    header += comma + quoted(cases[j].name);
    first += comma + quoted(cases[j].longestValue);
    second += comma + std::string("z");
  }
  // The longest value may come in any row.
  const CSVTable table =
      tableOf(header + "\n" + second + "\n" + first + "\n" + second + "\n", 0, true);
  ASSERT_EQ(table.columnNames().size(), cases.size());
  const ColumnLayout layout = initialColumnLayout(table, kMetrics);
  ASSERT_EQ(layout.widths.size(), cases.size());
  for (size_t j = 0; j < cases.size(); ++j)
    EXPECT_EQ(layout.widths[j], cases[j].width) << cases[j].label;
}

TEST(InitialColumnLayoutTest, ColumnWidthRoundsUpAndClamps) {
  struct Case {
    int64_t characters;
    GridMetrics metrics;
    double width;
  };
  // Rounding up comes before the limits: 10 × 6 + 0.0001 is just over 60 and becomes 61, not 60.
  // At 43 characters the width is still 317; one more would give 324 and be lowered to 320.
  constexpr std::array<Case, 7> cases{{
      {0, {7, 16}, 60},
      {6, {7, 16}, 60},  // 58
      {7, {7, 16}, 65},
      {9, {6.5, 10.25}, 69},  // 68.75 rounds up
      {10, {6, 0.0001}, 61},  // a hair above 60 is 61
      {43, {7, 16}, 317},
      {1000000, {7, 16}, 320},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(columnWidth(c.characters, c.metrics), c.width) << c.characters;
  }
  // The accent here is a separate code point, yet the name has 11 characters: 11 × 7 + 16 = 93.
  EXPECT_EQ(titleWidth("Ame\u0301lie Name", kMetrics), 93);      // 11 characters
  EXPECT_EQ(titleWidth(repeated("\u00E9", 20), kMetrics), 156);  // 20 characters, 40 bytes
}

TEST(InitialColumnLayoutTest, OnlyDataRowsCountNeverTitleLines) {
  // Would give 50 × 7 + 16 = 366, lowered to 320, if it counted for the first column; the expected
  // 60 shows that it does not.
  const std::string longTitle = repeated("T", 50);
  const CSVTable table = tableOf(longTitle + "\nname,v\nab,1\ncd,2\n", 1, true);
  ASSERT_EQ(table.columnNames(), (std::vector<std::string>{"name", "v"}));
  const ColumnLayout layout = initialColumnLayout(table, kMetrics);
  EXPECT_EQ(layout.widths, (std::vector<double>{60, 60}));
  EXPECT_EQ(layout.alignments,
            (std::vector<ColumnAlignment>{ColumnAlignment::leading, ColumnAlignment::trailing}));

  // Without a header row the first record is data and its width counts.
  const CSVTable headerless = tableOf(repeated("w", 20) + ",1\nab,2\n", 0, false);
  const ColumnLayout plain = initialColumnLayout(headerless, kMetrics);
  // The 20 characters stand in the first record: 20 × 7 + 16 = 156. Skipping it as a header would
  // leave "ab" and a width of 60.
  EXPECT_EQ(plain.widths[0], 156);
  EXPECT_EQ(plain.alignments[1], ColumnAlignment::trailing);
}

TEST(InitialColumnLayoutTest, ShortRowsGiveFewerSamplesAndASheetHasOnlyItsNames) {
  // The second column has one numeric value and one short row without it.
  const CSVTable table = tableOf("a,b\nx,12\ny\n", 0, true);
  // The missing field of the short row is not taken as text, so the single 12 makes the second
  // column fully numeric.
  const ColumnLayout layout = initialColumnLayout(table, kMetrics);
  EXPECT_EQ(layout.alignments,
            (std::vector<ColumnAlignment>{ColumnAlignment::leading, ColumnAlignment::trailing}));

  // The sheet is built from an empty table, so its 1000 rows hold no values. Widths then rest on
  // the short column names and stay at 60, and alignments fall back to leading.
  const CSVTable sheet = tableOf("", 0, false).sheet(1000, 26);
  ASSERT_EQ(sheet.rowCount(), 1000);
  const ColumnLayout empty = initialColumnLayout(sheet, kMetrics);
  EXPECT_EQ(empty.widths, std::vector<double>(26, 60));
  EXPECT_EQ(empty.alignments, std::vector<ColumnAlignment>(26, ColumnAlignment::leading));
}

TEST(InitialColumnLayoutTest, ATableWithoutColumnsGivesTwoEmptyLists) {
  const CSVTable table = tableOf("", 0, false);
  ASSERT_TRUE(table.columnNames().empty());
  // An empty layout is a valid result, so callers must not expect a first column.
  EXPECT_EQ(initialColumnLayout(table, kMetrics), ColumnLayout{});
}

}  // namespace
}  // namespace tsr
