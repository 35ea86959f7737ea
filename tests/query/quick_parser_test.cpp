/*
 * Checks the parser that turns a short phrase into query text, or into an error with a message and
 * a range. Fixed phrases cover the wording, the quoting of names, the suggested example and the
 * recognition of condition words. Two seeded random tests then compare against independent
 * answers: one feeds each produced text to the full query parser and resolves its names, the other
 * repeats the search for a column name by brute force. Both count how many rounds reached the
 * interesting branch, so they cannot pass by failing everywhere.
 */
#include "core/query/quick_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/query/column_lookup.h"
#include "core/query/query_parser.h"

namespace tsr {
namespace {

// A table of names and types only: the quick parser reads nothing else.
QueryTable namesTable(std::vector<std::string> names, std::vector<ColumnType> types,
                      std::vector<int64_t> shown = {}) {
  QueryTable t;
  // An empty list means that all columns are shown, in table order. A test that needs a table with
  // no shown columns has to clear the field afterwards.
  if (shown.empty()) {
    for (size_t i = 0; i < names.size(); ++i) shown.push_back(static_cast<int64_t>(i));
  }
  for (size_t i = 0; i < names.size(); ++i) t.columns.push_back(static_cast<int64_t>(i));
  // Missing types are filled up with text. This and the loops above read names.size(), so they
  // must run before names is moved from.
  types.resize(names.size(), ColumnType::text);
  t.columnNames = std::move(names);
  t.columnTypes = std::move(types);
  t.shown = std::move(shown);
  return t;
}

constexpr ColumnType N = ColumnType::number;
constexpr ColumnType T = ColumnType::text;
constexpr ColumnType D = ColumnType::date;

// The cases store this function rather than a table, so the table is built at the first call,
// inside a running test, and then shared. Its column order matters: price is the first number
// column and therefore appears in the example, and without a date column "newest first" has to
// fail.
const QueryTable& shop() {
  static const QueryTable t = namesTable(
      {"price", "name", "city", "Unit Price", "code", "amount", "status", "qty", "sales", "First Name",
       "Last Name", "e-mail", "zip"},
      {N, T, T, N, T, N, T, N, N, T, T, T, T});
  return t;
}
const QueryTable& letters() {
  static const QueryTable t = namesTable({"a", "b", "c"}, {T, T, T});
  return t;
}
// It has two date columns, so "newest first" shows that the first one, Shipped, is taken. The only
// number column is id, which is why this table's example sorts by id.
const QueryTable& shipping() {
  static const QueryTable t = namesTable({"note", "Shipped", "Ordered", "id"}, {T, D, D, N});
  return t;
}

// One phrase with either its query or its failure. An empty query marks a failure, and only then
// are message and range compared. The range is half-open: in "sort by pric" the unknown name
// covers 8 to 12.
struct WordsCase {
  const char* words;
  const QueryTable& (*table)();
  const char* query;    // the query text, or empty for a failure
  const char* message;  // the failure's message
  QueryRange range{};
};

const char* const kShopExample = "TsR cannot read that yet. Try: sort by price desc";

// An error about an unknown column or a missing value covers just the name or the condition word,
// and the other errors cover the whole input, blanks included. The phrase holds a single
// condition, so in "price > 5 and qty < 3" everything after > is one value, quoted because it is
// no number. For between, the first "and" splits the bounds and later ones belong to the second.
// Commas that group digits are dropped, so 1,000 becomes 1000. A count too large for an integer
// fails like a missing one.
const std::array kCases = {
    // Commands.
    WordsCase{"Sort By Price", shop, "sort by price asc", "", {}},
    WordsCase{"order by price largest", shop, "sort by price desc", "", {}},
    WordsCase{"sort by desc", shop, "", "No column 'desc'.", {8, 12}},
    WordsCase{"sort by unit price desc", shop, "sort by \"Unit Price\" desc", "", {}},
    WordsCase{"sort by", shop, "", kShopExample, {0, 7}},
    WordsCase{"sort by pric", shop, "", "No column 'pric'. Did you mean price?", {8, 12}},
    WordsCase{"only show name, city and zip", shop, "select name, city, zip", "", {}},
    WordsCase{"only show", shop, "", kShopExample, {0, 9}},
    WordsCase{"show name", shop, "", kShopExample, {0, 9}},
    WordsCase{"only show first name last name", shop, "select \"First Name\", \"Last Name\"", "", {}},
    WordsCase{"only show name, name", shop, "select name, name", "", {}},
    WordsCase{"only show name, nope and city", shop, "", "No column 'nope'. Did you mean name?", {16, 20}},
    WordsCase{"hide a", letters, "select b, c", "", {}},
    WordsCase{"hide a, b, c", letters, "", "A result keeps at least one column.", {0, 12}},
    WordsCase{"top 5 by sales", shop, "sort by sales desc limit 5", "", {}},
    WordsCase{"top 0 by sales", shop, "", kShopExample, {0, 14}},
    WordsCase{"top five by sales", shop, "", kShopExample, {0, 17}},
    WordsCase{"top 5 sales", shop, "", kShopExample, {0, 11}},
    WordsCase{"top 5 by", shop, "", kShopExample, {0, 8}},
    WordsCase{"top 99999999999999999999 by sales", shop, "", kShopExample, {0, 33}},
    WordsCase{"newest first", shipping, "sort by Shipped desc", "", {}},
    WordsCase{"OLDEST first", shipping, "sort by Shipped asc", "", {}},
    WordsCase{"newest first please", shipping, "", "TsR cannot read that yet. Try: sort by id desc", {0, 19}},
    WordsCase{"newest first", shop, "", "No date column to sort by. Try: sort by price desc", {0, 12}},
    WordsCase{"", shop, "", kShopExample, {0, 0}},
    WordsCase{"   ", shop, "", kShopExample, {0, 3}},
    // Conditions.
    WordsCase{"price > 100", shop, "where price > 100", "", {}},
    WordsCase{"Where PRICE >= 1,000", shop, "where price >= 1000", "", {}},
    WordsCase{"name contains smith", shop, "where name contains \"smith\"", "", {}},
    WordsCase{"code = 'x'", shop, "where code = \"x\"", "", {}},
    WordsCase{"unit price <> 5", shop, "where \"Unit Price\" != 5", "", {}},
    WordsCase{"city is empty", shop, "where city is empty", "", {}},
    WordsCase{"city is empty now", shop, "", kShopExample, {0, 17}},
    WordsCase{"city is not empty", shop, "where city is not empty", "", {}},
    WordsCase{"amount between 5 and 10", shop, "where amount between 5 and 10", "", {}},
    WordsCase{"amount between 5 and", shop, "", kShopExample, {0, 20}},
    WordsCase{"amount between and 10", shop, "", kShopExample, {0, 21}},
    WordsCase{"amount between 1 and 2 and 3", shop, "where amount between 1 and \"2 and 3\"", "", {}},
    WordsCase{"status in (open, closed)", shop, "where status in (\"open\", \"closed\")", "", {}},
    WordsCase{"status in open or closed", shop, "where status in (\"open\", \"closed\")", "", {}},
    WordsCase{"status in", shop, "", kShopExample, {0, 9}},
    WordsCase{"status in ( , )", shop, "", kShopExample, {0, 15}},
    WordsCase{"price >", shop, "", "Expected a value after >.", {6, 7}},
    WordsCase{"name starts with", shop, "", "Expected a value after starts with.", {5, 16}},
    WordsCase{"pric > 5", shop, "", "No column 'pric'. Did you mean price?", {0, 4}},
    WordsCase{"big price > 5", shop, "", kShopExample, {0, 13}},
    WordsCase{"bigprice > 5", shop, "", "No column 'bigprice'.", {0, 8}},
    WordsCase{"sum price > 5", shop, "", kShopExample, {0, 13}},
    WordsCase{"price > 5 and qty < 3", shop, "where price > \"5 and qty < 3\"", "", {}},
    WordsCase{"name = in", shop, "where name = \"in\"", "", {}},
    WordsCase{"e-mail ends with .org", shop, "where e-mail ends with \".org\"", "", {}},
    WordsCase{"name = 'it''s' ", shop, "where name = \"it's\"", "", {}},
    WordsCase{"name = \"say \"\"hi\"\"\"", shop, "where name = \"say \"\"hi\"\"\"", "", {}},
    WordsCase{"price <= -2.5", shop, "where price <= -2.5", "", {}},
    WordsCase{"city = 2024-05-01", shop, "where city = 2024-05-01", "", {}},
    WordsCase{"\"name\" contains x", shop, "where name contains \"x\"", "", {}},
    WordsCase{"name 'contains' x", shop, "", kShopExample, {0, 17}},
};

TEST(QuickParserTest, WordsBecomeOneClauseOrPointAtWhatFailed) {
  for (const WordsCase& c : kCases) {
    const auto answer = QuickParser::query(c.words, c.table());
    if (*c.query != '\0') {
      // The other alternative is read only while building a failure message, when the answer is
      // known to hold it. The ASSERT also protects the std::get below, which would throw on the
      // wrong alternative.
      ASSERT_TRUE(std::holds_alternative<std::string>(answer))
          << c.words << ": " << std::get<QueryError>(answer).message();
      EXPECT_EQ(std::get<std::string>(answer), c.query) << c.words;
    } else {
      ASSERT_TRUE(std::holds_alternative<QueryError>(answer)) << c.words << ": " << std::get<std::string>(answer);
      EXPECT_EQ(std::get<QueryError>(answer).message(), c.message) << c.words;
      EXPECT_EQ(std::get<QueryError>(answer).range(), c.range) << c.words;
    }
  }
}

// Quotes are needed for white space, parentheses, a quote character, the empty name and reserved
// words in any case, so "Between" is quoted too. A quote inside the name is doubled. Hyphens and
// percent signs stay bare.
TEST(QuickParserTest, StoredNamesAreQuotedWhereTheLanguageNeedsIt) {
  const std::array<std::pair<const char*, const char*>, 10> cases = {{
      {"price", "price"},
      {"e-mail", "e-mail"},
      {"net%", "net%"},
      {"tab-2", "tab-2"},
      {"Order Date", "\"Order Date\""},
      {"desc", "\"desc\""},
      {"Between", "\"Between\""},
      {"a\"b", "\"a\"\"b\""},
      {"a(b)", "\"a(b)\""},
      {"", "\"\""},
  }};
  for (const auto& [name, written] : cases) EXPECT_EQ(queryName(name), written) << name;
  // A no-break space is white space too.
  EXPECT_EQ(queryName("a\xC2\xA0" "b"), "\"a\xC2\xA0" "b\"");
}

TEST(QuickParserTest, TheExampleSortsByTheFirstShownNumberColumn) {
  // The suggestion must work for the table at hand: with no columns there is nothing to sort by,
  // so it falls back to a limit.
  EXPECT_EQ(QuickParser::example(namesTable({}, {})), "limit 10");
  EXPECT_EQ(QuickParser::example(namesTable({"x", "y"}, {T, T})), "sort by x desc");
  // Without a number column the first shown one is used, and the shown order decides: 1 comes
  // before 0, so n wins over Order Date.
  EXPECT_EQ(QuickParser::example(namesTable({"Order Date", "n"}, {D, T}, {1, 0})), "sort by n desc");
  // Hidden number columns are no candidates; without shown columns all are.
  EXPECT_EQ(QuickParser::example(namesTable({"total", "label", "count x"}, {N, T, N}, {1, 2})),
            "sort by \"count x\" desc");
  QueryTable none = namesTable({"a", "b"}, {T, N});
  // Cleared by hand because namesTable fills an empty list with all columns.
  none.shown.clear();
  EXPECT_EQ(QuickParser::example(none), "sort by b desc");
}

TEST(QuickParserTest, ConditionWordsAreWordsNeverQuotesOrLoneHalves) {
  const QueryTable& t = shop();
  struct Case {
    const char* words;
    // The index of the word where a condition word should begin, counted from 0. In these cases
    // word 0 is the name a.
    size_t at;
    // The spelling used in query text and the number of words it takes up: "is Not EMPTY" becomes
    // "is not empty" and takes 3. Symbols such as == are mapped to their plain form.
    std::optional<WordsReader::ConditionWord> word;
  };
  const std::array<Case, 11> cases = {{
      {"a == b", 1, WordsReader::ConditionWord{"=", 1}},
      {"a \xE2\x89\xA0 b", 1, WordsReader::ConditionWord{"!=", 1}},
      {"a \xE2\x89\xA4 b", 1, WordsReader::ConditionWord{"<=", 1}},
      {"a STARTS With b", 1, WordsReader::ConditionWord{"starts with", 2}},
      {"a is Not EMPTY", 1, WordsReader::ConditionWord{"is not empty", 3}},
      {"a is empty", 1, WordsReader::ConditionWord{"is empty", 2}},
      {"a is b", 1, std::nullopt},
      {"a not b", 1, std::nullopt},
      {"a with b", 1, std::nullopt},
      {"a 'contains' b", 1, std::nullopt},
      {"a starts 'with'", 1, std::nullopt},
  }};
  for (const Case& c : cases) {
    const WordsReader reader(c.words, t);
    EXPECT_EQ(reader.conditionWord(c.at), c.word) << c.words;
  }
}

// Every query text the words give parses, and its names resolve to the
// columns the words named, however the stored names are spelled.
TEST(QuickParserTest, EveryTextItGivesParsesAndNamesTheColumnsTheWordsNamed) {
  // The names are chosen to collide with the language: reserved words, names with spaces, quotes
  // or parentheses, a name that looks like a number, letters beyond ASCII, and one that contains
  // the separator "and".
  const std::vector<std::string> pool = {"price",  "Unit Price", "order", "desc",        "a\"b",  "e-mail",
                                         "Straße", "net%",       "x y z", "first_name",  "Total", "In",
                                         "größe",  "tab-2",      "2024",  "it's",        "(a)",   "A and B"};
  // The seed is fixed, so each run draws the same numbers and a failing round can be repeated.
  std::mt19937 random(7);
  int texts = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> names;
    for (const std::string& name : pool) {
      if (random() % 2) names.push_back(name);
    }
    // pick() takes a remainder by names.size(), so the list must not be empty.
    if (names.empty()) names.push_back("only");
    std::vector<ColumnType> types;
    // Each type gets about a third of the columns: one draw in three gives a date, and the rest
    // are split evenly between number and text.
    for (size_t i = 0; i < names.size(); ++i) types.push_back(random() % 3 == 0 ? D : (random() % 2 ? N : T));
    const QueryTable t = namesTable(names, types);
    const auto pick = [&] { return static_cast<int64_t>(random() % names.size()); };
    // The words name a column as stored, or quoted.
    auto written = [&](int64_t i) {
      const std::string& name = names[static_cast<size_t>(i)];
      if (random() % 2) return name;
      std::string quoted = "\"";
      // Embedded quotes are doubled, so a"b is written as "a""b". Going byte by byte is fine for
      // UTF-8, where a quote byte never occurs inside a longer character.
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      return quoted + "\"";
    };
    // The column indexes the phrase is built from, in the order they are written. Any resolved
    // name is checked against them below.
    std::vector<int64_t> named;
    std::string words;
    switch (random() % 5) {
      case 0: {
        named = {pick()};
        words = "sort by " + written(named[0]) + (random() % 2 ? " desc" : "");
        break;
      }
      case 1: {
        named = {pick()};
        words = "top 3 by " + written(named[0]);
        break;
      }
      case 2: {
        named = {pick(), pick()};
        words = "only show " + written(named[0]) + ", " + written(named[1]);
        break;
      }
      case 3: {
        named = {pick()};
        // The tails vary how the condition ends: a number, several words, no value, two bounds, a
        // list and a grouped number. Only the column name is compared afterwards, not the value.
        const std::array<const char*, 6> tails = {" > 5", " contains ab c", " is empty", " between 1 and 2",
                                                  " in x, y", " = 1,250.5"};
        words = "where " + written(named[0]) + tails[random() % tails.size()];
        break;
      }
      default: {
        named = {pick()};
        words = "hide " + written(named[0]);
        break;
      }
    }
    const auto answer = QuickParser::query(words, t);
    const auto* text = std::get_if<std::string>(&answer);
    if (text == nullptr) {
      // A name that reads as a condition word or a separator is allowed to
      // fail, and so is hiding the one column; never with an empty message.
      EXPECT_FALSE(std::get<QueryError>(answer).message().empty()) << words;
      continue;
    }
    // Counts the rounds that gave a query text. The check after the loop needs more than 300 of
    // the 400, so a parser that refuses nearly everything cannot pass.
    ++texts;
    QueryParser::Outcome parsed = QueryParser::parse(*text);
    ASSERT_TRUE(std::holds_alternative<ParsedQuery>(parsed)) << words << " -> " << *text;
    std::vector<int64_t> resolved;
    for (const WrittenName& name : std::get<ParsedQuery>(parsed).writtenNames()) {
      // The lookup returns a position in names, and namesTable gives column i the index i, so the
      // result can be compared with named directly.
      const ColumnLookup lookup = QueryEngine::columnIndex(name.text, names);
      ASSERT_TRUE(lookup.isFound()) << words << " -> " << *text;
      resolved.push_back(lookup.index);
    }
    // Hiding is written as a select of all other columns. The names must therefore leave out the
    // hidden one and be one fewer than the table has: hiding a from a, b, c gives 2 names. The
    // other commands must give back exactly the named columns, in order and with repeats.
    if (words.starts_with("hide")) {
      for (int64_t r : resolved) EXPECT_NE(r, named[0]) << words << " -> " << *text;
      EXPECT_EQ(resolved.size(), names.size() - 1) << words << " -> " << *text;
    } else {
      EXPECT_EQ(resolved, named) << words << " -> " << *text;
    }
  }
  // Failures are the exception, not what the rounds check.
  EXPECT_GT(texts, 300);
}

// The search for a name skips only slices that no name can match: long
// pasted words give the answers of a lookup at every candidate.
TEST(QuickParserTest, LongWordsGiveTheAnswerOfEveryCandidateLookedUp) {
  // The longest name has three words, so a phrase can easily put more words than that in front of
  // a condition word. The pieces also contain parts of these names, such as "b" and "total", which
  // match no column by themselves.
  std::vector<std::string> names = {"a b c", "total sales", "x"};
  const QueryTable t = namesTable(names, {T, N, T});
  std::mt19937 random(11);
  int found = 0;
  // Whole names, condition words and stray words, so that names are
  // found at many candidates, also after slices longer than any name.
  const std::array<const char*, 10> pieces = {"a b c", "total sales", "x", "=", "contains", "in",
                                              "b", "c", "sales", "total"};
  for (int round = 0; round < 300; ++round) {
    std::string words;
    const int count = 1 + static_cast<int>(random() % 10);
    for (int k = 0; k < count; ++k) words += std::string(k ? " " : "") + pieces[random() % pieces.size()];
    const WordsReader reader(words, t);
    // The first candidate whose whole name is found, by lookups of every one.
    std::optional<size_t> chosen;
    // The name would be the words from 0 up to, but not including, p, so p starts at 1 to leave it
    // at least one word. In "total sales = x", p = 1 is no condition word, and p = 2 finds the
    // name total sales.
    for (size_t p = 1; p < reader.count() && !chosen; ++p) {
      if (reader.conditionWord(p) && reader.columnName(0, p).isFound()) chosen = p;
    }
    const auto answer = reader.conditionText(0);
    if (chosen) {
      ++found;
      // A found name does not guarantee a text, since the phrase may end right after the condition
      // word and lack a value. An error is accepted then, and a text must use the chosen column.
      if (const auto* text = std::get_if<std::string>(&answer)) {
        const std::string name = queryName(names[static_cast<size_t>(reader.columnName(0, *chosen).index)]);
        EXPECT_TRUE(text->starts_with("where " + name + " ")) << words << " -> " << *text;
      }
    } else {
      // If no candidate has a known name in front of it, giving a text would mean that the reader
      // made up a column.
      EXPECT_FALSE(std::holds_alternative<std::string>(answer)) << words;
    }
  }
  // Makes sure that enough of the 300 rounds found a name, or the comparison above would hardly be
  // tested.
  EXPECT_GT(found, 30);
}

}  // namespace
}  // namespace tsr
