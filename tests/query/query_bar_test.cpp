/*
 * Checks how QueryBar::run decides between reading a text as a query and reading it as plain
 * words. A text that opens with a clause keyword runs as written, even if it then fails; other
 * text goes through QuickParser, whose query text runs in its place or whose error comes back. The
 * run reports both the query text it used and the outcome, and for plain words the tests compare
 * these with a direct QuickParser call on the same table.
 */
#include "core/query/query_bar.h"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/foundation/task.h"
#include "core/query/quick_parser.h"
#include "query/query_fixtures.h"

namespace tsr {
namespace {

using testing::queryTableOf;

QueryTable people() {
  return queryTableOf({"name", "age"}, {{"Ada", "36"}, {"Bo", "7"}, {"Cy", "52"}});
}

// The rule over texts that a keyword starts, that plain words make and that
// neither reads: the query text that ran, and what it kept.
TEST(QueryBarTest, AQueryWhenAClauseStartsTheTextElsePlainWords) {
  struct Case {
    const char* text;
    bool runsAsWritten;  // else the words' own query text runs
    std::optional<int64_t> rows;  // none: an error
  };
  // The unclosed quote starts with where, so it must fail as a query and not be tried again as
  // words. Leading blanks and upper case do not hide the keyword.
  const std::array<Case, 5> cases{{
      {"limit 2", true, 2},
      {"  WHERE name = 'Bo'", true, 1},
      {"sort by age desc", true, 3},
      {"top 1 by age", false, 1},
      {"where name = 'unclosed", true, std::nullopt},
  }};
  const QueryTable table = people();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Task<QueryBar::Run> running = QueryBar::run(c.text, table, {});
    const QueryBar::Run ran = blockOn(running);
    if (c.runsAsWritten) {
      EXPECT_EQ(ran.query, c.text);
    } else {
      const auto words = QuickParser::query(c.text, table);
      ASSERT_TRUE(std::holds_alternative<std::string>(words));
      EXPECT_EQ(ran.query, std::get<std::string>(words));
      // Guards against words that translate to themselves, which would make the two paths look
      // alike.
      EXPECT_NE(ran.query, c.text);
    }
    if (c.rows) {
      ASSERT_TRUE(std::holds_alternative<QueryResult>(ran.outcome));
      EXPECT_EQ(std::get<QueryResult>(ran.outcome).table.rowCount(), *c.rows);
    } else {
      EXPECT_TRUE(std::holds_alternative<QueryError>(ran.outcome));
    }
  }
}

TEST(QueryBarTest, UnreadableWordsAnswerTheirErrorOverTheText) {
  const QueryTable table = people();
  const std::string text = "please do something";
  const auto words = QuickParser::query(text, table);
  ASSERT_TRUE(std::holds_alternative<QueryError>(words));
  const Task<QueryBar::Run> running = QueryBar::run(text, table, {});
  const QueryBar::Run ran = blockOn(running);
  // With no translated query to report, the run gives back the text as typed.
  EXPECT_EQ(ran.query, text);
  ASSERT_TRUE(std::holds_alternative<QueryError>(ran.outcome));
  EXPECT_EQ(std::get<QueryError>(ran.outcome).message(), std::get<QueryError>(words).message());
  EXPECT_EQ(std::get<QueryError>(ran.outcome).range(), std::get<QueryError>(words).range());
}

}  // namespace
}  // namespace tsr
