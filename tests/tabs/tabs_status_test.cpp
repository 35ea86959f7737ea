// The status line's one message, chosen by priority, and the title pills.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/tabs/tabs_model.h"
#include "core/view/view_engine.h"
#include "core/view/view_step.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

constexpr const char* kHistoryKeys = "\u2191 \u2193 move \u00B7 \u23CE new tab \u00B7 \u2318\u23CE this tab \u00B7 esc close";

// One original with its tabs model. By default it has a text column, City, before two number
// columns, Amount and Price, so the proposed query names Amount.
struct Status {
  ManualServices services;
  std::shared_ptr<DocumentModel> original;
  std::shared_ptr<TabsModel> tabs;

  explicit Status(std::string text = "City,Amount,Price\nOslo,3,4.5\nRome,5,6\n", const char* locale = "en_US") {
    // Set before the original is made, so that the document and its row counts are built under
    // this locale.
    services.locale = icu::Locale(locale);
    original = indexedFile(services, std::move(text), "sales.csv");
    // The types a load reads from its sample.
    original->book().replaceSample(ViewEngine::tallies(original->table(), original->table().columnCount()));
    tabs = TabsModel::make(original);
  }
  // A filter step applied as a chip applies it.
  void filter(DocumentModel& document, Filter filter) {
    // Applying a filter is asynchronous; settling first means the caller sees the filtered row
    // count as soon as this returns.
    Task<void> applying = document.apply(ViewStep::filter(std::move(filter)), ViewSource::header);
    services.rt.settle();
    EXPECT_TRUE(applying.isReady());
  }
};

