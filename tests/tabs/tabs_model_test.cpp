/*
 * Checks the state rules of a tabs model without running any query: lookup and titles, what a new
 * bar text clears, how showing a tab fills the bar, and how action messages expire. Each test
 * builds a model over a document from ManualServices and reaches inner state through TabsAccess.
 * Timer tests move the clock with scheduler->advance, so expiry can be checked to a tenth of a
 * second. A counter set with setOnChange tells the operations that notify the host from those that
 * stay silent.
 */
#include "core/tabs/tabs_model.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/utf8.h"
#include "core/query/query_token.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

TEST(TabsModelTest, ANewModelShowsTheOriginalWithAnEmptyBar) {
  ManualServices services;
  auto original = indexedFile(services);
  auto tabs = TabsModel::make(original);
  EXPECT_TRUE(tabs->tabs().empty());
  EXPECT_EQ(tabs->shown(), 0);
  EXPECT_EQ(tabs->barText(), "");
  EXPECT_EQ(TabsAccess::nextNumber(*tabs), 1);
  EXPECT_EQ(tabs->shownModel(), original);
  EXPECT_FALSE(tabs->isWriting());
  EXPECT_EQ(tabs->barError(), std::nullopt);
  // Making a model schedules nothing; a timer first appears when a message is shown.
  EXPECT_EQ(services.scheduler->pendingCount(), 0u);
}

TEST(TabsModelTest, LookupsAndTitles) {
  ManualServices services;
  auto original = services.newSheet("Budget 2");
  auto tabs = TabsModel::make(original);
  // Tab 4 goes in before tab 2, so a lookup by position or by sorted order would give a wrong
  // answer below.
  auto four = TabsAccess::addTab(*tabs, 4, services.emptySheet(), "Sales", "select *");
  auto two = TabsAccess::addTab(*tabs, 2, services.emptySheet());

  // Number 0 means the original, which is not a result tab: tab(0) is null although title(0) has
  // an answer.
  EXPECT_EQ(tabs->tab(0), nullptr);
  EXPECT_EQ(tabs->tab(4), four);
  EXPECT_EQ(tabs->tab(2), two);
  EXPECT_EQ(tabs->tab(7), nullptr);
  EXPECT_EQ(tabs->title(0), "Budget 2");  // untitled: its untitled name
  EXPECT_EQ(tabs->title(4), "Sales");
  EXPECT_EQ(tabs->title(2), "tab-2");
  EXPECT_EQ(tabs->title(7), "");
  EXPECT_EQ(four->label(), "tab-4");
  EXPECT_EQ(four->title(), "Sales");
  TabsAccess::setName(*four, std::nullopt);
  // The label comes from the number alone. The title prefers the name and falls back to the label
  // once the name is removed.
  EXPECT_EQ(four->label(), "tab-4");
  EXPECT_EQ(four->title(), "tab-4");

  // A named file's display name keeps its extension.
  auto file = TabsModel::make(indexedFile(services));
  EXPECT_EQ(file->title(0), "people.csv");

  // shownModel follows the shown number and falls back to the original.
  TabsAccess::showTab(*tabs, 2);
  EXPECT_EQ(tabs->shownModel(), two->model());
  TabsAccess::showTab(*tabs, 9);
  // A number that no tab has is accepted and kept; only shownModel() falls back.
  EXPECT_EQ(tabs->shown(), 9);
  EXPECT_EQ(tabs->shownModel(), original);
}

