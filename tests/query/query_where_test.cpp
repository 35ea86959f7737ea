/*
 * Checks how a parsed condition turns into a filter tree, and when comparing a text column with a
 * bare number is refused. Each query is parsed, its written names are resolved against a small
 * table, and the resulting positions go to the engine call under test. The cases are rows of query
 * and expected result, so a new rule is usually one more row. The tree's column listing is checked
 * separately, on a tree built by hand.
 */
#include "core/query/query_where.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/query/query_fixtures.h"

namespace tsr {
namespace {

using QTest = QueryEngine::Test;
using C = Comparison;

QTest leaf(int64_t column, C comparison, std::string value, std::optional<std::string> second = std::nullopt) {
  return QTest::filter(Filter(column, Filter::Condition{comparison, std::move(value), std::move(second)}));
}

// Names resolve to table indexes; the snapshot columns are those reversed,
// so a test that names an index instead of its column is caught.
QueryTable namedTable() {
  QueryTable t;
  t.columnNames = CopyOnWrite<std::vector<std::string>>(
      std::vector<std::string>{"price", "city", "a", "b", "c", "Code"});
  // A name's position and its column add up to 15: price is position 0 and column 15, Code is
  // position 5 and column 10. The constants below repeat this mapping and must change with it.
  t.columns = {15, 14, 13, 12, 11, 10};
  return t;
}

constexpr int64_t kPrice = 15, kCity = 14, kA = 13, kB = 12, kC = 11, kCode = 10;

struct TestCase {
  const char* query;
  QTest expected;
};

// An empty quoted value turns = into isEmpty and != into isNotEmpty, also for an item of an in
// list, while the other comparisons keep the empty string as their value. An in list becomes an
// any group with one leaf per item, even for a single item, and repeated items stay repeated.
TEST(QueryWhereTest, ConditionsBecomeTheGridsFilters) {
  const std::array<TestCase, 11> cases = {{
      {"where price = ''", leaf(kPrice, C::isEmpty, "")},
      {"where price != ''", leaf(kPrice, C::isNotEmpty, "")},
      {"where price > ''", leaf(kPrice, C::greater, "")},
      {"where price > '5'", leaf(kPrice, C::greater, "5")},
      {"where city contains ''", leaf(kCity, C::contains, "")},
      {"where city in ('Oslo', '', 'Rome')",
       QTest::any({leaf(kCity, C::equal, "Oslo"), leaf(kCity, C::isEmpty, ""), leaf(kCity, C::equal, "Rome")})},
      {"where city in ('Oslo')", QTest::any({leaf(kCity, C::equal, "Oslo")})},
      {"where a in (1, 1)", QTest::any({leaf(kA, C::equal, "1"), leaf(kA, C::equal, "1")})},
      {"where a = 1 or (b is empty and c between 1 and 5)",
       QTest::any({leaf(kA, C::equal, "1"), QTest::all({leaf(kB, C::isEmpty, ""), leaf(kC, C::between, "1", "5")})})},
      {"where c between '' and 5 and b is not empty",
       QTest::all({leaf(kC, C::between, "", "5"), leaf(kB, C::isNotEmpty, "")})},
      // A name typed loosely still names its column.
      {"where CODE starts with 'x' or PRICE <= 2",
       QTest::any({leaf(kCode, C::startsWith, "x"), leaf(kPrice, C::lessOrEqual, "2")})},
  }};
  const QueryTable table = namedTable();
  for (const TestCase& c : cases) {
    const ParsedQuery parsed = testing::parsedQuery(c.query);
    const auto positions = testing::namePositions(parsed, table);
    const QTest built = QueryEngine::test(*parsed.condition, testing::columnOf(positions, table));
    EXPECT_TRUE(built == c.expected) << c.query;
  }
}

// Columns come out in the order the leaves are met, with duplicates kept, and a group without
// children adds nothing: 3, then 1 and 3 from the nested groups, then 0.
TEST(QueryWhereTest, ColumnsOfATreeDepthFirst) {
  const QTest tree = QTest::all(
      {leaf(3, C::equal, "x"), QTest::any({leaf(1, C::less, "2"), QTest::all({leaf(3, C::isEmpty, "")}), leaf(0, C::equal, "")}),
       QTest::any({})});
  EXPECT_EQ(tree.columns(), (std::vector<int64_t>{3, 1, 3, 0}));
  EXPECT_TRUE(QTest::all({}).columns().empty());
}

struct MismatchCase {
  const char* query;
  // The written text the error points at, or null for no error.
  const char* at;
  int occurrence = 0;  // which occurrence of `at` in the query
};

// In these cases an ordering comparison with an unquoted number is refused, while equality,
// contains and in accept one, and quoted values and dates pass. Both bounds of between count, so
// '1' and 9 points at the 9.
TEST(QueryWhereTest, TypeMismatchOfATextColumnWithABareNumber) {
  const std::array<MismatchCase, 13> cases = {{
      {"where Code > 100", "100"},
      {"where Code > '100'", nullptr},
      {"where Code = 100", nullptr},
      {"where Code != 100", nullptr},
      {"where Code contains 100", nullptr},
      {"where Code in (100)", nullptr},
      {"where Code between '1' and 9", "9"},
      {"where Code between 1 and 9", "1"},
      {"where Code > 2024-03-01", nullptr},
      {"where price > 5", nullptr},
      // The first in the text, whatever joins them; the stored name.
      {"where code > 10 or Code < 3", "10"},
      {"where Code is empty and (city = 1 or Code >= -2.5)", "-2.5"},
      {"where city <= 7", nullptr},  // no column data for city
  }};
  QueryTable table = namedTable();
  ColumnDataMap data;
  ColumnData text;
  text.info.type = ColumnType::text;
  ColumnData number;
  number.info.type = ColumnType::number;
  data[kCode] = std::make_shared<const ColumnData>(text);
  data[kPrice] = std::make_shared<const ColumnData>(number);
  for (const MismatchCase& c : cases) {
    const std::string query = c.query;
    const ParsedQuery parsed = testing::parsedQuery(query);
    const auto positions = testing::namePositions(parsed, table);
    const auto error = QueryEngine::typeMismatch(*parsed.condition, table, data, positions);
    if (!c.at) {
      // The streamed part runs only when the expectation fails, so message() is reached only if
      // there is an error to ask.
      EXPECT_FALSE(error) << query << ": " << error->message();
      continue;
    }
    ASSERT_TRUE(error) << query;
    size_t at = query.find(c.at);
    for (int i = 0; i < c.occurrence; ++i) at = query.find(c.at, at + 1);
    EXPECT_EQ(error->message(), "Code holds text. Treat it as a number first, or compare with quotes.") << query;
    // The range is half-open: in "where Code > 100" the number starts at 13, which gives 13 to 16.
    // The queries are ASCII, so the byte offsets from find can serve as positions.
    EXPECT_EQ(error->range(), (QueryRange{static_cast<int64_t>(at), static_cast<int64_t>(at + std::string(c.at).size())}))
        << query;
  }
}

}  // namespace
}  // namespace tsr
