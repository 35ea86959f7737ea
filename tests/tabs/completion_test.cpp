/*
 * Drives a TabsModel over a small CSV the way a person at the query bar would, and checks the
 * completion list, the bar text and the telemetry that result. CompletionFixture loads the file,
 * turns named keys into model calls, and gives back the list rows and a short log of events. Value
 * lists depend on a background count, so a test settles the services before it expects one, while
 * column lists open without waiting. The later tests cover row details, the timing and caching of
 * counts, the matching helpers, and random text that must survive being written into the bar.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/utf8.h"
#include "core/query/query_text.h"
#include "core/query/query_token.h"
#include "core/tabs/bar_names.h"
#include "core/tabs/completion.h"
#include "core/tabs/tabs_model.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

// Each fixture has its own services, so its telemetry and pending work start fresh. The tabs model
// is built over the loaded document, and an edit made through original reaches the values that
// completion counts.
struct CompletionFixture {
  ManualServices services;
  std::shared_ptr<DocumentModel> original;
  std::shared_ptr<TabsModel> tabs;
  std::vector<std::string> outcomes;

  // The file read as a user opens it, so its columns have their types.
  explicit CompletionFixture(const std::string& csv) {
    services.folder.write("people.csv", csv);
    original = services.file("people.csv");
    // The load is a task that needs the manual runtime to run its queued work. Settling finishes
    // it, and the check stops a half-loaded file from passing as one with no columns to offer.
    Task<void> loading = original->load();
    services.rt.settle();
    EXPECT_TRUE(loading.isReady());
    tabs = TabsModel::make(original);
  }

  // Replaces the whole bar text. The cursor is measured as queryLength measures, not in bytes, and
  // stands at the end when none is given.
  void bar(const std::string& text, std::optional<int64_t> cursor = std::nullopt) {
    tabs->barEdited(text, cursor.value_or(queryLength(text)));
  }
  void settle() { services.rt.settle(); }
  // Return may start a query, so its task is settled before the result is read. The outcome goes
  // to a log of its own, which events() appends after the telemetry.
  void returnKey(bool command) {
    Task<TabRunOutcome> pressed = tabs->returnPressed(command);
    settle();
    ASSERT_TRUE(pressed.isReady());
    const TabRunOutcome outcome = pressed.result();
    if (outcome == TabRunOutcome::notRun()) {
      outcomes.push_back("not run");
    } else if (const auto* ran = std::get_if<TabRunOutcome::Ran>(&outcome.value)) {
      // The tab number is kept, so a run in the first tab reads "ran 1".
      outcomes.push_back("ran " + std::to_string(ran->tab));
    } else {
      outcomes.push_back("other");
    }
  }
  // One key of a case: tab, up, down, esc, return, command_return, settle,
  // type:X (X typed at the end), move:N, click:N.
  void press(const std::string& key) {
    if (key == "tab") {
      tabs->completionTab();
    } else if (key == "up" || key == "down") {
      // The move answers whether a list is open, not whether the highlight moved: up on the first
      // row still gives true. Both operands may be evaluated in either order, since a move neither
      // opens nor closes the list.
      EXPECT_EQ(tabs->completionMove(key == "up" ? -1 : 1), tabs->completionList().has_value());
    } else if (key == "esc") {
      tabs->completionDismiss();
    } else if (key == "return" || key == "command_return") {
      returnKey(key == "command_return");
    } else if (key == "settle") {
      settle();
    } else if (key.starts_with("type:")) {
      // The text after the five characters of "type:" is appended, and the cursor goes to the new
      // end even if it stood elsewhere before.
      bar(tabs->barText() + key.substr(5));
    } else if (key.starts_with("move:")) {
      tabs->barCursorMoved(std::stoll(key.substr(5)));
    } else if (key.starts_with("click:")) {
      // The index counts from zero while the reported rank counts from one, so "click:2" takes the
      // third row and logs "click 3".
      tabs->completionClick(std::stoll(key.substr(6)));
    } else {
      ADD_FAILURE() << key;
    }
  }
  // The completion's events in short: "accepted column tab 1", and what
  // Return gave.
  std::vector<std::string> events() const {
    // Keeps the order of the events but puts the Return outcomes last, so the log does not show
    // how the two were interleaved.
    std::vector<std::string> out;
    for (const auto& event : services.telemetry->events()) {
      if (!event.name.starts_with("query_completion_")) continue;
      // The prefix "query_completion_" is 17 characters long, which leaves "accepted" from
      // "query_completion_accepted".
      std::string line = event.name.substr(17);
      // The fixed key order makes the line predictable whatever order the properties are stored
      // in. An absent property is skipped: a move has no kind, so it reads "moved down".
      for (const char* key : {"kind", "via", "direction", "rank"}) {
        const auto found = event.properties.find(key);
        if (found == event.properties.end()) continue;
        line += " " + (found->second.isInt() ? std::to_string(found->second.intValue()) : found->second.stringValue());
      }
      out.push_back(line);
    }
    out.insert(out.end(), outcomes.begin(), outcomes.end());
    return out;
  }
  // Gives an empty vector both for a closed list and for one without rows; the cases tell these
  // apart through the head.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    if (const auto list = tabs->completionList()) {
      for (const auto& row : list->rows) out.push_back(row.text);
    }
    return out;
  }
};

// Each case types a bar text, presses its keys and compares the final state. A case with no keys
// shows what typing alone brings up.
TEST(CompletionTest, ListsHighlightAndAcceptance) {
  const std::string people = "Name,Nation,Surname\nAda,UK,Lovelace\n";
  const std::string ten = "c1,c2,c3,c4,c5,c6,c7,c8,c9,c10\n1,2,3,4,5,6,7,8,9,10\n";
  // London occurs twice and the other cities once, so the order is London, Los Angeles, Paris: by
  // count first, then by first appearance. The amount column holds numbers and offers no values.
  const std::string cities = "city,amount\nLondon,1\nLos Angeles,2\nLondon,3\nParis,4\n";
  const std::string odd = "First name,order,2024,\xC3\xB8_1\na,b,c,d\n";
  // The expectations describe the state after the last key. With the list closed, head is none,
  // rows is empty and highlighted is 0.
  struct Case {
    const char* what;
    std::string csv;
    std::string bar;
    std::optional<int64_t> cursor;
    std::vector<std::string> keys;
    std::optional<std::string> head;  // none: no list at the end
    std::vector<std::string> rows;
    int64_t highlighted;
    std::string barAfter;
    std::vector<std::string> events;
  };
  // Two cases worth tracing: in "select name, x" with the cursor at 9, just after "na", accepting
  // Name replaces all of "name" and leaves ", x" alone. In "select city, c" both titles begin with
  // c, but City is already selected, so Country ranks first and Tab takes it. Accepting also
  // closes the list, which is why those cases expect no head.
  const std::vector<Case> cases = {
      {"prefix, word and contained matches in rank order", people, "select na", {}, {},
       "COLUMNS \u201Cna\u201D", {"Name", "Nation", "Surname"}, 0, "select na", {}},
      {"a word naming its only match waits for Tab", "Name,Age\na,1\n", "select name", {}, {}, {}, {}, 0,
       "select name", {}},
      {"Tab shows the lone match", "Name,Age\na,1\n", "select name", {}, {"tab"},
       "COLUMNS \u201Cname\u201D", {"Name"}, 0, "select name", {"opened tab"}},
      {"an empty word lists nothing before Tab", ten, "select ", {}, {}, {}, {}, 0, "select ", {}},
      {"Tab on an empty word: the first eight in column order", ten, "select ", {}, {"tab"}, "COLUMNS",
       {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"}, 0, "select ", {"opened tab"}},
      {"a column already selected goes last", "City,Country\na,b\n", "select city, c", {}, {"tab"}, {}, {}, 0,
       "select city, Country", {"accepted column tab 1"}},
      {"a title with a space is quoted", odd, "select fi", {}, {"tab"}, {}, {}, 0, "select \"First name\"",
       {"accepted column tab 1"}},
      {"a reserved title is quoted", odd, "select ord", {}, {"tab"}, {}, {}, 0, "select \"order\"",
       {"accepted column tab 1"}},
      {"digits stand bare", odd, "select 20", {}, {"tab"}, {}, {}, 0, "select 2024", {"accepted column tab 1"}},
      {"letters and underscore stand bare", odd, "select \xC3\xB8", {}, {"tab"}, {}, {}, 0,
       "select \xC3\xB8_1", {"accepted column tab 1"}},
      {"values by count, then first seen", cities, "where city = 'Lo", {}, {"settle"}, "CITY",
       {"London", "Los Angeles"}, 0, "where city = 'Lo", {}},
      {"a value replaces its opening quote", cities, "where city = 'Lo", {}, {"settle", "tab"}, {}, {}, 0,
       "where city = 'London'", {"accepted value tab 1"}},
      {"after a closed quote nothing", cities, "where city = 'London'", {}, {"settle", "tab"}, {}, {}, 0,
       "where city = 'London'", {}},
      {"a comparison offers no values", cities, "where city > ", {}, {"settle", "tab"}, {}, {}, 0,
       "where city > ", {}},
      {"a number column offers no values", cities, "where amount = ", {}, {"settle", "tab"}, {}, {}, 0,
       "where amount = ", {}},
      {"in lists offer values after a comma", cities, "where city in ('London', ", {}, {"settle", "down", "tab"}, {},
       {}, 0, "where city in ('London', 'Los Angeles'", {"moved down", "accepted value tab 2"}},
      {"an unknown tab shows nothing", people, "select * from tab-9 where ", {}, {"tab"}, {}, {}, 0,
       "select * from tab-9 where ", {}},
      {"the rest of the word is replaced", "Name,x\na,b\n", "select name, x", 9, {"tab"}, {}, {}, 0,
       "select Name, x", {"accepted column tab 1"}},
      {"no wrap-around at either end", people, "select na", {}, {"up", "down", "down", "down"},
       "COLUMNS \u201Cna\u201D", {"Name", "Nation", "Surname"}, 2, "select na", {"moved down", "moved down"}},
      {"a click accepts its row", people, "select na", {}, {"click:2"}, {}, {}, 0, "select Surname",
       {"accepted column click 3"}},
      {"Return accepts when it changes the bar", people, "select na", {}, {"return"}, {}, {}, 0, "select Name",
       {"accepted column return 1", "not run"}},
      {"Command-Return too", people, "select na", {}, {"command_return"}, {}, {}, 0, "select Name",
       {"accepted column command_return 1", "not run"}},
      {"Return runs when the row already fills the span", "Name,Names\na,b\n", "select Name", {}, {"return"}, {},
       {}, 0, "select Name", {"ran 1"}},
      {"Esc, then one more letter brings it back", people, "select n", {}, {"esc", "type:a"},
       "COLUMNS \u201Cna\u201D", {"Name", "Nation", "Surname"}, 0, "select na", {"dismissed esc"}},
      {"a cursor move closes; Tab brings it back", people, "select na", {}, {"move:3", "move:9", "tab"},
       "COLUMNS \u201Cna\u201D", {"Name", "Nation", "Surname"}, 0, "select na", {"opened tab"}},
      {"a cursor inside a pair stands at its start", "Ab,Cd\na,b\n", "select \xF0\x9D\x84\x9E", 8, {"tab", "tab"},
       {}, {}, 0, "select Ab\xF0\x9D\x84\x9E", {"opened tab", "accepted column tab 1"}},
      {"plain words name columns after show", people, "show sur", {}, {"tab"}, {}, {}, 0, "show Surname",
       {"accepted column tab 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case keeps events and cached counts of one case out of the next.
    CompletionFixture f(c.csv);
    f.bar(c.bar, c.cursor);
    for (const std::string& key : c.keys) f.press(key);
    const auto list = f.tabs->completionList();
    // The head is compared as an optional, so a list that should be closed but is open fails here
    // even if it has no rows.
    EXPECT_EQ(list ? std::optional<std::string>(list->head) : std::nullopt, c.head);
    EXPECT_EQ(f.rows(), c.rows);
    EXPECT_EQ(list ? list->highlighted : 0, c.highlighted);
    EXPECT_EQ(f.tabs->barText(), c.barAfter);
    EXPECT_EQ(f.events(), c.events);
  }
}

// Checks the parts of a row beyond its text: the type mark of a column and the count of a value.
TEST(CompletionTest, RowsCarryTypeMarksAndCounts) {
  CompletionFixture f("name,age,born,member,blank\nAda,36,2020-01-02,true,\nBob,41,2021-03-04,false,\n");
  f.bar("select ");
  // An empty word lists nothing by itself, so Tab is needed to open the five columns.
  ASSERT_TRUE(f.tabs->completionTab());
  std::vector<std::optional<std::string>> marks;
  const std::optional<CompletionList> list = f.tabs->completionList();
  ASSERT_TRUE(list);
  for (const auto& row : list->rows) marks.push_back(row.typeMark);
  // The marks follow the types read from the file, in column order. The last column holds just
  // empty fields and is marked as text.
  EXPECT_EQ(marks, (std::vector<std::optional<std::string>>{"abc", "123", "date", "yes/no", "abc"}));
  // The anchor is where the word being completed starts: right after the seven characters of
  // "select ".
  EXPECT_EQ(f.tabs->completionAnchor(), 7);

  f.bar("where name = 'Q");
  // Without settling, the missing list could merely mean that the count is still running.
  f.settle();
  EXPECT_EQ(f.tabs->completionList(), std::nullopt);  // no value matches
  CompletionFixture quotes("name\nO'Brien\nAda\nO'Brien\n");
  // A lowercase o finds O'Brien, so values match without regard to case.
  quotes.bar("where name = 'o");
  quotes.settle();
  ASSERT_TRUE(quotes.tabs->completionList());
  // The value row has no type mark and carries the count 2, from the two O'Brien records.
  EXPECT_EQ(quotes.tabs->completionList()->rows.front(),
            (CompletionRow{CompletionKind::value, "O'Brien", std::nullopt, 2}));
  // The opening quote is part of what acceptance replaces, but not of the typed text that is
  // matched.
  EXPECT_EQ(quotes.tabs->completionTyped(), "o");
  quotes.tabs->completionTab();
  // The apostrophe is doubled inside the literal, and the closing quote is added with the cursor
  // after it.
  EXPECT_EQ(quotes.tabs->barText(), "where name = 'O''Brien'");
  EXPECT_EQ(quotes.tabs->barCursor(), queryLength(quotes.tabs->barText()));
}

// Follows a value list through a running count, a changed document and a close made before the
// count arrives.
TEST(CompletionTest, AValueListWaitsForItsCountAndADismissedOneStaysShut) {
  CompletionFixture f("city\nLondon\nParis\n");
  f.bar("where city = ");
  EXPECT_EQ(f.tabs->completionList(), std::nullopt);
  // Tab while the count runs is used, and the list opens when it lands.
  EXPECT_TRUE(f.tabs->completionTab());
  f.settle();
  ASSERT_TRUE(f.tabs->completionList());
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"London", "Paris"}));

  f.bar("where city = 'P");
  // The edit replaces London by Lyon, so the counts taken earlier no longer describe the column.
  ASSERT_TRUE(f.original->commitEdit(0, 0, "Lyon"));
  f.bar("where city = 'L");  // a new key: counting again
  EXPECT_EQ(f.tabs->completionList(), std::nullopt);
  // Closing while the count runs must also cancel the pending opening. Otherwise the list would
  // pop up during the settle below, after the user has shut it.
  f.tabs->completionClose();
  f.settle();
  EXPECT_EQ(f.tabs->completionList(), std::nullopt);
  // The count finished although its list stayed shut, so Tab can use it with no further settle.
  // London is gone from the rows, which shows that the edited document was counted.
  EXPECT_TRUE(f.tabs->completionTab());  // from the cache at once
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"Lyon"}));
}

// The column has 51 distinct values, v0 to v50, which is too many for a list.
TEST(CompletionTest, TooManyValuesGiveNoListAndNoSecondCount) {
  std::string csv = "code\n";
  for (int i = 0; i < 51; ++i) csv += "v" + std::to_string(i) + "\n";
  CompletionFixture f(csv);
  f.bar("where code = ");
  f.settle();
  EXPECT_EQ(f.tabs->completionList(), std::nullopt);
  f.bar("where code = 'v");
  // Narrowing the typed text does not revive the list, and Tab reports that it did nothing.
  EXPECT_FALSE(f.tabs->completionTab());
  // Nothing is queued, so the outcome of the first count is remembered. Without that, each letter
  // typed would count the large column again.
  EXPECT_EQ(f.services.rt.compute.pending(), 0u);
  EXPECT_EQ(f.tabs->completionList(), std::nullopt);
}

// Checks the matching helpers directly: a key drops case, spaces and punctuation, while words are
// split at them.
TEST(CompletionTest, MatchKeysKeepLettersMarksAndDigits) {
  EXPECT_EQ(completionMatchKey("First_Name 2"), "firstname2");
  EXPECT_EQ(completionMatchKey("Cafe\xCC\x81!"), "caf\xC3\xA9");  // NFC after lowercasing
  EXPECT_EQ(completionMatchWords("Birth-Date (UTC)"), (std::vector<std::string>{"birth", "date", "utc"}));
  // A match at the start of a later word gives class 1, and one inside a word gives 2. Prefix
  // matches are listed ahead of both, as the first case of the list test shows.
  EXPECT_EQ(completionMatchClass("Date of birth", "bir"), 1);
  EXPECT_EQ(completionMatchClass("Surname", "nam"), 2);
  EXPECT_EQ(completionMatchClass("Surname", "x"), std::nullopt);
  // Uppercasing can lengthen the text: the sharp s becomes SS.
  EXPECT_EQ(completionHead("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(completionHead("istanbul"), "ISTANBUL");  // root locale, no dotted I
}

// Random titles and values of quotes, reserved words, spaces and astral
// scalars: what an accepted row writes is valid UTF-8 and reads back as
// exactly one token with the row's text.
TEST(CompletionTest, AcceptedRowsStayOneValidToken) {
  const std::vector<std::string> pieces = {"a", "Z", "_", "\"", "'", " ", "order", "by", "\xF0\x9D\x84\x9E",
                                           "\xC3\xB8", "7", ",", "(", "\xE2\x89\xA0", "tab-1"};
  // The fixed seed makes a failing round repeatable; the trace names the round.
  std::mt19937 random(55);
  const auto randomText = [&] {
    std::string text;
    const int parts = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < parts; ++i) text += pieces[random() % pieces.size()];
    // A text of spaces alone gets an x in front, so that no value is blank.
    if (text.find_first_not_of(' ') == std::string::npos) text = "x" + text;
    return text;
  };
  // Each field is quoted, whether it needs it or not, and inner quotes are doubled: a"b is written
  // as "a""b".
  const auto csvField = [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      out += c;
      if (c == '"') out += '"';
    }
    return out + "\"";
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> titles;
    std::string header;
    std::string row;
    for (int i = 0; i < 4; ++i) {
      // The titles end in different digits, 0 to 3, so they differ even when the random parts are
      // equal.
      titles.push_back(randomText() + std::to_string(i));  // distinct
      header += (i ? "," : "") + csvField(titles.back());
      row += (i ? "," : "") + csvField(randomText());
    }
    CompletionFixture f(header + "\n" + row + "\n" + row + "\n");
    // Four columns fit in one list, so each pick has a row. The bar is reset for each, which
    // leaves one accepted title to examine.
    for (int64_t pick = 0; pick < 4; ++pick) {
      f.bar("select ");
      ASSERT_TRUE(f.tabs->completionTab());
      // The text is copied before the click, because accepting the row closes the list.
      const std::string title = f.tabs->completionList()->rows[static_cast<size_t>(pick)].text;
      f.tabs->completionClick(pick);
      const std::string text = f.tabs->barText();
      ASSERT_TRUE(isValidUTF8(text));
      EXPECT_EQ(f.tabs->barCursor(), queryLength(text));
      // Skips the seven bytes of "select ", so that the written title is all that is tokenized. A
      // title whose quotes were not doubled would fail here or split into several tokens.
      const auto tokens = QueryToken::tokenize(std::string_view(text).substr(7), false);
      ASSERT_TRUE(std::holds_alternative<std::vector<QueryToken>>(tokens)) << text;
      const auto& list = std::get<std::vector<QueryToken>>(tokens);
      ASSERT_EQ(list.size(), 1u) << text;
      EXPECT_EQ(list[0].text, title);
    }
    // Each value of the first text column, written into a where.
    const std::string column = barName(titles[0]);
    // The column name is written in its bar form, since a title with spaces or quotes would not
    // read back as one name.
    f.bar("where " + column + " = ");
    f.settle();
    if (!f.tabs->completionList()) continue;  // not a text column
    const std::string value = f.tabs->completionList()->rows[0].text;
    f.tabs->completionTab();
    const std::string text = f.tabs->barText();
    ASSERT_TRUE(isValidUTF8(text));
    const auto tokens = QueryToken::tokenize(text, false);
    ASSERT_TRUE(std::holds_alternative<std::vector<QueryToken>>(tokens)) << text;
    const auto& list = std::get<std::vector<QueryToken>>(tokens);
    // The literal must be the last token and in single quotes, because a double-quoted token is
    // how a name is written.
    ASSERT_TRUE(list.back().isQuoted(U'\'')) << text;
    EXPECT_EQ(list.back().text, value);
  }
}

}  // namespace
}  // namespace tsr::testing