// Setting the bar text can drop three things, each under its own rule. The run error goes when the
// text changes, the caret goes unless the bar is being edited, and the history list closes unless
// an entry is being recalled. The last two rules hold even when the text stays the same.
TEST(TabsModelTest, TheBarSetterKeepsItsSideEffectsInOrder) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    bool editingBar;
    bool recalling;
    bool keepsRunError;
    bool keepsCaret;
    bool keepsList;
  };
  // In the "editing the bar" row the text changes, so the error goes; editing keeps the caret;
  // nothing is being recalled, so the list closes.
  static constexpr std::array<Case, 6> kCases{{
      {"same text", "select *", "select *", false, false, true, false, false},
      {"new text", "select *", "select a", false, false, false, false, false},
      {"editing the bar", "select *", "select a", true, false, false, true, false},
      {"recalling", "select *", "select a", false, true, false, false, true},
      {"editing and recalling the same text", "a", "a", true, true, true, true, true},
      {"emptied", "select *", "", false, false, false, false, false},
  }};
  ManualServices services;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto tabs = TabsModel::make(indexedFile(services));
    int changes = 0;
    tabs->setOnChange([&] { ++changes; });
    tabs->setBarText(c.before);
    // The error, caret and list are planted after the first setBarText, which would otherwise
    // clear them before the call under test.
    TabsAccess::setRunError(*tabs, QueryError("No tab 'x'.", {0, 1}));
    TabsAccess::setCursor(*tabs, 3);
    TabsAccess::openHistoryList(*tabs);
    TabsAccess::setEditingBar(*tabs, c.editingBar);
    TabsAccess::setRecalling(*tabs, c.recalling);

    tabs->setBarText(c.after);
    EXPECT_EQ(tabs->barText(), c.after);
    EXPECT_EQ(TabsAccess::runError(*tabs).has_value(), c.keepsRunError);
    EXPECT_EQ(TabsAccess::cursor(*tabs).has_value(), c.keepsCaret);
    EXPECT_EQ(TabsAccess::historyListOpen(*tabs), c.keepsList);
    EXPECT_EQ(changes, 0);  // the operation that set it tells the host
  }
}

// The bar keeps a repaired copy of invalid UTF-8, and the raw and stored texts must give equal
// tokens, or an error range would mark the wrong characters in the bar. In the second case two bad
// bytes become three, so equal ranges mean that positions do not count raw bytes.
TEST(TabsModelTest, TheBarStoresBadBytesAsTheTokenizerReadsThem) {
  struct Case {
    const char* raw;
    const char* stored;
  };
  static constexpr std::array<Case, 5> kCases{{
      {"select \xC3", "select \xEF\xBF\xBD"},
      {"a\xE2\x82 b", "a\xEF\xBF\xBD b"},              // one maximal subpart, one U+FFFD
      {"\xF0\x9F\x98\x80\xFF\xFE", "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three subparts
      {"from 'tab-\xC0\xAF'", "from 'tab-\xEF\xBF\xBD\xEF\xBF\xBD'"},
  }};
  ManualServices services;
  auto tabs = TabsModel::make(indexedFile(services));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    tabs->setBarText(c.raw);
    EXPECT_EQ(tabs->barText(), c.stored);
    EXPECT_TRUE(isValidUTF8(tabs->barText()));
    // Ranges and texts of the tokens do not move with the repair.
    EXPECT_EQ(QueryToken::tokenize(c.raw, true), QueryToken::tokenize(tabs->barText(), true));
  }
  // A repaired text that equals the bar is no change: the run error stays.
  tabs->setBarText("x\xC3");
  TabsAccess::setRunError(*tabs, QueryError("e", {0, 1}));
  // The raw argument differs from the stored text, so the check for a change has to compare after
  // the repair. Comparing the raw bytes would drop the error here.
  tabs->setBarText("x\xC3");
  EXPECT_TRUE(TabsAccess::runError(*tabs).has_value());
}

TEST(TabsModelTest, ShowingATabPutsItsQueryInTheBar) {
  ManualServices services;
  auto tabs = TabsModel::make(indexedFile(services));
  TabsAccess::addTab(*tabs, 1, services.emptySheet(), std::nullopt, "select name");
  int changes = 0;
  tabs->setOnChange([&] { ++changes; });
  TabsAccess::setRunError(*tabs, QueryError("e", {0, 1}));
  TabsAccess::setCursor(*tabs, 2);
  TabsAccess::showTab(*tabs, 1);
  EXPECT_EQ(tabs->shown(), 1);
  EXPECT_EQ(tabs->barText(), "select name");
  EXPECT_EQ(TabsAccess::runError(*tabs), std::nullopt);
  EXPECT_EQ(TabsAccess::cursor(*tabs), std::nullopt);

  // Back on the original with the same text in the bar: the run error goes
  // all the same.
  tabs->setBarText("");
  // The error is planted after the bar is emptied, because that change of text would clear it. The
  // setter alone would keep it for an equal text, so showTab has to clear it itself.
  TabsAccess::setRunError(*tabs, QueryError("e", {0, 1}));
  TabsAccess::showTab(*tabs, 0);
  EXPECT_EQ(tabs->barText(), "");
  EXPECT_EQ(TabsAccess::runError(*tabs), std::nullopt);
  EXPECT_EQ(changes, 0);
}

