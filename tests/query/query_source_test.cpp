/*
 * Checks which table a query reads for each way of writing its from clause. sourceOf parses the
 * text, passes the parsed clause with the original table and the open tabs to QueryEngine::source,
 * and flattens the outcome into one string: a table's name, or an error's message and range. One
 * list of query and expected text can therefore cover both hits and misses.
 */
#include "core/query/query_source.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/query/query_fixtures.h"

namespace tsr {
namespace {

QueryTable named(std::string name) {
  QueryTable t;
  t.name = std::move(name);
  return t;
}

// The table is named after the tab's number, not its own name, so a result tells which tab was
// read: "Totals" gives "tab 3" and "totals" would give "tab 6".
QueryTab tab(int64_t number, std::optional<std::string> name) {
  return QueryTab{number, name, named("tab " + std::to_string(number))};
}

// The name of the table a query's from clause reads, or its error.
std::string sourceOf(const std::string& query, const QueryTable& original, const std::vector<QueryTab>& tabs) {
  const ParsedQuery parsed = testing::parsedQuery(query);
  const auto found = QueryEngine::source(parsed.from, original, tabs);
  if (const auto* error = std::get_if<QueryError>(&found)) {
    return "error " + error->message() + " at " + std::to_string(error->range().lowerBound) + ".." +
           std::to_string(error->range().upperBound);
  }
  const std::string& name = std::get<QueryTable>(found).name;
  return name.empty() ? "(unnamed)" : name;
}

struct Case {
  const char* query;
  const char* reads;
};

TEST(QuerySourceTest, FromFindsItsTable) {
  const QueryTable original = named("sales.csv");
  // The tabs stand out of number order, while the error text lists them by number. Tab 5 is named
  // tab-4 and stands before tab 4, so the quoted "tab-4" reads tab 5.
  const std::vector<QueryTab> tabs = {tab(3, "Totals"), tab(1, std::nullopt), tab(2, "SALES.CSV"), tab(5, "tab-4"),
                                      tab(4, "Mine"),   tab(6, "totals"),     tab(7, "St\xC3\xA4" "dte")};
  // Error ranges cover the source as written, quotes included: "select * from " takes 14 units, so
  // tab-9 ends at 19 and the quoted nope at 20.
  const std::vector<Case> cases = {
      {"select *", "sales.csv"},
      {"select * from tab-0", "sales.csv"},
      {"select * from \"TAB-0\"", "sales.csv"},
      // The original's own name first, even when a tab carries it.
      {"select * from \"Sales.CSV\"", "sales.csv"},
      {"select * from tab-3", "tab 3"},
      {"select * from TAB-1", "tab 1"},
      // A number form reaches a tab with a name of its own, unless an earlier
      // tab is named so.
      {"select * from \"tab-3\"", "tab 3"},
      {"select * from \"tab-1\"", "tab 1"},
      {"select * from \"tab-4\"", "tab 5"},
      {"select * from \"TOTALS\"", "tab 3"},
      // Lowercased alike in every locale, and canonically equal.
      {"select * from \"STA\xCC\x88" "DTE\"", "tab 7"},
      {"select * from tab-9", "error No tab 'tab-9'. Open tabs: tab-0 (sales.csv), tab-1, SALES.CSV, Totals, Mine, "
                              "tab-4, totals, St\xC3\xA4" "dte. at 14..19"},
      {"select * from \"nope\"", "error No tab 'nope'. Open tabs: tab-0 (sales.csv), tab-1, SALES.CSV, Totals, Mine, "
                                 "tab-4, totals, St\xC3\xA4" "dte. at 14..20"},
  };
  for (const Case& c : cases) EXPECT_EQ(sourceOf(c.query, original, tabs), c.reads) << c.query;
}

TEST(QuerySourceTest, AnUntitledOriginalIsReachedOnlyAsTabZero) {
  const QueryTable untitled = named("");
  EXPECT_EQ(sourceOf("select *", untitled, {}), "(unnamed)");
  EXPECT_EQ(sourceOf("select * from tab-0", untitled, {}), "(unnamed)");
  // With no name to show, the list has plain tab-0 without parentheses.
  EXPECT_EQ(sourceOf("select * from \"x\"", untitled, {}), "error No tab 'x'. Open tabs: tab-0. at 14..17");
  EXPECT_EQ(sourceOf("select * from tab-2", untitled, {tab(1, "a")}),
            "error No tab 'tab-2'. Open tabs: tab-0, a. at 14..19");
}

}  // namespace
}  // namespace tsr
