/*
 * Checks BarChecker with tables of small queries: where a text is checked, whether its last word
 * is still being typed, what completion inserts, and which hints and placeholder queries are
 * offered. Texts are UTF-8 but positions and ranges count UTF-16 units, so some cases put an emoji
 * of two units at the boundary. Ranges are half-open, and the columns a query names are given by
 * index.
 */
#include "core/tabs/bar_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {
namespace {

// 😀 is two UTF-16 units.
constexpr std::string_view kSmile = "\xF0\x9F\x98\x80";

TEST(BarCheckTest, CheckPositionIsTheCursorWithinTheTextOnAScalar) {
  const std::string text = "ab" + std::string(kSmile) + "c";  // units: a b 😀😀 c
  struct Case {
    std::optional<int64_t> cursor;
    int64_t position;
  };
  // No cursor means the end of the text, at 5. A cursor of 3 falls between the two halves of the
  // emoji and moves back to 2, while -4 and 99 are pulled in to 0 and 5.
  const std::array<Case, 8> cases = {{
      {std::nullopt, 5}, {-4, 0}, {0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {99, 5},
  }};
  for (const Case& c : cases) {
    // The -100 only labels the case without a cursor in a failure message; no case uses it as a
    // position.
    EXPECT_EQ(BarChecker::checkPosition(text, c.cursor), c.position) << c.cursor.value_or(-100);
  }
}

TEST(BarCheckTest, BlankIsWhiteSpaceOnly) {
  // The last text is a no-break space and a line separator, so white space beyond ASCII counts as
  // blank, and so does the empty text.
  for (std::string_view text : {"", " ", " \t\n\r ", "\xC2\xA0\xE2\x80\xA8"}) {
    EXPECT_TRUE(BarChecker::isBlank(text)) << text;
  }
  // A combining accent on its own and a byte that is not valid UTF-8 both count as content.
  for (std::string_view text : {"x", "  .", "\xCC\x81", "\xFF"}) EXPECT_FALSE(BarChecker::isBlank(text)) << text;
}

TEST(BarCheckTest, TheWordBeingTypedEndsAtThePositionInAWordCharacter) {
  const std::string smiled = "select " + std::string(kSmile);  // 😀 at 7..<9
  struct Case {
    std::string text;
    QueryRange range;
    int64_t position;
    bool typed;
  };
  // In the first case Amo fills units 7 to 9, so its range ends at 10, just where the position
  // stands. Moving either the position or the text's end away from that point makes the answer
  // false.
  const std::array<Case, 9> cases = {{
      {"select Amo", {7, 10}, 10, true},
      {"select Amo", {7, 10}, 9, false},   // the range does not end there
      {"select Amo ", {7, 10}, 11, false},  // a space follows
      {"select (", {7, 8}, 8, false},       // a symbol is no word
      {"select \"", {7, 8}, 8, false},
      {"select Amo", {10, 10}, 10, false},  // an empty range
      {"", {0, 0}, 0, false},
      {smiled, {7, 9}, 9, true},            // after a whole pair
      {smiled, {7, 8}, 8, true},            // inside it
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(BarChecker::isBeingTyped(c.range, c.position, c.text), c.typed) << c.text << " @" << c.position;
  }
}

TEST(BarCheckTest, EndsInSelectListOfTheExamples) {
  struct Case {
    std::string_view prefix;
    bool ends;
  };
  // Two things must hold at once: the prefix ends directly on a column name, and that name belongs
  // to a select clause. "sort by a" meets only the first, and "select *" only the second. A clause
  // before the select does no harm, as the case starting with where shows.
  const std::array<Case, 14> cases = {{
      {"select City", true},
      {"SELECT City, Region", true},
      {"select \"Unit price\"", true},
      {"select City ", false},       // a space after the name
      {"where", false},
      {"sum(", false},
      {"", false},
      {"select *", false},           // the last token is no name
      {"select City, desc", false},  // a reserved word is no name
      {"select a where b", false},   // another clause between
      {"sort by a", false},
      {"where a = 'x' select b", true},
      {"select 'x' b", true},        // quoted tokens are walked over
      {"select \"open", false},      // does not tokenize strictly
  }};
  for (const Case& c : cases) EXPECT_EQ(BarChecker::endsInSelectList(c.prefix), c.ends) << c.prefix;
}

TEST(BarCheckTest, InsertionAfterTheExamplePrefixes) {
  struct Case {
    std::string_view prefix;
    std::string_view inserted;
  };
  // The inserted text brings its own separator. A finished name in a select list gets a comma and
  // a space, a word or star that would touch the name gets a space, and after white space, an
  // opening parenthesis or nothing at all the name goes in bare.
  const std::array<Case, 8> cases = {{
      {"select City", ", Amount"},
      {"select City ", "Amount"},
      {"where", " Amount"},
      {"sum(", "Amount"},
      {"", "Amount"},
      {"select a\n", "Amount"},
      {"where x =\xC2\xA0", "Amount"},  // a no-break space is white space
      {"select *", " Amount"},
  }};
  for (const Case& c : cases) EXPECT_EQ(BarChecker::insertion(c.prefix, "Amount"), c.inserted) << c.prefix;
}

TEST(BarCheckTest, SelectListColumnsAreTheNamesUpToTheNextClause) {
  const std::vector<std::string> columns = {"City", "Amount", "Unit price", "Region"};
  struct Case {
    std::string_view text;
    int64_t start;
    std::set<int64_t> named;
  };
  // The expected numbers are positions in columns, so City is 0 and Unit price is 2. The start is
  // where the word under completion begins, or -1 for none: in the second case Am begins at unit
  // 27, after the quoted name and its comma. Names match in any case, and a repeated one counts
  // once.
  const std::array<Case, 8> cases = {{
      {"select City, amount where Region = 'x'", -1, {0, 1}},
      {"select City, \"Unit price\", Am", 27, {0, 2}},  // Am is under completion
      {"select City, Am", 13, {0}},
      {"where Region = 'x'", -1, {}},                   // no select
      {"select 'City', desc, Nope", -1, {}},            // a value, a reserved word, no column
      {"sort by Region select City limit 3", -1, {0}},
      {"select City, \"open", -1, {}},                  // not strict
      {"select city, CITY", -1, {0}},
  }};
  // One checker serves all the cases, so anything it carried over from one text to the next would
  // show as a wrong set.
  BarChecker checker;
  for (const Case& c : cases) {
    EXPECT_EQ(checker.selectListColumns(c.text, columns, c.start), c.named) << c.text;
  }
}

TEST(BarCheckTest, HintOfEachExpectation) {
  struct Case {
    BarCheck check;
    std::optional<std::string> hint;
  };
  // An expectation decides the hint even when a word is present: with Amo and a comparison
  // expected, the hint asks for the comparison. Only without an expectation is the word itself
  // reported as matching no column.
  const std::array<Case, 7> cases = {{
      {{}, std::nullopt},
      {{std::nullopt, QueryExpected::name(), std::nullopt, false},
       "Next: a column name \u00B7 start typing, or \u21E5 for the list"},
      {{std::nullopt, QueryExpected::value(), std::nullopt, false}, "Next: a value"},
      {{std::nullopt, QueryExpected::comparison(), "Amo", false}, "Next: a comparison"},
      {{std::nullopt, QueryExpected::other("Expected ( after in."), std::nullopt, false}, "Expected ( after in."},
      {{std::nullopt, std::nullopt, "Amout", false}, "No column matches 'Amout'"},
      // The error is the status line's, not the hint's.
      {{QueryError("No column 'x'.", {7, 8}), std::nullopt, std::nullopt, false}, std::nullopt},
  }};
  for (const Case& c : cases) EXPECT_EQ(BarChecker::hint(c.check), c.hint);
}

TEST(BarCheckTest, PlaceholdersNameAtMostTwoColumns) {
  struct Column {
    std::string name;
    bool number;
  };
  struct Case {
    std::vector<Column> columns;  // visible, in view order
    std::array<std::string, 3> expected;
  };
  // The first text column and the first number column are used, so Qty and City do not appear in
  // the first two cases. Without a number column the filter becomes "is not empty" and the first
  // query sorts upwards. Unit price is quoted for its space and order as a reserved word, while
  // e-mail stays bare. No columns at all gives queries that name none.
  const std::array<Case, 6> cases = {{
      {{{"Price", true}, {"Name", false}, {"Qty", true}},
       {"select Name, Price sort by Price desc", "where Price > 0", "sort by Price desc limit 10"}},
      {{{"Name", false}, {"City", false}, {"Unit price", true}},
       {"select Name, \"Unit price\" sort by \"Unit price\" desc", "where \"Unit price\" > 0",
        "sort by \"Unit price\" desc limit 10"}},
      {{{"Total", true}},
       {"select Total sort by Total desc", "where Total > 0", "sort by Total desc limit 10"}},
      {{{"order", false}, {"e-mail", false}},
       {"select \"order\" sort by \"order\"", "where \"order\" is not empty", "sort by \"order\" desc limit 10"}},
      {{{"e-mail", false}},
       {"select e-mail sort by e-mail", "where e-mail is not empty", "sort by e-mail desc limit 10"}},
      {{}, {"select *", "limit 10", "select * limit 100"}},
  }};
  for (const Case& c : cases) {
    // File columns in reverse view order, so view and file positions differ.
    std::vector<int64_t> visible;
    // Three columns give visible as 2, 1, 0, and column(2) leads back to the first entry. Code
    // that mistook a view position for a file position would pick the wrong name.
    for (size_t i = 0; i < c.columns.size(); ++i) visible.push_back(static_cast<int64_t>(c.columns.size() - 1 - i));
    auto column = [&](int64_t file) -> const Column& { return c.columns[c.columns.size() - 1 - static_cast<size_t>(file)]; };
    std::set<int64_t> named;
    const std::vector<std::string> got = BarChecker::placeholders(
        visible,
        [&](int64_t file) {
          // Records which columns have their names asked for; asking twice for the same one counts
          // once.
          named.insert(file);
          return column(file).name;
        },
        [&](int64_t file) { return column(file).number; });
    EXPECT_EQ(got, std::vector<std::string>(c.expected.begin(), c.expected.end()));
    // The bound holds for the names looked up, not just those shown, so a name fetched and then
    // left unused would fail here too.
    EXPECT_LE(named.size(), 2u);
  }
}

TEST(BarCheckTest, ClauseWordsAreTheSevenOpeners) {
  EXPECT_EQ(BarChecker::clauseWords(),
            (std::unordered_set<std::string>{"select", "from", "where", "sort", "order", "group", "limit"}));
  // Equal addresses show that both calls return the same set, not a fresh copy each time.
  EXPECT_EQ(&BarChecker::clauseWords(), &BarChecker::clauseWords());
}

}  // namespace
}  // namespace tsr