// The first message, shown at 0 s, would expire at 6 s; the second, shown at 2 s, expires at 8 s.
// The first timer must not take the newer message down with it. The host hears three changes: two
// messages and one expiry.
TEST(TabsModelTest, TwoMessagesClearOnceSixSecondsAfterTheSecond) {
  ManualServices services;
  auto tabs = TabsModel::make(indexedFile(services));
  int changes = 0;
  tabs->setOnChange([&] { ++changes; });

  TabsAccess::showAction(*tabs, "Copied 3 cells", StatusKind::done);
  EXPECT_EQ(changes, 1);
  services.scheduler->advance(2);
  TabsAccess::showAction(*tabs, "A sheet keeps at least one row.", StatusKind::refused);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(TabsAccess::actionMessage(*tabs),
            (StatusMessage{"A sheet keeps at least one row.", StatusKind::refused}));

  services.scheduler->advance(5.9);  // 7.9 s: past the first one's expiry
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(TabsAccess::actionMessage(*tabs).has_value());
  services.scheduler->advance(0.1);  // 8 s
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(TabsAccess::actionMessage(*tabs), std::nullopt);
  EXPECT_FALSE(TabsAccess::actionArmed(*tabs));
  // A leftover timer would show up here as a fourth change.
  services.scheduler->advance(60);
  EXPECT_EQ(changes, 3);
}

// Clearing does not notify the host, whether or not a message is showing. The single change
// counted below comes from showAction.
TEST(TabsModelTest, ClearingTheActionIsQuiet) {
  ManualServices services;
  auto tabs = TabsModel::make(indexedFile(services));
  int changes = 0;
  tabs->setOnChange([&] { ++changes; });
  TabsAccess::clearAction(*tabs);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(TabsAccess::actionMessage(*tabs), std::nullopt);

  TabsAccess::showAction(*tabs, "Cut 1 cell", StatusKind::done);
  TabsAccess::clearAction(*tabs);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(TabsAccess::actionMessage(*tabs), std::nullopt);
  services.scheduler->advance(10);
  EXPECT_EQ(changes, 1);  // its timer was cancelled
}

TEST(TabsModelTest, DocumentsReportThroughTheModelWhileItLives) {
  ManualServices services;
  auto original = indexedFile(services);
  auto tabs = TabsModel::make(original);
  int changes = 0;
  tabs->setOnChange([&] { ++changes; });
  // The document knows nothing of the bar: its refusal code reaches the model through a sink and
  // becomes the worded message.
  original->refuse("delete_rows", "last_row", std::nullopt);
  EXPECT_EQ(TabsAccess::actionMessage(*tabs),
            (StatusMessage{"A sheet keeps at least one row.", StatusKind::refused}));
  EXPECT_EQ(changes, 1);

  // Dropped: neither its timer nor the document's sink reaches it.
  std::weak_ptr<TabsModel> weak = tabs;
  tabs.reset();
  // The message timer is still pending and the original still lives at this point, so expiry
  // proves that neither holds a strong reference to the model.
  EXPECT_TRUE(weak.expired());
  services.scheduler->advance(10);
  original->refuse("delete_rows", "last_row", std::nullopt);
  EXPECT_EQ(changes, 1);
}

// Focusing a bar that already has the focus still notifies the host and sends an event, so the
// click and the key are both recorded, in order.
TEST(TabsModelTest, FocusIsReportedOnEveryCall) {
  ManualServices services;
  auto tabs = TabsModel::make(indexedFile(services));
  int changes = 0;
  tabs->setOnChange([&] { ++changes; });
  tabs->barFocused(QueryBarVia::click);
  tabs->barFocused(QueryBarVia::key);
  EXPECT_TRUE(TabsAccess::barHasFocus(*tabs));
  EXPECT_EQ(changes, 2);
  std::vector<std::string> vias;
  for (const auto& event : services.telemetry->events()) {
    if (event.name == "query_bar_focused") vias.push_back(event.properties.at("via").stringValue());
  }
  EXPECT_EQ(vias, (std::vector<std::string>{"click", "key"}));
}

}  // namespace
}  // namespace tsr::testing
