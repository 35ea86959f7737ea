/*
 * Checks how pasted text becomes rows of cells: splitting at tabs and line endings, quoting,
 * repair of bad UTF-8, and a limit on the number of cells. Three tables of cases share one test
 * body, which parses each text and compares the whole Parsed value, its kind as well as its rows.
 * Plain tests then cover the limit, a large grid, a long run of failed quotes, and the equality of
 * Parsed that the other comparisons rest on.
 */
#include "core/csv/paste_text.h"

#include <gtest/gtest.h>

namespace tsr::PasteText {

// GoogleTest finds this through argument-dependent lookup, which would not see it inside the
// unnamed namespace below, since Parsed is not declared there. The rows are read only for the kind
// that has them.
static void PrintTo(const Parsed& parsed, std::ostream* os) {
  switch (parsed.kind) {
    case Parsed::Kind::empty: *os << "empty"; return;
    case Parsed::Kind::tooLarge: *os << "tooLarge"; return;
    case Parsed::Kind::rows: *os << "rows " << ::testing::PrintToString(parsed.rows); return;
  }
}

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The label doubles as the generated test name, so it may hold only letters, digits and
// underscores and must be unique within its suite. The text is built from a C literal and would be
// cut at a zero byte.
struct Case {
  const char* label;
  std::string text;
  Parsed expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class PasteTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(PasteTextTest, Parses) {
  const Case& c = GetParam();
  // The limit is far above the cell count of the cases, so tooLarge cannot hide a parsing result.
  EXPECT_EQ(parse(c.text, 1'000'000), c.expected) << c.label;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

// A single line ending at the very end closes the last row and adds none, so "a\n\n" gives the
// rows "a" and one empty cell, while a lone "\n" is empty. CR, LF and CRLF are each one break, but
// LF followed by CR is two, so "a\n\rb" has three rows.
INSTANTIATE_TEST_SUITE_P(
    LineEndings, PasteTextTest,
    ::testing::Values(
        Case{"nothing", "", Parsed::empty()},
        Case{"only_lf", "\n", Parsed::empty()},
        Case{"only_crlf", "\r\n", Parsed::empty()},
        Case{"only_cr", "\r", Parsed::empty()},
        Case{"two_lfs", "\n\n", Parsed::makeRows({{""}, {""}})},
        Case{"two_crlfs", "\r\n\r\n", Parsed::makeRows({{""}, {""}})},
        Case{"final_lf_adds_no_row", "a\tb\nc\td\n", Parsed::makeRows({{"a", "b"}, {"c", "d"}})},
        Case{"crlf", "a\tb\r\nc", Parsed::makeRows({{"a", "b"}, {"c"}})},
        Case{"cr", "a\tb\rc", Parsed::makeRows({{"a", "b"}, {"c"}})},
        Case{"only_one_final_ending_dropped", "a\n\n", Parsed::makeRows({{"a"}, {""}})},
        Case{"lf_cr_is_two_breaks", "a\n\rb", Parsed::makeRows({{"a"}, {""}, {"b"}})},
        Case{"empty_line_is_one_empty_cell", "a\n\nb", Parsed::makeRows({{"a"}, {""}, {"b"}})},
        Case{"trailing_tab", "a\t", Parsed::makeRows({{"a", ""}})},
        Case{"tab_at_line_end", "a\t\nb", Parsed::makeRows({{"a", ""}, {"b"}})},
        Case{"ragged_rows_and_spaces_kept", " a \t b \nc", Parsed::makeRows({{" a ", " b "}, {"c"}})}),
    caseName);

// A quote opens a quoted cell only at the start of the cell, and the closing one must be followed
// by a tab, a line break or the end of the text. Otherwise the cell is read again as plain text
// with its quotes kept, and tabs inside it split: "a<tab>b"c becomes the two cells "a and b"c.
INSTANTIATE_TEST_SUITE_P(
    Quotes, PasteTextTest,
    ::testing::Values(
        Case{"doubled_quote", "\"x\"\"y\"\tz", Parsed::makeRows({{"x\"y", "z"}})},
        Case{"line_break_inside", "\"a\nb\"\tc\nd", Parsed::makeRows({{"a\nb", "c"}, {"d"}})},
        Case{"crlf_and_tab_inside", "\"a\r\n\tb\"", Parsed::makeRows({{"a\r\n\tb"}})},
        Case{"quoted_then_final_crlf", "x\t\"q\"\r\n", Parsed::makeRows({{"x", "q"}})},
        Case{"quoted_mid_row", "a\t\"b\tc\"\td", Parsed::makeRows({{"a", "b\tc", "d"}})},
        Case{"quoted_then_cr", "\"a\"\rb", Parsed::makeRows({{"a"}, {"b"}})},
        Case{"empty_quoted", "\"\"\t\"\"", Parsed::makeRows({{"", ""}})},
        Case{"closing_quote_then_text", "\"ab\"c", Parsed::makeRows({{"\"ab\"c"}})},
        Case{"closing_quote_then_text_then_tab", "\"ab\"c\td", Parsed::makeRows({{"\"ab\"c", "d"}})},
        Case{"failed_quote_after_a_break", "\"a\tb\"c", Parsed::makeRows({{"\"a", "b\"c"}})},
        Case{"unterminated", "\"abc\td\ne", Parsed::makeRows({{"\"abc", "d"}, {"e"}})},
        Case{"unterminated_after_doubled", "\"a\"\"", Parsed::makeRows({{"\"a\"\""}})},
        Case{"lone_quote", "\"", Parsed::makeRows({{"\""}})},
        Case{"quote_inside_plain_cell", "a\"b\tc", Parsed::makeRows({{"a\"b", "c"}})},
        Case{"only_quotes", "\"\"\"\"", Parsed::makeRows({{"\""}})}),
    caseName);

// E2 82 is a correct start of a longer sequence, so both bytes become one U+FFFD, but A0 may not
// follow ED, so each of the three surrogate bytes gets its own. The literal "a\xFF" "b" is in two
// parts because the hex escape would otherwise take in the b.
INSTANTIATE_TEST_SUITE_P(
    Utf8, PasteTextTest,
    ::testing::Values(
        Case{"valid_kept", "a\xC3\xA9\t\xE2\x82\xAC\xF0\x9F\x98\x80", Parsed::makeRows({{"a\xC3\xA9", "\xE2\x82\xAC\xF0\x9F\x98\x80"}})},
        Case{"invalid_byte", "a\xFF" "b", Parsed::makeRows({{"a\uFFFDb"}})},
        // One U+FFFD per maximal ill-formed subpart.
        Case{"truncated_sequence", "\xE2\x82\tx", Parsed::makeRows({{"\uFFFD", "x"}})},
        Case{"truncated_four_byte", "\xF0\x9F\x98x", Parsed::makeRows({{"\uFFFDx"}})},
        Case{"surrogate", "\xED\xA0\x80", Parsed::makeRows({{"\uFFFD\uFFFD\uFFFD"}})},
        Case{"overlong", "\xC0\xAF", Parsed::makeRows({{"\uFFFD\uFFFD"}})},
        Case{"above_unicode", "\xF4\x90\x80\x80", Parsed::makeRows({{"\uFFFD\uFFFD\uFFFD\uFFFD"}})},
        Case{"inside_quotes", "\"\xFF\n\"", Parsed::makeRows({{"\uFFFD\n"}})}),
    caseName);

TEST(PasteTextLimitTest, AboveTheLimitIsTooLarge) {
  const std::string fourCells = "a\tb\nc\td";
  // The limit counts cells, not rows, and is inclusive: two rows of two cells fail at 3 and pass
  // at 4.
  EXPECT_EQ(parse(fourCells, 3), Parsed::tooLarge());
  EXPECT_EQ(parse(fourCells, 4), Parsed::makeRows({{"a", "b"}, {"c", "d"}}));
  // An empty line costs one cell, so two of them need a limit of 2.
  EXPECT_EQ(parse("\n\n", 1), Parsed::tooLarge());
  EXPECT_EQ(parse("\n\n", 2), Parsed::makeRows({{""}, {""}}));
  EXPECT_EQ(parse("a", 0), Parsed::tooLarge());
  EXPECT_EQ(parse("a", -1), Parsed::tooLarge());
  // Text without cells is empty even when the limit allows none.
  EXPECT_EQ(parse("", 0), Parsed::empty());
  // A quoted cell counts once, whatever it holds.
  EXPECT_EQ(parse("\"a\tb\nc\"", 1), Parsed::makeRows({{"a\tb\nc"}}));
}

TEST(PasteTextLimitTest, LargeGridAtTheLimit) {
  constexpr int kRows = 1000, kColumns = 100;
  std::string text;
  Rows expected;
  for (int r = 0; r < kRows; ++r) {
    expected.emplace_back();
    for (int c = 0; c < kColumns; ++c) {
      std::string cell = std::to_string(r) + ":" + std::to_string(c);
      if (c > 0) text += '\t';
      text += cell;
      expected.back().push_back(cell);
    }
    text += "\r\n";
  }
  // The text holds exactly 100,000 cells. The last CRLF must not add a row, or this exact limit
  // would be exceeded.
  EXPECT_EQ(parse(text, kRows * kColumns), Parsed::makeRows(expected));
  EXPECT_EQ(parse(text, kRows * kColumns - 1), Parsed::tooLarge());
}

// Cells that each open a quote that never closes validly still read as plain
// text, every one of them.
TEST(PasteTextLimitTest, ManyFailedQuotes) {
  std::string text;
  Rows expected(1);
  for (int i = 0; i < 10'000; ++i) {
    text += i ? "\t\"\"x" : "\"\"x";
    expected[0].push_back("\"\"x");
  }
  // Here the second and third quotes form a doubled quote, so the cell is still open when the text
  // ends. The cells before it fail differently: their second quote closes and an x follows.
  text += "\t\"\"\"";
  expected[0].push_back("\"\"\"");
  EXPECT_EQ(parse(text, 1'000'000), Parsed::makeRows(expected));
}

TEST(PasteTextParsedTest, Equality) {
  EXPECT_EQ(Parsed::empty(), Parsed::empty());
  EXPECT_NE(Parsed::empty(), Parsed::tooLarge());
  EXPECT_NE(Parsed::makeRows({{"a"}}), Parsed::makeRows({{"a", ""}}));
  // The same two cells in another shape must differ, so equality cannot just compare the cells in
  // sequence.
  EXPECT_NE(Parsed::makeRows({{"a"}, {"b"}}), Parsed::makeRows({{"a", "b"}}));
}

}  // namespace
}  // namespace tsr::PasteText
