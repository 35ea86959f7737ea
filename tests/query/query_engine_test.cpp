/*
 * Checks QueryEngine::run from query text to result table. The first tests use small tables with
 * answers worked out by hand and cover hidden columns, limits, types, reuse of column data, error
 * spans, tabs, the row limit and cancelling. The last one builds random tables and queries, judges
 * them with a simple row-by-row reference and demands the same rows, columns and cells. A result
 * reads its source's snapshot through an optional row list, where null means the rows as they are,
 * so rowsOf turns both forms into one list before comparing.
 */
#include "core/query/query_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/drafts/edit.h"
#include "core/foundation/app_error.h"
#include "core/foundation/thread_pool.h"
#include "core/view/filter_predicates.h"
#include "core/view/view_engine.h"
#include "query/query_fixtures.h"

namespace tsr {
namespace {

using testing::queryTableOf;
using Outcome = QueryEngine::Outcome;

// Starts the run and waits for it, so the tests read as plain calls. The tabs default to none,
// which leaves the original as the one table to read.
Outcome evaluated(const std::string& text, const QueryTable& original, const std::vector<QueryTab>& tabs = {}) {
  const Task<Outcome> running = QueryEngine::run(text, original, tabs);
  return blockOn(running);
}

// A copy: results share their storage, so this costs little.
QueryResult resultOf(const Outcome& outcome, const std::string& text) {
  // An error is recorded as a failure without stopping the test, and an empty result is returned
  // so that the caller can go on.
  if (const auto* error = std::get_if<QueryError>(&outcome)) {
    ADD_FAILURE() << text << ": " << error->message();
    return QueryResult();
  }
  return std::get<QueryResult>(outcome);
}

// The mirror of resultOf: an unexpected result is recorded as a failure, and a blank error takes
// the place of the missing one.
QueryError errorOf(const Outcome& outcome, const std::string& text) {
  if (const auto* error = std::get_if<QueryError>(&outcome)) return *error;
  ADD_FAILURE() << text << " gave a result";
  return QueryError("", {});
}

// The snapshot rows a result reads, in order.
std::vector<uint32_t> rowsOf(const QueryTable& table) {
  // A null list stands for the source's rows as they are, so it is spelled out below as 0, 1, 2
  // and so on; both forms then compare alike.
  if (table.rows) return *table.rows;
  std::vector<uint32_t> all;
  for (int64_t row = 0; row < table.rowCount(); ++row) all.push_back(static_cast<uint32_t>(row));
  return all;
}

const std::vector<std::string> kNames = {"id", "name", "price", "city", "note"};

// Price has a blank in row 1 and n/a in row 3, and city mixes Oslo with oslo, so the tests can
// show where such cells sort and that equality ignores case.
QueryTable people() {
  return queryTableOf(kNames, {
                                  {"1", "Ann", "10", "Oslo", "x"},
                                  {"2", "Bob", "", "Bergen", "y"},
                                  {"3", "Cy", "30", "oslo", "z"},
                                  {"4", "Di", "n/a", "Paris", ""},
                                  {"5", "Ed", "5", "Oslo", "w"},
                              });
}

TEST(QueryEngineTest, SelectAllShowsTheShownColumnsWhileANamedHiddenOneIsRead) {
  QueryTable t = people();
  t.shown = {0, 2, 4};
  const QueryResult all = resultOf(evaluated("select *", t), "select *");
  EXPECT_EQ(all.table.columns, (std::vector<int64_t>{0, 2, 4}));
  EXPECT_EQ(*all.table.columnNames, (std::vector<std::string>{"id", "price", "note"}));
  EXPECT_EQ(all.table.shown, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(all.table.name, "");
  // Only a select: no row list, the source's rows read through it.
  EXPECT_EQ(all.table.rows, nullptr);
  EXPECT_EQ(all.table.rowCount(), 5);

  const QueryResult hidden = resultOf(evaluated("select city, id, city", t), "select city");
  // A column may be named twice: the result's columns 0 and 2 both point at source column 3.
  EXPECT_EQ(hidden.table.columns, (std::vector<int64_t>{3, 0, 3}));
  EXPECT_EQ(hidden.table.cell(2, 0), "oslo");
  EXPECT_EQ(hidden.table.cell(2, 2), "oslo");
  EXPECT_EQ(hidden.operations, (std::vector<std::string>{R"({"op":"showColumns","columns":["city","id","city"]})"}));
}

TEST(QueryEngineTest, ALimitListsRowsOnlyWhenItCutsThem) {
  const QueryTable t = people();
  const QueryResult over = resultOf(evaluated("limit 9", t), "limit 9");
  EXPECT_EQ(over.table.rows, nullptr);
  EXPECT_EQ(over.table.rowCount(), 5);
  const QueryResult cut = resultOf(evaluated("limit 2", t), "limit 2");
  ASSERT_NE(cut.table.rows, nullptr);
  EXPECT_EQ(*cut.table.rows, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(cut.operations, (std::vector<std::string>{R"({"op":"limit","count":2})"}));
}

// With no where or sort there is no row list to cut: the limit alone makes
// one, up to the row count and not a row further.
TEST(QueryEngineTest, ALimitAroundTheRowCountKeepsExactlyItsRows) {
  const QueryTable t = people();
  const int64_t rows = t.rowCount();
  // For the five rows this tries 4, 3, 1, 5 and 6; only 6 is brought down, to 5.
  for (const int64_t count : {rows - 1, rows - 2, int64_t{1}, rows, rows + 1}) {
    const std::string text = "limit " + std::to_string(count);
    const QueryResult r = resultOf(evaluated(text, t), text);
    const int64_t kept = std::min(count, rows);
    EXPECT_EQ(r.table.rowCount(), kept) << text;
    std::vector<uint32_t> first(static_cast<size_t>(kept));
    std::iota(first.begin(), first.end(), uint32_t{0});
    EXPECT_EQ(rowsOf(r.table), first) << text;
    // Reads the last kept row, where a list that ends one row early would show.
    EXPECT_EQ(r.table.cell(kept - 1, 1), t.cell(kept - 1, 1)) << text;
    if (kept < rows) {
      EXPECT_NE(r.table.rows, nullptr) << text;
    }
  }
}

TEST(QueryEngineTest, AllFourStepsInOrderAndTheOperationsCarryStoredNames) {
  // The clauses stand in another order than they take effect, which is filter, sort, limit, then
  // columns. Column names and the compared value also differ in case from the table.
  const std::string text = "LIMIT 2 sort by PRICE desc where City = 'oslo' select Name, price";
  const QueryResult r = resultOf(evaluated(text, people()), text);
  // Oslo rows 0, 2, 4 by price descending: 30, 10, 5.
  EXPECT_EQ(rowsOf(r.table), (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(*r.table.columnNames, (std::vector<std::string>{"name", "price"}));
  EXPECT_EQ(r.table.cell(0, 0), "Cy");
  // Index 1 is the result's own position for price, which was column 2 in the source.
  EXPECT_EQ(r.table.columnTypes[1], ColumnType::number);
  ASSERT_EQ(r.operations.size(), 4u);
  // The text wrote City; the operation must carry the stored name, city.
  EXPECT_EQ(r.operations[0], R"({"op":"filter","match":"all","conditions":[{"column":"city","cmp":"=","value":"oslo"}]})");
  EXPECT_EQ(r.operations[1], R"({"op":"sort","keys":[{"column":"price","direction":"desc"}]})");
  EXPECT_EQ(r.operations[3], R"({"op":"showColumns","columns":["name","price"]})");
}

TEST(QueryEngineTest, TheResultTakesTheTypesOfTheDataTheRunComputed) {
  QueryTable t = people();
  // A quick sample had called the price text.
  t.columnTypes[2] = ColumnType::text;
  const QueryResult r = resultOf(evaluated("sort by price", t), "sort by price");
  EXPECT_EQ(r.table.columnTypes[2], ColumnType::number);
  EXPECT_EQ(r.table.columnTypes[1], ColumnType::text);
  // 5, 10, 30, then the blank and the missing marker n/a in row order.
  EXPECT_EQ(rowsOf(r.table), (std::vector<uint32_t>{4, 0, 2, 1, 3}));
  EXPECT_EQ(r.table.snapshot.data.count(2), 1u);
  EXPECT_EQ(t.snapshot.data.count(2), 0u) << "the source's snapshot stays as it was";
}

TEST(QueryEngineTest, ColumnDataTheDocumentHoldsIsUsedNotComputedAgain) {
  QueryTable t = people();
  // Gives the snapshot real data for id first, so the copy below differs from it in the keys
  // alone.
  testing::computeData(t.snapshot, 0);
  // Keys that disagree with the cells show which data the filter read.
  auto data = std::make_shared<ColumnData>(*t.snapshot.data.at(0));
  // The ids in the cells are 1 to 5, so none of them passes id > 25. With these keys 50, 40 and 30
  // pass, which gives rows 0, 1 and 2.
  data->keys = {50, 40, 30, 20, 10};
  t.snapshot.data[0] = data;
  const QueryResult r = resultOf(evaluated("where id > 25", t), "where id > 25");
  EXPECT_EQ(rowsOf(r.table), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(r.table.snapshot.data.at(0), t.snapshot.data.at(0));
}

TEST(QueryEngineTest, FailuresCarryTheirMessagesAndSpans) {
  QueryTable t = people();
  t.name = "people.csv";
  QueryTable other = queryTableOf({"label"}, {{"a"}});
  // Tab 1 has the name Totals, so the message for a missing tab lists it by name, while the
  // original appears as tab-0 with its file name.
  const std::vector<QueryTab> tabs = {QueryTab{1, std::string("Totals"), other}};
  struct Case {
    const char* text;
    const char* message;
    QueryRange range;
  };
  // Ranges are offsets into the text with the end left out: in the city case the 5 alone is
  // marked, at 13 to 14. A wrong name gets a suggestion when a stored one is close, as name is to
  // nam, and none for zzz.
  const std::array<Case, 7> cases = {{
      {"", "", {0, 0}},
      {"select", "Expected a column name after select.", {0, 6}},
      {"from tab-9", "No tab 'tab-9'. Open tabs: tab-0 (people.csv), Totals.", {5, 10}},
      // The first bad name in the text, the select's.
      {"select nam, id where cty = 'x'", "No column 'nam'. Did you mean name?", {7, 10}},
      {"where city > 5", "city holds text. Treat it as a number first, or compare with quotes.", {13, 14}},
      // Not yet: the example is the original's, whatever tab the query reads.
      {"from tab-1 group by label", "TsR cannot read that yet. Try: sort by id desc", {11, 19}},
      {"where zzz = 1 sort by yyy", "No column 'zzz'.", {6, 9}},
  }};
  // Makes id a number column of the original. The not-yet message offers a sort by it, though the
  // query reads tab-1, whose one column is label.
  t.columnTypes[0] = ColumnType::number;
  for (const Case& c : cases) {
    const QueryError error = errorOf(evaluated(c.text, t, tabs), c.text);
    EXPECT_EQ(error.message(), c.message) << c.text;
    EXPECT_EQ(error.range(), c.range) << c.text;
  }
}

TEST(QueryEngineTest, ATabIsReadByItsNumberAndTabZeroIsTheOriginal) {
  const QueryTable t = people();
  QueryTable other = queryTableOf({"label"}, {{"a"}, {"b"}});
  const std::vector<QueryTab> tabs = {QueryTab{1, std::nullopt, other}};
  EXPECT_EQ(*resultOf(evaluated("from tab-1", t, tabs), "from tab-1").table.columnNames,
            std::vector<std::string>{"label"});
  // Without a from clause the original is read, the same as with tab-0.
  for (const char* text : {"from tab-0 where id = 2", "where id = 2"}) {
    EXPECT_EQ(rowsOf(resultOf(evaluated(text, t, tabs), text).table), std::vector<uint32_t>{1}) << text;
  }
}

TEST(QueryEngineTest, ASourceBeyondThirtyTwoBitRowsFailsFirstOverTheWholeText) {
  QueryTable t = people();
  t.snapshot.rowCount = QuerySnapshot::kRowLimit;
  // The second text names a column that does not exist, yet the row limit is what gets reported,
  // so that check has to come before names are looked up.
  for (const std::string text : {"select *", "where nope = 1 sort by id", "limit 2"}) {
    const QueryError error = errorOf(evaluated(text, t), text);
    EXPECT_EQ(error.message(), "This table has too many rows for a query.") << text;
    EXPECT_EQ(error.range(), (QueryRange{0, static_cast<int64_t>(text.size())})) << text;
  }
  t.snapshot.rowCount = QuerySnapshot::kRowLimit - 1;
  // A text that does not parse still fails as it did.
  EXPECT_EQ(errorOf(evaluated("select", t), "select").message(), "Expected a column name after select.");
}

// A run cancelled while its column scans are queued never answers with rows
// judged on keys the scan had not finished.
TEST(QueryEngineTest, ACancelledScanAnswersThatTheQueryWasCancelled) {
  std::vector<std::vector<std::string>> rows;
  // The first column rises with the row number and the second alternates, b on even rows and a on
  // odd ones. The table is long enough to need more than one chunk of rows.
  for (int i = 0; i < 40000; ++i) rows.push_back({std::to_string(i), i % 2 ? "a" : "b"});
  const QueryTable t = queryTableOf({"n", "s"}, rows);
  for (const char* text : {"where n > 10", "sort by n desc", "where s = 'a' sort by s"}) {
    // Work queued on this pool runs only when the test asks, which fixes the point where the
    // cancel lands.
    ManualPool pool;
    const Task<Outcome> running = QueryEngine::run(text, t, {}, pool);
    // Into the worker, up to its first scan, then cancelled.
    pool.runOne();
    pool.runOne();
    // If the run were already done here, the cancel would prove nothing.
    ASSERT_FALSE(running.isReady()) << text;
    running.cancel();
    // Runs whatever is still queued after the cancel; the run must then end with an error and not
    // hang.
    pool.runAll();
    ASSERT_TRUE(running.isReady()) << text;
    const QueryError error = errorOf(running.result(), text);
    EXPECT_EQ(error.message(), "The query was cancelled.") << text;
    EXPECT_EQ(error.range(), (QueryRange{0, 0})) << text;
  }
  // Not cancelled, the same pool gives the rows.
  ManualPool pool;
  // The matches are the last two rows, so a scan that stopped after its first chunk would miss
  // them.
  const Task<Outcome> running = QueryEngine::run("where n >= 39998", t, {}, pool);
  pool.runAll();
  ASSERT_TRUE(running.isReady());
  EXPECT_EQ(rowsOf(resultOf(running.result(), "n >= 39998").table), (std::vector<uint32_t>{39998, 39999}));
}

// --- Against a naive reference: each leaf the grid's row test judged row by
// row, a plain stable sort, limit and projection.

struct Leaf {
  // An index into kRandomNames and into the table's columns alike.
  int64_t column = 0;
  Comparison comparison = Comparison::equal;
  std::vector<std::string> values;  // one, two for between, several for in
  // When set, comparison is not looked at: the row passes if it equals one of the values.
  bool in = false;
};

// Either a leaf or a group. With a leaf set, any and members are ignored; without one, any chooses
// "or" over "and" for joining the members.
struct Condition {
  std::optional<Leaf> leaf;
  bool any = false;
  std::vector<Condition> members;
};

const std::vector<std::string> kRandomNames = {"id", "name", "price", "city", "qty"};
// Must match the columns that randomTable fills with numbers: id, price and qty. It decides how
// values are drawn and whether they are quoted.
bool isNumberColumn(int64_t column) { return column == 0 || column == 2 || column == 4; }

// Numbers are written bare and text in single quotes, with a quote inside doubled, so it's becomes
// 'it''s'.
std::string valueText(int64_t column, const std::string& value) {
  if (isNumberColumn(column)) return value;
  std::string quoted = "'";
  for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Turns the tree into query text, for example (price between 3 and 10 or city in ('oslo', 'o')).
// Each group gets its own parentheses, so the meaning does not hang on which of "and" and "or"
// binds tighter.
std::string conditionText(const Condition& c) {
  if (c.leaf) {
    const Leaf& l = *c.leaf;
    std::string text = kRandomNames[static_cast<size_t>(l.column)] + " ";
    if (l.in) {
      text += "in (";
      for (size_t i = 0; i < l.values.size(); ++i) text += (i ? ", " : "") + valueText(l.column, l.values[i]);
      return text + ")";
    }
    text += std::string(rawValue(l.comparison));
    if (l.comparison == Comparison::between) {
      return text + " " + valueText(l.column, l.values[0]) + " and " + valueText(l.column, l.values[1]);
    }
    if (!takesValue(l.comparison)) return text;
    return text + " " + valueText(l.column, l.values[0]);
  }
  std::string text = "(";
  for (size_t i = 0; i < c.members.size(); ++i) {
    text += (i ? (c.any ? " or " : " and ") : "") + conditionText(c.members[i]);
  }
  return text + ")";
}

// Answers the same questions as the engine, one row at a time. Column data and leaf tests are made
// on first use and kept, so the large rounds do not rebuild them for each row. It holds the table
// by reference, so the table must outlive it and must not change while it is in use, or the kept
// data would be stale.
struct Reference {
  explicit Reference(const QueryTable& t) : table(t) {}

  const QueryTable& table;
  TextCollation collation{icu::Locale("en_US")};
  std::map<int64_t, ColumnData> data;

  // Computes a column's data on first use. std::map leaves its elements in place when others are
  // added, so the returned reference stays good across later calls.
  const ColumnData& columnData(int64_t column) {
    auto found = data.find(column);
    if (found == data.end()) {
      const QuerySnapshot& s = table.snapshot;
      found = data.emplace(column, blockOn(ViewEngine::columnData(s.table, s.overlay, column, std::nullopt,
                                                                  std::nullopt, s.localeOrder)))
                  .first;
    }
    return found->second;
  }

  double key(int64_t column, uint32_t row) {
    const ColumnData& d = columnData(column);
    // Rows past the end of the keys count as blank.
    return row < d.keys.size() ? d.keys[row] : ColumnData::blankKey();
  }

  // Each leaf's row test, made once, with a scratch of its own.
  std::map<std::string, std::pair<ViewEngine::Test, ViewEngine::TextTest::Scratch>> tests;

  // Judges a row by one leaf. The filter has to hold a condition, or std::get throws. The test is
  // looked up by column, event name and values, so a leaf judged on 20000 rows builds its test
  // once.
  bool passes(const Filter& filter, uint32_t row) {
    const auto& condition = std::get<Filter::Condition>(filter.mode);
    const std::string name = std::to_string(filter.column) + "/" + std::string(filter.eventName()) + "/" +
                             condition.value + "/" + condition.second.value_or("");
    auto found = tests.find(name);
    if (found == tests.end()) {
      found = tests
                  .emplace(name, std::make_pair(ViewEngine::makeTest(filter, columnData(filter.column),
                                                                     table.snapshot.localeOrder, collation),
                                                ViewEngine::TextTest::Scratch()))
                  .first;
    }
    auto& [test, scratch] = found->second;
    // A keyed test needs just the row's key; otherwise the test matches the cell's text.
    if (const auto* keyed = test.keyed()) return (*keyed)(key(filter.column, row));
    // Read through the overlay, so inserted, moved and edited cells are judged as they now stand.
    const std::string cell = table.snapshot.table.cell(row, filter.column, table.snapshot.overlay);
    return test.text()->matches(reinterpret_cast<const uint8_t*>(cell.data()), static_cast<int64_t>(cell.size()),
                                table.snapshot.table, true, scratch);
  }

  // Walks the tree from the top. An in list is taken apart into equal tests, so city in ('oslo',
  // 'o') passes when the cell equals either one.
  bool passes(const Condition& c, uint32_t row) {
    if (c.leaf) {
      const Leaf& l = *c.leaf;
      if (l.in) {
        return std::any_of(l.values.begin(), l.values.end(), [&](const std::string& v) {
          return passes(Filter::condition(l.column, Comparison::equal, v), row);
        });
      }
      // A leaf without values, such as isEmpty, passes an empty string, and a second value is
      // given only for between.
      return passes(Filter::condition(l.column, l.comparison, l.values.empty() ? "" : l.values[0],
                                      l.values.size() > 1 ? std::optional<std::string>(l.values[1]) : std::nullopt),
                    row);
    }
    if (c.any) return std::any_of(c.members.begin(), c.members.end(), [&](const Condition& m) { return passes(m, row); });
    return std::all_of(c.members.begin(), c.members.end(), [&](const Condition& m) { return passes(m, row); });
  }

  // Values by key in the direction, then misfits, then blanks.
  std::pair<int, double> rank(int64_t column, bool ascending, uint32_t row) {
    const double k = key(column, row);
    // Only NaN differs from itself, so this line takes the real numbers. Descending order negates
    // them: 30 and 10 become -30 and -10, and 30 sorts first.
    if (k == k) return {0, ascending ? k : -k};
    // The second part is a plain 0, since a NaN there would make equal rows look different and
    // break the sort's ordering. The direction plays no part, so misfits and blanks stay last
    // either way.
    return {ColumnData::isMisfitKey(k) ? 1 : 2, 0};
  }
};

// With depth left, one time in three this makes a group of two or three members, each drawn with
// one level less, so a start at 2 nests groups at most two deep.
Condition randomCondition(std::mt19937& random, int depth) {
  Condition c;
  if (depth > 0 && random() % 3 == 0) {
    c.any = random() % 2;
    const int count = 2 + static_cast<int>(random() % 2);
    for (int i = 0; i < count; ++i) c.members.push_back(randomCondition(random, depth - 1));
    return c;
  }
  const std::array<std::string, 6> texts = {"oslo", "Oslo", "Bergen", "é", "o", "Paris"};
  const std::array<std::string, 6> numbers = {"3", "10", "-1", "2.5", "0", "40"};
  Leaf l;
  l.column = static_cast<int64_t>(random() % kRandomNames.size());
  // Reads l.column when called, so the column has to be drawn first; the value then suits its
  // kind.
  const auto value = [&] {
    return isNumberColumn(l.column) ? numbers[random() % numbers.size()] : texts[random() % texts.size()];
  };
  const std::array<Comparison, 12> comparisons = {
      Comparison::equal,    Comparison::notEqual,   Comparison::less,       Comparison::lessOrEqual,
      Comparison::greater,  Comparison::greaterOrEqual, Comparison::contains, Comparison::startsWith,
      Comparison::endsWith, Comparison::isEmpty,    Comparison::isNotEmpty, Comparison::between};
  // One choice more than there are comparisons: 0 to 11 pick from the array and 12 stands for in.
  const int pick = static_cast<int>(random() % (comparisons.size() + 1));
  if (pick == static_cast<int>(comparisons.size())) {
    l.in = true;
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) l.values.push_back(value());
  } else {
    l.comparison = comparisons[static_cast<size_t>(pick)];
    // Ordered comparisons of the text columns with bare numbers are refused,
    // and the text columns get quoted values, so the order stays textual.
    if (l.comparison == Comparison::between) {
      // The bounds are drawn separately and can come out reversed, such as 40 and 3; the engine
      // and the reference must still agree then.
      l.values = {value(), value()};
    } else if (takesValue(l.comparison)) {
      l.values = {value()};
    }
  }
  c.leaf = l;
  return c;
}

// Builds the five columns of kRandomNames, then lays up to five random edits over them, so that
// queries also run on rows that were inserted, deleted or moved.
QueryTable randomTable(std::mt19937& random, int rows) {
  const std::array<std::string, 8> texts = {"Oslo", "oslo", "Bergen", "", "Paris", "\xC3\xA9t\xC3\xA9", "x", "  "};
  const std::array<std::string, 8> numbers = {"1", "10", "", "2.5", "-1", "n/a", "40", "3"};
  std::vector<std::vector<std::string>> cells;
  for (int r = 0; r < rows; ++r) {
    // Ids repeat after 37 rows, which gives the sort ties that must stay in row order.
    cells.push_back({std::to_string(r % 37), texts[random() % texts.size()], numbers[random() % numbers.size()],
                     texts[random() % texts.size()], numbers[random() % numbers.size()]});
  }
  QueryTable t = queryTableOf(kRandomNames, cells);
  Overlay overlay = t.snapshot.overlay;
  const CSVTable& table = t.snapshot.table;
  for (int e = 0, edits = static_cast<int>(random() % 6); e < edits; ++e) {
    // Counted anew for each edit, because the one before may have changed it.
    const int64_t count = overlay.rowCount(table);
    // Returns 0 for an empty range, where the remainder would divide by zero; a table can start
    // with no rows.
    auto pick = [&](int64_t n) { return n > 0 ? static_cast<int64_t>(random() % n) : 0; };
    try {
      switch (random() % 4) {
        case 0: {
          const int64_t column = pick(5);
          const std::string value = isNumberColumn(column) ? numbers[random() % numbers.size()]
                                                           : texts[random() % texts.size()];
          overlay.apply(Edit::operation(Operation::setCell(pick(count), column, value)), table);
          break;
        }
        // The extra 1 lets the insert land after the last row.
        case 1: overlay.apply(Edit::insertRows(pick(count + 1), 1 + pick(3)), table); break;
        case 2: overlay.apply(Edit::deleteRows({pick(count)}), table); break;
        default: overlay.apply(Edit::moveRows(pick(count), 1, pick(count + 1), false), table); break;
      }
    } catch (const AppError&) {
      // A refused edit changes nothing.
    }
  }
  t.snapshot.overlay = overlay;
  // The snapshot's count has to follow the edited overlay, as the reference loops up to it.
  t.snapshot.rowCount = overlay.rowCount(table);
  // Some columns hidden from select *, still named by the queries.
  t.shown.clear();
  for (int64_t c = 0; c < 5; ++c) {
    // Each column is dropped one time in four, so the shown list can even be empty.
    if (random() % 4 != 0) t.shown.push_back(c);
  }
  return t;
}

TEST(QueryEngineTest, RandomQueriesAgreeWithANaiveReference) {
  // The fixed seed repeats the same rounds on each run of a build, so a failing text can be
  // reproduced. The draws follow one another, so adding one changes the rounds after it.
  std::mt19937 random(2024);
  // Count the rounds whose result had a row list and the rounds left out, for the two checks at
  // the end.
  int listed = 0, textKeyed = 0;
  for (int round = 0; round < 150; ++round) {
    // Now and then past one chunk of rows.
    const int rows = round % 25 == 0 ? 20000 : static_cast<int>(random() % 60);
    const QueryTable t = randomTable(random, rows);
    std::optional<Condition> condition;
    if (random() % 4 != 0) condition = randomCondition(random, 2);
    std::vector<std::pair<int64_t, bool>> keys;
    for (int k = 0, n = static_cast<int>(random() % 3); k < n; ++k) {
      // Sort keys come from number columns because the reference ranks by numeric key and has no
      // text order. The same column can be drawn twice, and the second key then decides nothing.
      const std::array<int64_t, 3> numberColumns = {0, 2, 4};
      keys.push_back({numberColumns[random() % 3], random() % 2 == 0});
    }
    std::optional<int64_t> limit;
    if (random() % 3 == 0) limit = 1 + static_cast<int64_t>(random() % 30);
    std::optional<std::vector<int64_t>> select;
    if (random() % 2) {
      select.emplace();
      for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k) {
        select->push_back(static_cast<int64_t>(random() % 5));
      }
    }

    std::string text;
    if (select) {
      text += "select ";
      for (size_t k = 0; k < select->size(); ++k) text += (k ? ", " : "") + kRandomNames[static_cast<size_t>((*select)[k])];
      text += " ";
    }
    if (condition) text += "where " + conditionText(*condition) + " ";
    if (!keys.empty()) {
      text += "sort by ";
      for (size_t k = 0; k < keys.size(); ++k) {
        text += (k ? ", " : "") + kRandomNames[static_cast<size_t>(keys[k].first)] + (keys[k].second ? " asc" : " desc");
      }
      text += " ";
    }
    if (limit) text += "limit " + std::to_string(*limit);
    // An empty text is an error, so a round that drew no clause asks for select *.
    if (text.empty()) text = "select *";

    Reference reference(t);
    // The plain sort orders keys; a key column that reads as text here
    // (a few rows of n/a) is ordered by the grid's text order instead.
    if (std::any_of(keys.begin(), keys.end(), [&](const auto& key) {
          return !usesKeys(reference.columnData(key.first).info.type);
        })) {
      // Counted before the round is skipped, so too many skips fail the last check.
      ++textKeyed;
      continue;
    }
    std::vector<uint32_t> expected;
    for (uint32_t row = 0; row < static_cast<uint32_t>(t.snapshot.rowCount); ++row) {
      if (!condition || reference.passes(*condition, row)) expected.push_back(row);
    }
    // Compares key by key and lets the first difference decide. Rows equal in all keys stay in row
    // order, which the engine has to match.
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
      for (const auto& [column, ascending] : keys) {
        const auto x = reference.rank(column, ascending, a), y = reference.rank(column, ascending, b);
        if (x != y) return x < y;
      }
      return false;
    });
    // The cut comes after filter and sort, so it keeps the first rows of the sorted order.
    if (limit && static_cast<int64_t>(expected.size()) > *limit) expected.resize(static_cast<size_t>(*limit));
    const std::vector<int64_t> columns = select ? *select : t.shown;

    const Outcome outcome = evaluated(text, t);
    const QueryResult result = resultOf(outcome, text);
    // resultOf has already recorded the failure, and the empty result it returned is not worth
    // comparing.
    if (std::holds_alternative<QueryError>(outcome)) continue;
    EXPECT_EQ(rowsOf(result.table), expected) << text;
    EXPECT_EQ(result.table.columns, columns) << text;
    listed += result.table.rows != nullptr;
    // Without where, sort or a cutting limit, no row list at all.
    if (!condition && keys.empty() && (!limit || *limit >= t.snapshot.rowCount)) {
      EXPECT_EQ(result.table.rows, nullptr) << text;
    }
    // Row order and count are compared in full above, so the cells of the first 50 rows are enough
    // to test how they are read.
    const int64_t shownRows = std::min<int64_t>(result.table.rowCount(), 50);
    for (int64_t row = 0; row < shownRows; ++row) {
      for (size_t c = 0; c < columns.size(); ++c) {
        ASSERT_EQ(result.table.cell(row, static_cast<int64_t>(c)),
                  t.snapshot.table.cell(expected[static_cast<size_t>(row)], columns[c], t.snapshot.overlay))
            << text;
      }
    }
  }
  // More than 50 results must have had a row list and fewer than 30 of the 150 rounds may be
  // skipped; otherwise the loop could pass with too little compared.
  EXPECT_GT(listed, 50);
  EXPECT_LT(textKeyed, 30);
}

}  // namespace
}  // namespace tsr