// Each case sets up one or more sources of a message on a fresh fixture and expects the one that
// wins, or none. Where several are set, the expected text shows which source outranks the others.
TEST(TabsStatusTest, OneMessageByPriority) {
  struct Case {
    std::string what;
    std::function<void(Status&)> setup;
    std::optional<StatusMessage> message;
  };
  // Several hints need the bar to have the focus, so the cases that expect one start with this.
  const auto focus = [](Status& s) { s.tabs->barFocused(QueryBarVia::key); };
  const auto action = [](Status& s) { TabsAccess::showAction(*s.tabs, "Saved", StatusKind::done); };
  const StatusMessage saved{"Saved", StatusKind::done};
  // Among the rows that combine sources, a run error with text beats an action, an action beats
  // both key lists, and the history keys beat the completion keys. An unknown column is an error
  // in "select Cty ", with a space after it and the bar unfocused, but only a hint in "select
  // Amout" while the bar has the focus.
  const std::vector<Case> cases = {
      {"nothing", [](Status&) {}, std::nullopt},
      {"a query in an unfocused bar", [](Status& s) { s.tabs->setBarText("select City"); }, std::nullopt},
      {"a run error over all",
       [&](Status& s) {
         focus(s);
         TabsAccess::openHistoryList(*s.tabs);
         action(s);
         // Set last, with the focus, the history list and an action already in place, so the error
         // has to win over all of them at once.
         TabsAccess::setRunError(*s.tabs, QueryError("No tab 'x'.", {0, 1}));
       },
       StatusMessage{"No tab 'x'.", StatusKind::error}},
      {"an empty run error gives way",
       [&](Status& s) {
         action(s);
         // An error with an empty message has nothing to show and must not hide the action below
         // it.
         TabsAccess::setRunError(*s.tabs, QueryError("", {0, 0}));
       },
       saved},
      {"an error in the bar text, unfocused", [](Status& s) { s.tabs->setBarText("select Cty "); },
       StatusMessage{"No column 'Cty'. Did you mean City?", StatusKind::error}},
      {"an action over the history keys",
       [&](Status& s) {
         TabsAccess::openHistoryList(*s.tabs);
         action(s);
       },
       saved},
      {"the history keys", [](Status& s) { TabsAccess::openHistoryList(*s.tabs); },
       StatusMessage{kHistoryKeys, StatusKind::keys}},
      {"the history keys once the action expired",
       [&](Status& s) {
         TabsAccess::openHistoryList(*s.tabs);
         action(s);
         // Moves the test's clock by exactly the time a message lasts. The action is gone at that
         // moment, and the history list, still open, shows its keys again.
         s.services.scheduler->advance(TabsModel::statusMessageSeconds);
       },
       StatusMessage{kHistoryKeys, StatusKind::keys}},
      {"the completion keys",
       [&](Status& s) {
         focus(s);
         // The caret position 9 is the end of "select Ci", right after the part of a name that
         // completion can extend to City.
         s.tabs->barEdited("select Ci", 9);
       },
       StatusMessage{"\u2191 \u2193 move \u00B7 \u21E5 or \u23CE insert \u00B7 esc close", StatusKind::keys}},
      {"the history keys over the completion's",
       [&](Status& s) {
         s.tabs->barEdited("select Ci", 9);
         TabsAccess::openHistoryList(*s.tabs);
       },
       StatusMessage{kHistoryKeys, StatusKind::keys}},
      {"an action over the completion keys",
       [&](Status& s) {
         s.tabs->barEdited("select Ci", 9);
         action(s);
       },
       saved},
      {"a blank focused bar",
       [&](Status& s) {
         focus(s);
         // Spaces and a line break alone still count as an empty bar, so the proposal appears.
         s.tabs->setBarText("  \n ");
       },
       StatusMessage{"Try where Amount is not empty, top 5 by Amount \u00B7 \u2191 earlier queries", StatusKind::hint}},
      {"a name being typed",
       [&](Status& s) {
         focus(s);
         s.tabs->setBarText("select Amout");
       },
       StatusMessage{"No column matches 'Amout'", StatusKind::hint}},
      {"a whole query, focused",
       [&](Status& s) {
         focus(s);
         s.tabs->setBarText("select City");
       },
       std::nullopt},
      {"focus lost",
       [&](Status& s) {
         focus(s);
         s.tabs->barLostFocus();
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status s;
    c.setup(s);
    EXPECT_EQ(s.tabs->statusMessage(), c.message);
  }
}

// The proposal takes the first number column that is not hidden, or else the first column that is
// not hidden. A name with a space, a quote or a word of the query language is written in quotes,
// with inner quotes doubled. With every column hidden no name is left, and a query without one is
// proposed.
TEST(TabsStatusTest, TheEmptyBarProposesAQueryOnTheOriginal) {
  struct Case {
    std::string csv;
    std::vector<int64_t> hidden;
    std::string name;  // as the suggestion writes it; empty: no column shown
  };
  const std::vector<Case> cases = {
      {"Name,Price,Qty\nA,1.5,x\n", {}, "Price"},
      {"Name,Unit price\nA,3\n", {}, "\"Unit price\""},
      {"Name,From\nA,3\n", {}, "\"From\""},
      {"Name,\"a\"\"b\"\nA,3\n", {}, "\"a\"\"b\""},
      {"City,Town\nOslo,Rome\n", {}, "City"},
      {"Price,Name,Town\n1,A,B\n", {0}, "Name"},  // a hidden number column is passed over
      {"Name,Price,Qty\nA,1.5,x\n", {0, 1, 2}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    Status s(c.csv);
    // Hidden in the original itself, since that is the document the proposal looks at.
    for (const int64_t column : c.hidden) s.original->book().addStep(ViewStep::hide(column));
    s.tabs->barFocused(QueryBarVia::click);
    // A result tab on show changes nothing: the suggestion reads the original.
    TabsAccess::addTab(*s.tabs, 1, indexedFile(s.services, "Total\n9\n", "r1.csv"));
    // The tab's one column, Total, holds numbers, so it would turn up in the text if the tab on
    // show were read instead.
    TabsAccess::showTab(*s.tabs, 1);
    s.tabs->setBarText("");
    // The chosen name appears twice, so its quoting has to hold in both places.
    const std::string expected =
        c.name.empty() ? "Try select *, limit 10 \u00B7 \u2191 earlier queries"
                       : "Try where " + c.name + " is not empty, top 5 by " + c.name + " \u00B7 \u2191 earlier queries";
    EXPECT_EQ(s.tabs->statusMessage(), (StatusMessage{expected, StatusKind::hint}));
  }
}

TEST(TabsStatusTest, TitlePillsInTheOriginalsLocale) {
  std::string csv = "n\n";
  // The cells alternate between 0 and 1, so 1,234 rows hold 617 of each. The header line is not
  // counted as a row.
  for (int i = 0; i < 1234; ++i) csv += std::to_string(i % 2) + "\n";
  struct Case {
    const char* locale;
    std::string all;
    std::string filtered;  // the rows holding 1
  };
  // Only the grouping mark changes with the locale; 617 is too short to have one.
  const std::vector<Case> cases = {
      {"en_US", "1,234 rows", "617 of 1,234 rows"},
      {"de_DE", "1.234 rows", "617 of 1.234 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    Status s(csv, c.locale);
    EXPECT_EQ(s.tabs->titlePills(), (TitlePills{"UTF-8 \u00B7 comma \u00B7 LF", c.all}));
    // A filter that keeps every row reads as the plain count.
    s.filter(*s.original, Filter::condition(0, Comparison::isNotEmpty, ""));
    EXPECT_EQ(s.tabs->titlePills()->rows, c.all);
    // The filter before this one kept every row, so the count is 617 whether or not it still
    // applies.
    s.filter(*s.original, Filter::condition(0, Comparison::equal, "1"));
    EXPECT_EQ(s.tabs->titlePills()->rows, c.filtered);
  }
}

TEST(TabsStatusTest, TitlePillsOfTheTabOnShow) {
  Status s("City\nOslo\n");
  // A single row takes the singular.
  EXPECT_EQ(s.tabs->titlePills()->rows, "1 row");
  // Separator and line ending differ from the original's, so the pills show whether they were read
  // from the tab's own document. The tab has no name and goes by its label.
  TabsAccess::addTab(*s.tabs, 2, indexedFile(s.services, "x;y\r\n1;2\r\n3;4\r\n5;6\r\n", "r2.csv"));
  TabsAccess::addTab(*s.tabs, 3, indexedFile(s.services, "x\n1\n2\n3\n", "r3.csv"), "Paris");
  TabsAccess::showTab(*s.tabs, 2);
  EXPECT_EQ(s.tabs->titlePills(), (TitlePills{"UTF-8 \u00B7 semicolon \u00B7 CRLF", "tab-2 \u00B7 3 rows"}));
  TabsAccess::showTab(*s.tabs, 3);
  // Filters the tab's document and not the original: one of its three rows holds 2, and the tab's
  // name stands before the count.
  s.filter(*s.tabs->tab(3)->model(), Filter::condition(0, Comparison::equal, "2"));
  EXPECT_EQ(s.tabs->titlePills()->rows, "Paris \u00B7 1 of 3 rows");

  // The original decides, whatever is on show.
  for (const DocumentPhase& phase : {DocumentPhase::loading(), DocumentPhase::preview(),
                                    DocumentPhase::failed(AppError::io("read", "posix_EIO"))}) {
    // Tab 3 is still on show with its rows loaded, yet the pills go away, because the phase asked
    // for is the original's.
    s.original->setPhase(phase);
    EXPECT_EQ(s.tabs->titlePills(), std::nullopt);
  }
  Status empty;
  empty.tabs = TabsModel::make(empty.services.emptySheet());
  // The phase alone is not enough: this empty sheet is marked as indexed and still has no pills.
  empty.tabs->original()->setPhase(DocumentPhase::indexed());
  EXPECT_EQ(empty.tabs->titlePills(), std::nullopt);
}

TEST(TabsStatusTest, LosingFocusTellsTheHostOnce) {
  Status s;
  // Counts the calls to the host: none for a loss without focus, one for gaining it, one for the
  // first loss and none for the repeat, which makes 2.
  int changes = 0;
  s.tabs->setOnChange([&] { ++changes; });
  s.tabs->barLostFocus();
  EXPECT_EQ(changes, 0);
  s.tabs->barFocused(QueryBarVia::key);
  s.tabs->barLostFocus();
  s.tabs->barLostFocus();
  EXPECT_EQ(changes, 2);  // the focus and one loss
  EXPECT_FALSE(TabsAccess::barHasFocus(*s.tabs));
}

}  // namespace
}  // namespace tsr::testing
