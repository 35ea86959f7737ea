// The tab a query reads, as the tabs model resolves it and as the engine
// chooses its table: one match, so both must agree on every case.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/query/query_source.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

// An unnamed tab and a tab named "" are different cases: the first goes by its label, such as
// tab-1, the second by its empty name.
struct OpenTab {
  int64_t number;
  const char* name;  // null: unnamed
};

// No value in from means the query has no from part, which reads the original. No value in reads
// means that nothing matches, and the engine then has to answer with an error.
struct Case {
  const char* what;
  const char* original;  // the file's name; empty: an untitled sheet named ""
  std::vector<OpenTab> tabs;
  std::optional<QuerySource> from;
  std::optional<int64_t> reads;
};

// The rows pin the order of the match. The original comes first, by name or as tab-0; then the
// tabs' titles, case ignored, in the order of the list and not of the numbers, so {2, "Sales"}
// before {1, "sales"} gives 2; then the number form. With tab 5 named "tab-3" and a tab 3 named
// "y", "tab-3" therefore reads 5. Composed and decomposed accents count as equal.
std::vector<Case> cases() {
  // Number 3 is left out, so "tab-3" names a label that is not open, and tab 1 has no name, so
  // only its label can find it.
  const std::vector<OpenTab> some = {{1, nullptr}, {2, "x"}, {4, "Sales"}};
  return {
      {"no from part", "people.csv", some, std::nullopt, 0},
      {"the number 0", "people.csv", some, QuerySource::number(0), 0},
      {"an open number", "people.csv", some, QuerySource::number(2), 2},
      {"a number not open", "people.csv", some, QuerySource::number(9), std::nullopt},
      {"a negative number", "people.csv", some, QuerySource::number(-1), std::nullopt},
      {"TAB-0", "people.csv", some, QuerySource::name("TAB-0"), 0},
      {"the original's name in another case", "people.csv", some, QuerySource::name("PEOPLE.CSV"), 0},
      {"the original's name before a tab of that name", "people.csv", {{1, "People.csv"}},
       QuerySource::name("people.csv"), 0},
      {"tab-2 when tab 2 is named x", "people.csv", some, QuerySource::name("tab-2"), 2},
      {"x", "people.csv", some, QuerySource::name("x"), 2},
      {"a name in another case", "people.csv", some, QuerySource::name("SALES"), 4},
      {"an unnamed tab by its label", "people.csv", some, QuerySource::name("Tab-1"), 1},
      {"a title of a later tab and the label of an earlier one", "people.csv", {{1, nullptr}, {5, "tab-1"}},
       QuerySource::name("tab-1"), 1},
      {"a display name before a later tab's number form", "people.csv", {{5, "tab-3"}, {3, "y"}},
       QuerySource::name("tab-3"), 5},
      {"equal names in another case: the earlier tab", "people.csv", {{2, "Sales"}, {1, "sales"}},
       QuerySource::name("SALES"), 2},
      {"decomposed accents match composed ones", "people.csv", {{3, "Caf\xC3\xA9"}},
       QuerySource::name("CAFE\xCC\x81"), 3},
      {"a composed name matches a decomposed tab name", "Cafe\xCC\x81.csv", {},
       QuerySource::name("caf\xC3\xA9.csv"), 0},
      {"a name no tab has", "people.csv", some, QuerySource::name("nope"), std::nullopt},
      {"the label of a tab not open", "people.csv", some, QuerySource::name("tab-3"), std::nullopt},
      {"an untitled original with an empty name: no from part", "", some, std::nullopt, 0},
      {"an untitled original with an empty name: tab-0", "", some, QuerySource::name("tab-0"), 0},
      {"an untitled original with an empty name is not its empty name", "", some, QuerySource::name(""),
       std::nullopt},
      {"a tab's empty name is still its display name", "people.csv", {{6, ""}}, QuerySource::name(""), 6},
  };
}

// The name is the only field set, as it is all the test reads to tell which table the engine
// chose.
QueryTable named(std::string name) {
  QueryTable table;
  table.name = std::move(name);
  return table;
}

TEST(TabsSourceTest, TheModelAndTheEngineResolveOneWay) {
  ManualServices services;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<DocumentModel> original;
    // An empty name stands for an untitled sheet, which is not indexed from a file.
    if (*c.original) {
      original = indexedFile(services, kPeopleCSV, c.original);
    } else {
      original = services.newSheet("");
    }
    auto tabs = TabsModel::make(original);
    std::vector<QueryTab> engineTabs;
    for (const OpenTab& open : c.tabs) {
      // A null pointer becomes no name at all, while "" stays a name; folding the two together
      // would break the last row of the cases.
      const auto name = open.name ? std::optional<std::string>(open.name) : std::nullopt;
      TabsAccess::addTab(*tabs, open.number, services.emptySheet(), name);
      // Both sides get the same tabs in the same order, as the order decides between equal titles.
      // The table is named after the number, so "table of 5" shows which tab was picked even where
      // two tabs have equal names.
      engineTabs.push_back(QueryTab{open.number, name, named("table of " + std::to_string(open.number))});
    }
    // Checks the setup first: the original's title must be the case's name, or the name matches
    // below would test something else.
    EXPECT_EQ(tabs->title(0), c.original);
    EXPECT_EQ(TabsAccess::resolveSource(*tabs, c.from), c.reads);

    const QueryTable originalTable = named(c.original);
    // The written text and the range are fixed markers, unrelated to the name looked up, so the
    // error can be checked for quoting the text as written and for pointing at the range it was
    // given.
    const std::optional<ParsedSource> parsed =
        c.from ? std::optional<ParsedSource>(ParsedSource{*c.from, "written", {5, 12}}) : std::nullopt;
    const auto chosen = QueryEngine::source(parsed, originalTable, engineTabs);
    if (!c.reads) {
      const auto* error = std::get_if<QueryError>(&chosen);
      ASSERT_NE(error, nullptr);
      // Finding the text at position 0 makes this a prefix check; whatever follows in the message
      // is left open.
      EXPECT_EQ(error->message().rfind("No tab 'written'", 0), 0u) << error->message();
      EXPECT_EQ(error->range(), (QueryRange{5, 12}));
    } else {
      ASSERT_TRUE(std::holds_alternative<QueryTable>(chosen));
      // Number 0 stands for the original's table, any other number for the one built above: reads
      // = 2 expects "table of 2".
      EXPECT_EQ(std::get<QueryTable>(chosen).name,
                *c.reads == 0 ? originalTable.name : "table of " + std::to_string(*c.reads));
    }
  }
}

}  // namespace
}  // namespace tsr::testing
