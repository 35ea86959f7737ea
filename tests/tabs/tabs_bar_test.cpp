/*
 * Drives the query bar of a tabs model: the check of its text at the cursor, the query that
 * Command-K starts, column names inserted from a header, and the example queries. The tests build
 * a small model of an original file and numbered tabs, put text and a cursor into the bar, call
 * one action, then read back the text, cursor, messages, change notices and telemetry. State that
 * has no public way in is set and read through TabsAccess. Cursors and error ranges count UTF-16
 * units, not bytes, which the cases with characters outside the BMP depend on.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/utf8.h"
#include "core/query/query_analysis.h"
#include "core/query/query_text.h"
#include "core/tabs/tabs_model.h"
#include "core/view/view_engine.h"
#include "core/view/view_step.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

constexpr std::string_view kSmile = "\xF0\x9F\x98\x80";  // two UTF-16 units

// The original sales.csv (City, Amount, Price), an unnamed tab 1 (x, y) and
// tab 2 named Q1 (Region, Total).
struct Bar {
  // Declared first, so it is destroyed last, after the models that were built with it.
  ManualServices services;
  std::shared_ptr<DocumentModel> original;
  std::shared_ptr<TabsModel> tabs;

  explicit Bar(std::string text = "City,Amount,Price\nOslo,3,4.5\nRome,5,6\n") {
    original = indexedFile(services, std::move(text), "sales.csv");
    tabs = TabsModel::make(original);
    TabsAccess::addTab(*tabs, 1, indexedFile(services, "x,y\n1,2\n", "r1.csv"));
    TabsAccess::addTab(*tabs, 2, indexedFile(services, "Region,Total\nN,1\n", "r2.csv"), "Q1");
  }

  // The cursor is set after the text, so the value given here is the one that stands. Without one
  // the cursor counts as being at the end of the text.
  void type(std::string text, std::optional<int64_t> cursor = std::nullopt) {
    tabs->setBarText(std::move(text));
    TabsAccess::setCursor(*tabs, cursor);
  }
  // Copies the matching events in the order they were recorded, so a test can check both their
  // number and their properties.
  std::vector<RecordingTelemetry::Event> events(std::string_view name) const {
    std::vector<RecordingTelemetry::Event> found;
    for (const auto& event : services.telemetry->events()) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
};

constexpr std::string_view kNameNext = "Next: a column name \u00B7 start typing, or \u21E5 for the list";

TEST(TabsBarTest, CheckOfTheBarTextAtTheCursor) {
  struct Case {
    std::string text;
    std::optional<int64_t> cursor;
    std::optional<std::string> message;  // of the error
    // Read only when message is set. The end is exclusive: in "select Amout " the name starts at 7
    // and has 5 units, which gives {7, 12}.
    QueryRange range;                    // of the error
    std::optional<QueryExpected> unfinished;
    std::optional<std::string> unmatched;
    bool runs;
    std::optional<std::string> hint;
    bool barUnfinished;
  };
  // "select " takes 7 units and the smile 2, so the name's range is {7, 9} and cursor 8 falls
  // between its two halves.
  const std::string smiled = "select " + std::string(kSmile);
  const std::vector<Case> cases = {
      {"", {}, {}, {}, {}, {}, false, {}, false},
      {" \t\n", {}, {}, {}, {}, {}, false, {}, false},
      {"top 5 by Amount", {}, {}, {}, {}, {}, true, {}, false},
      {"select City, Amount", {}, {}, {}, {}, {}, true, {}, false},
      {"SORT BY price desc limit 3", {}, {}, {}, {}, {}, true, {}, false},
      // A name being typed is no error yet.
      {"select Amout", {}, {}, {}, {}, "Amout", false, "No column matches 'Amout'", false},
      {"select Amout ", {}, "No column 'Amout'. Did you mean Amount?", {7, 12}, {}, {}, false, {}, false},
      {"select Amout", 3, "No column 'Amout'. Did you mean Amount?", {7, 12}, {}, {}, false, {}, false},
      // Mid-text: the name before the cursor is the one being typed.
      {"select Amout, City", 12, {}, {}, {}, "Amout", false, "No column matches 'Amout'", false},
      {"select Cty, Amout", 17, "No column 'Cty'. Did you mean City?", {7, 10}, {}, {}, false, {}, false},
      {"where", {}, {}, {}, QueryExpected::name(), {}, false, std::string(kNameNext), true},
      {"select City,", {}, {}, {}, QueryExpected::name(), {}, false, std::string(kNameNext), true},
      {"where Amount", {}, {}, {}, QueryExpected::comparison(), {}, false, "Next: a comparison", true},
      {"where Amount >", {}, {}, {}, QueryExpected::value(), {}, false, "Next: a value", true},
      {"where Amount is", {}, {}, {}, QueryExpected::other("Expected empty or not empty after is."), {}, false,
       "Expected empty or not empty after is.", true},
      {"where City = 'Os", {}, {}, {}, QueryExpected::other("Missing closing quote."), {}, false,
       "Missing closing quote.", true},
      // The name at the end is being typed while the text expects more.
      {"where Amoun", {}, {}, {}, QueryExpected::comparison(), "Amoun", false, "Next: a comparison", true},
      // A word being typed where the parser wants something else.
      {"select City limit x", {}, {}, {}, {}, {}, false, {}, false},
      {"select City limit x ", {}, "limit needs a whole number from 1.", {18, 19}, {}, {}, false, {}, false},
      // Tabs: by number, by name, unknown while typed and after.
      {"select x, y from tab-1", {}, {}, {}, {}, {}, true, {}, false},
      {"select Total from \"q1\"", {}, {}, {}, {}, {}, true, {}, false},
      {"select City from tab-0", {}, {}, {}, {}, {}, true, {}, false},
      {"select City from \"SALES.csv\"", {}, {}, {}, {}, {}, true, {}, false},
      {"select City from tab-1", {}, "No column 'City'.", {7, 11}, {}, {}, false, {}, false},
      {"select * from tab-9", {}, {}, {}, {}, {}, false, {}, false},
      {"select * from tab-9", 3, "No tab 'tab-9'. Open tabs: tab-0 (sales.csv), tab-1, Q1.", {14, 19}, {}, {},
       false, {}, false},
      {"select * from tab-9 ", {}, "No tab 'tab-9'. Open tabs: tab-0 (sales.csv), tab-1, Q1.", {14, 19}, {}, {},
       false, {}, false},
      // A character outside the BMP being typed, and a cursor inside it.
      {smiled, {}, {}, {}, {}, std::string(kSmile), false, "No column matches '" + std::string(kSmile) + "'", false},
      {smiled, 8, "No column '" + std::string(kSmile) + "'.", {7, 9}, {}, {}, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + (c.cursor ? std::to_string(*c.cursor) : "end"));
    // A new model for each case, so no text, cursor or kept lookup carries over from the one
    // before.
    Bar bar;
    bar.type(c.text, c.cursor);
    const BarCheck check = bar.tabs->barCheck();
    if (c.message) {
      EXPECT_EQ(check.error, QueryError(*c.message, c.range));
    } else {
      // The message is streamed only when the comparison fails, and then the error is there to be
      // read.
      EXPECT_EQ(check.error, std::nullopt) << check.error->message();
    }
    EXPECT_EQ(check.unfinished, c.unfinished);
    EXPECT_EQ(check.unmatched, c.unmatched);
    EXPECT_EQ(check.runs, c.runs);
    EXPECT_EQ(bar.tabs->barHint(), c.hint);
    EXPECT_EQ(bar.tabs->barUnfinished(), c.barUnfinished);
    // No query has been run, so the bar's error can come only from the check.
    EXPECT_EQ(bar.tabs->barError(), check.error);
  }
}

TEST(TabsBarTest, NotYetSupportedShowsOverTheParsersRange) {
  Bar bar;
  const std::string text = "select City group by City";
  bar.type(text);
  // The expected range is taken from the parser rather than written out. Should the text one day
  // parse, std::get throws and the test fails here instead of comparing something meaningless.
  const QueryAnalysis analysis = QueryAnalysis::of(text);
  const auto& failure = std::get<ParseFailure>(analysis.result);
  const QueryRange range = std::get<ParseFailure::NotYet>(failure.reason).range;
  EXPECT_EQ(bar.tabs->barCheck().error, QueryError("TsR cannot read that yet.", range));
  EXPECT_FALSE(bar.tabs->barCheck().runs);
}

TEST(TabsBarTest, TheRunErrorComesFirstAndHoldsBackUnfinished) {
  Bar bar;
  bar.type("where");
  ASSERT_TRUE(bar.tabs->barUnfinished());
  // Planted directly, without running a query, so that an unfinished text and a run error exist at
  // the same time.
  TabsAccess::setRunError(*bar.tabs, QueryError("No column 'z'.", {6, 7}));
  EXPECT_EQ(bar.tabs->barError(), QueryError("No column 'z'.", {6, 7}));
  EXPECT_FALSE(bar.tabs->barUnfinished());
  // The hint is the check's alone.
  EXPECT_EQ(bar.tabs->barHint(), std::string(kNameNext));
}

TEST(TabsBarTest, TheCheckFollowsTheSourcesNamesWhenTheyChange) {
  Bar bar;
  bar.type("select Amount ");
  EXPECT_TRUE(bar.tabs->barCheck().runs);
  // A rename on the original: the kept lookup table must not answer.
  Overlay renamed = bar.original->overlay();
  // Column 1 is Amount. The change is made on a copy of the overlay and takes effect only when
  // that copy is set on the document.
  renamed.apply(Edit::renameColumn(1, "Sum"), bar.original->table());
  bar.original->setOverlay(renamed);
  // The bar text was not touched; only the source's names changed. The space after Amount ends the
  // name, so the check reports an error rather than a name still being typed.
  EXPECT_EQ(bar.tabs->barCheck().error, QueryError("No column 'Amount'.", {7, 13}));
  // An empty overlay drops the rename, and the same text must run again.
  bar.original->setOverlay(Overlay());
  EXPECT_TRUE(bar.tabs->barCheck().runs);
}

TEST(TabsBarTest, SelectListColumnsReadTheBarText) {
  Bar bar;
  bar.type("select price, Ci");
  // Position 14 is where "Ci" begins. It is no full column name, so only price, column 2, is
  // found, whatever its case.
  EXPECT_EQ(bar.tabs->selectListColumns(bar.original->columnNames(), 14), (std::set<int64_t>{2}));
  EXPECT_EQ(bar.tabs->selectListColumns(bar.original->columnNames(), -1), (std::set<int64_t>{2}));
  bar.type("select price, City where Amount > 1");
  // Amount stands in the where clause, not in the select list, so column 1 is left out.
  EXPECT_EQ(bar.tabs->selectListColumns(bar.original->columnNames(), -1), (std::set<int64_t>{0, 2}));
}

// --- Command-K.

TEST(TabsBarTest, CommandKStartsAQueryOfTheSelectedColumns) {
  struct Case {
    int64_t shown;
    std::string expected;
  };
  // The original needs no from clause, a named tab is called by its name, and an unnamed one by
  // its number. For the name Q "1" each inner quote is doubled and the whole is wrapped in quotes.
  const std::array<Case, 3> cases = {{
      {0, "select Amount, City "},
      {4, "select Amount, City from \"Q \"\"1\"\"\" "},
      {3, "select Amount, City from tab-3 "},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Every tab shown here has the same two columns, so the cases differ in the from clause alone.
    Bar bar("City,Amount\nOslo,3\n");
    TabsAccess::addTab(*bar.tabs, 3, indexedFile(bar.services, "City,Amount\nA,1\n", "r3.csv"));
    // A name is always quoted, its quotes doubled.
    TabsAccess::addTab(*bar.tabs, 4, indexedFile(bar.services, "City,Amount\nA,1\n", "r4.csv"), "Q \"1\"");
    TabsAccess::showTab(*bar.tabs, c.shown);
    // A bar holding only spaces counts as empty, and its spaces are replaced rather than kept in
    // front of the query.
    bar.tabs->setBarText("  ");
    int changes = 0;
    bar.tabs->setOnChange([&] { ++changes; });
    // Given in reverse, to show that the columns keep the order of the selection and are not
    // sorted.
    bar.tabs->commandK({1, 0});
    EXPECT_EQ(bar.tabs->barText(), c.expected);
    EXPECT_EQ(TabsAccess::cursor(*bar.tabs), std::nullopt);
    EXPECT_TRUE(TabsAccess::barHasFocus(*bar.tabs));
    EXPECT_EQ(TabsAccess::actionMessage(*bar.tabs),
              (StatusMessage{"Started the query from 2 selected columns", StatusKind::done}));
    // Text, focus and message all change, yet the listener hears of it once.
    EXPECT_EQ(changes, 1);
    const auto focused = bar.events("query_bar_focused");
    // Must stop the test when it fails, because the next check indexes the list.
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0].properties,
              (TelemetryProperties{{"via", "key"}, {"prefilled_columns", int64_t{2}}}));
  }
}

TEST(TabsBarTest, CommandKKeepsOnlyVisibleColumnsInTheOrderGiven) {
  // Unit price is hidden: the visible columns are City, order, Amount.
  Bar bar("City,Unit price,order,Amount\nOslo,1,2,3\n");
  bar.original->book().setSteps({ViewStep::hide(1)});
  // Positions count visible columns, here 0 to 2, so -1, 7 and 3 are dropped. What is left is 2,
  // 1, 2: Amount, order, Amount. A repeated column stays repeated, and the count in the message
  // and the event is 3.
  bar.tabs->commandK({-1, 2, 7, 1, 2, 3});
  EXPECT_EQ(bar.tabs->barText(), "select Amount, \"order\", Amount ");
  EXPECT_EQ(TabsAccess::actionMessage(*bar.tabs)->text, "Started the query from 3 selected columns");
  EXPECT_EQ(bar.events("query_bar_focused").at(0).properties.at("prefilled_columns"), TelemetryValue(3));

  Bar one;
  // One column, for the singular form of the message.
  one.tabs->commandK({0});
  EXPECT_EQ(one.tabs->barText(), "select City ");
  EXPECT_EQ(TabsAccess::actionMessage(*one.tabs)->text, "Started the query from 1 selected column");
}

TEST(TabsBarTest, CommandKWithoutColumnsOrOnAFilledBarOnlyFocuses) {
  struct Case {
    std::string text;
    std::vector<int64_t> selected;
  };
  // An empty selection, one whose positions all lie outside the three columns, and a valid one
  // that the filled bar must ignore.
  const std::array<Case, 3> cases = {{{"", {}}, {"", {-1, 3}}, {"where", {0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bar bar;
    bar.tabs->setBarText(c.text);
    int changes = 0;
    bar.tabs->setOnChange([&] { ++changes; });
    bar.tabs->commandK(c.selected);
    EXPECT_EQ(bar.tabs->barText(), c.text);
    EXPECT_TRUE(TabsAccess::barHasFocus(*bar.tabs));
    EXPECT_EQ(TabsAccess::actionMessage(*bar.tabs), std::nullopt);
    // Taking the focus is a change of its own, even when the text stays as it was.
    EXPECT_EQ(changes, 1);
    const auto focused = bar.events("query_bar_focused");
    ASSERT_EQ(focused.size(), 1u);
    // With nothing filled in, prefilled_columns is absent rather than 0.
    EXPECT_EQ(focused[0].properties, (TelemetryProperties{{"via", "key"}}));
  }
}

// --- Inserting from a header.

TEST(TabsBarTest, HeaderInsertOfTheExamples) {
  struct Case {
    std::string text;
    std::optional<int64_t> cursor;
    int64_t column;
    std::string expected;
    int64_t cursorAfter;
  };
  // What goes in front of the name depends on the text before the cursor: a comma and space after
  // a column in the select list, a space after where, nothing after a space, a bracket or an empty
  // text. In the first case the cursor moves from 11 by the 8 units of ", Amount" to 19. A cursor
  // of 99 is taken as the end of the text: 7 plus the 7 units of " Amount" gives 14.
  const std::array<Case, 8> cases = {{
      {"select City", {}, 1, "select City, Amount", 19},
      {"select City ", {}, 1, "select City Amount", 18},
      {"where", {}, 1, "where Amount", 12},
      {"sum(", {}, 1, "sum(Amount", 10},
      {"", {}, 1, "Amount", 6},
      {"select  from tab-1", 7, 3, "select \"Unit price\" from tab-1", 19},
      {"select City where", 11, 1, "select City, Amount where", 19},
      {"where x", 99, 1, "where x Amount", 14},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bar bar("City,Amount,Price,Unit price\nOslo,3,4,5\n");
    // The insert needs a bar that has the focus, so this comes first. It also comes before the
    // change counter is attached and so is not counted.
    bar.tabs->barFocused(QueryBarVia::click);
    bar.type(c.text, c.cursor);
    // An open history list and a run error are set up only to show that the insert clears both.
    TabsAccess::openHistoryList(*bar.tabs);
    TabsAccess::setRunError(*bar.tabs, QueryError("x", {0, 1}));
    int changes = 0;
    bar.tabs->setOnChange([&] { ++changes; });
    bar.tabs->insertColumnFromHeader(c.column);
    EXPECT_EQ(bar.tabs->barText(), c.expected);
    EXPECT_EQ(TabsAccess::cursor(*bar.tabs), c.cursorAfter);
    EXPECT_FALSE(TabsAccess::historyListOpen(*bar.tabs));
    EXPECT_EQ(TabsAccess::runError(*bar.tabs), std::nullopt);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(bar.events("query_column_inserted"),
              (std::vector<RecordingTelemetry::Event>{
                  {"query_column_inserted", {{"via", "header_option_click"}}}}));
  }
}

TEST(TabsBarTest, HeaderInsertWithoutFocusOrOutsideTheVisibleColumnsDoesNothing) {
  // Column 0 is a valid position and is tried without focus; the others are tried with focus but
  // lie outside the two visible columns, 0 and 1.
  for (const int64_t column : {int64_t{0}, int64_t{-1}, int64_t{2}, int64_t{3}}) {
    SCOPED_TRACE(column);
    Bar bar;
    bar.original->book().setSteps({ViewStep::hide(0)});  // two visible
    if (column != 0) bar.tabs->barFocused(QueryBarVia::key);
    // An explicit cursor, so that an unwanted move would show.
    bar.type("select ", 7);
    int changes = 0;
    bar.tabs->setOnChange([&] { ++changes; });
    bar.tabs->insertColumnFromHeader(column);
    EXPECT_EQ(bar.tabs->barText(), "select ");
    EXPECT_EQ(TabsAccess::cursor(*bar.tabs), 7);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(bar.events("query_column_inserted").empty());
  }
}

TEST(TabsBarTest, HeaderInsertNamesTheColumnOfTheTabOnShowThroughItsView) {
  Bar bar;
  TabsAccess::showTab(*bar.tabs, 2);  // Region, Total
  // With Region hidden, header 0 of this tab is Total. Taking the name from the original would
  // give City, and skipping the view would give Region.
  bar.tabs->tab(2)->model()->book().setSteps({ViewStep::hide(0)});
  bar.tabs->barFocused(QueryBarVia::key);
  bar.type("where ");
  bar.tabs->insertColumnFromHeader(0);
  EXPECT_EQ(bar.tabs->barText(), "where Total");
}

TEST(TabsBarTest, HeaderInsertIntoAstralTextsKeepsTheBarWhole) {
  // The pieces take from one to eight bytes, so byte offsets and UTF-16 offsets soon drift apart.
  const std::array<std::string_view, 6> pieces = {"a", " ", "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                                                  "\xC3\xA9", "("};
  // The fixed seed makes each run try the same texts. Plain remainders are used because the
  // standard distributions may give other numbers with another library.
  std::mt19937 random(53);
  Bar bar("City,\xF0\x9D\x90\x80mount\nOslo,3\n");  // 𝐀mount: an astral letter
  bar.tabs->barFocused(QueryBarVia::key);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Zero to seven pieces, so the empty text comes up too.
    for (int i = static_cast<int>(random() % 8); i > 0; --i) text += pieces[random() % pieces.size()];
    const int64_t length = queryLength(text);
    // Gives -1 to length + 1, one step outside the text at either end, to exercise the clamping as
    // well.
    const auto cursor = static_cast<int64_t>(random() % static_cast<uint32_t>(length + 3)) - 1;
    bar.type(text, cursor);
    const int64_t column = static_cast<int64_t>(random() % 2);
    bar.tabs->insertColumnFromHeader(column);
    SCOPED_TRACE(text + " @" + std::to_string(cursor));

    const std::string& after = bar.tabs->barText();
    ASSERT_TRUE(isValidUTF8(after));
    // The insertion point: the cursor within the text, rounded down to a scalar.
    const int64_t point = std::min(std::max<int64_t>(cursor, 0), length);
    // For a cursor inside a two-unit character the byte offset falls back to that character's
    // start, so the prefix is at most one unit shorter than the point.
    const std::string prefix = text.substr(0, static_cast<size_t>(queryByteOffset(text, point)));
    EXPECT_LE(point - queryLength(prefix), 1);
    ASSERT_EQ(after.substr(0, prefix.size()), prefix);
    ASSERT_EQ(after.substr(after.size() - (text.size() - prefix.size())), text.substr(prefix.size()));
    // Prefix and suffix were just found unchanged, so the bytes in between are exactly what was
    // inserted, separators included.
    const std::string inserted = after.substr(prefix.size(), after.size() - text.size());
    const std::string name = column == 0 ? "City" : "\xF0\x9D\x90\x80mount";
    // Searched for rather than compared, since the separators around the name vary with the random
    // text.
    EXPECT_NE(inserted.find(name), std::string::npos) << inserted;
    // Counted from the rounded prefix, not from the raw cursor, which may have been inside a
    // character.
    EXPECT_EQ(TabsAccess::cursor(*bar.tabs), queryLength(prefix) + queryLength(inserted));
  }
}

// --- Example queries.

TEST(TabsBarTest, PlaceholdersComeFromTheOriginalsVisibleColumns) {
  struct Case {
    std::string csv;
    std::vector<int64_t> hidden;
    std::array<std::string, 3> expected;
  };
  // The examples are built on a visible number column if there is one: it is compared with 0 and
  // sorted downwards. Otherwise the first visible column is used with "is not empty". With every
  // column hidden, queries without any name remain.
  const std::array<Case, 5> cases = {{
      {"Price,Name\n4.5,Ann\n3,Bob\n", {},
       {"select Name, Price sort by Price desc", "where Price > 0", "sort by Price desc limit 10"}},
      {"Name,Unit price\nAnn,4\n", {},
       {"select Name, \"Unit price\" sort by \"Unit price\" desc", "where \"Unit price\" > 0",
        "sort by \"Unit price\" desc limit 10"}},
      {"order,e-mail\nx,y\n", {},
       {"select \"order\" sort by \"order\"", "where \"order\" is not empty", "sort by \"order\" desc limit 10"}},
      // A hidden number column is not shown, so not offered.
      {"Qty,Name\n1,Ann\n", {0}, {"select Name sort by Name", "where Name is not empty", "sort by Name desc limit 10"}},
      {"a,b\n1,2\n", {0, 1}, {"select *", "limit 10", "select * limit 100"}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    Bar bar(c.csv);
    // The types a load reads from its sample.
    bar.original->book().replaceSample(ViewEngine::tallies(bar.original->table(), bar.original->table().columnCount()));
    // The steps take the table's own column numbers: hiding 0 and then 1 hides both of two
    // columns, though only one is still visible at the second step.
    for (const int64_t column : c.hidden) bar.original->book().addStep(ViewStep::hide(column));
    // The tab on show has columns of its own; the examples ignore them.
    TabsAccess::showTab(*bar.tabs, 1);
    EXPECT_EQ(bar.tabs->placeholders(), std::vector<std::string>(c.expected.begin(), c.expected.end()));
  }
}

}  // namespace
}  // namespace tsr::testing
