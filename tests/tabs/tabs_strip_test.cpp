// Choosing, naming and closing result tabs: what is on show, the bar, the
// events sent and the tab list written.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/tabs/tabs_file.h"
#include "core/tabs/tabs_model.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

namespace fs = std::filesystem;

// Drives a tabs model over a small CSV document through selecting, renaming and closing result
// tabs, then compares the tab on show, the bar text, the posted events and the stored tab list
// with what is expected. Strip builds the model and makes its tabs by running queries. A test that
// counts events or writes does its setup first, calls start() to draw the line, and then acts.
// Asynchronous work moves forward when settle() or await() pumps the shared services, so results
// are read after one of them.
std::string valueText(const TelemetryValue& value) {
  if (value.isString()) return value.stringValue();
  if (value.isBool()) return value.boolValue() ? "true" : "false";
  return std::to_string(value.intValue());
}

// The original people.csv and `count` tabs run from it (tab n: "select
// name" for odd n, "select age" for even, unless a query is given), the
// last on show.
struct Strip {
  // Declared first and so destroyed last: the document and the tabs model below are built on these
  // services and must go before them.
  ManualServices services;
  std::shared_ptr<DocumentModel> original;
  std::shared_ptr<TabsModel> tabs;
  // Index into the telemetry's event list from which events() reads; start() moves it past the
  // events of the setup.
  size_t mark = 0;
  // Stays 0 until start() hooks the callback, so changes made while the tabs are built are not in
  // it.
  int changes = 0;

  explicit Strip(int count, std::string text = kPeopleCSV, std::string query = {}) {
    original = indexedFile(services, std::move(text));
    tabs = TabsModel::make(original);
    for (int n = 1; n <= count; ++n) {
      tabs->setBarText(!query.empty() ? query : n % 2 ? "select name" : "select age");
      // run() hands back a task whose result is read after the services have settled. The bar text
      // must be set before it, since that text is the query being run.
      Task<TabRunOutcome> running = tabs->run(TabRunTarget::newTab);
      services.rt.settle();
      // Numbers start at 1 and follow the order of the runs, so the tests can name a tab by its
      // place in this loop.
      EXPECT_EQ(running.result(), TabRunOutcome::ran(n));
    }
  }
  // From here on: events counted, changes counted, tabs.json removed so
  // that a write shows.
  void start() {
    // Writes still queued from the setup have to land first. One that landed after the removal
    // below would put tabs.json back and look like the work of the action under test.
    settle();
    mark = services.telemetry->events().size();
    // The callback keeps a pointer to this Strip, so the object must not be copied or moved once
    // start() has run.
    tabs->setOnChange([this] { ++changes; });
    // Without a folder there is nothing to remove. With a folder but no tabs.json, remove returns
    // false and does not throw.
    if (const auto& folder = TabsAccess::folder(*tabs)) fs::remove(*folder / "tabs.json");
  }
  void settle() {
    // The task is taken before the services are pumped and must be ready afterwards, which shows
    // that no write is left waiting.
    Task<void> writes = tabs->settled();
    services.rt.settle();
    EXPECT_TRUE(writes.isReady());
  }
  // Takes the task by value, so it stays alive while the services run it to its end.
  void await(Task<void> task) {
    services.rt.settle();
    EXPECT_TRUE(task.isReady());
  }
  // The tab_* events since start(), as "name key=value".
  std::vector<std::string> events() const {
    std::vector<std::string> found;
    const auto all = services.telemetry->events();
    for (size_t i = mark; i < all.size(); ++i) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // "tab_closed" passes, a name with "tab_" further in does not.
      if (all[i].name.rfind("tab_", 0) != 0) continue;
      std::string line = all[i].name;
      for (const auto& [key, value] : all[i].properties) line += " " + key + "=" + valueText(value);
      found.push_back(line);
    }
    return found;
  }
  // The tab list on disk as "shown: n, m name, ...", or "absent".
  std::string stored() {
    // Queued writes are finished before the file is looked at, so "absent" means that nothing was
    // written and not that a write is late.
    settle();
    const auto& folder = TabsAccess::folder(*tabs);
    if (!folder || !fs::exists(*folder / "tabs.json")) return "absent";
    std::string failure;
    const std::optional<TabsFile> file = TabsFile::decode(readFile(*folder / "tabs.json"), failure);
    // A list that cannot be read comes back as text, so the comparison in the test fails and
    // prints the reason.
    if (!file) return "bad: " + failure;
    // With tab 2 on show and tab 1 named Paris the text is "shown 2: 1=Paris 2"; a list without
    // tabs gives "shown 0:".
    std::string text = "shown " + std::to_string(file->shown) + ":";
    for (const auto& entry : file->tabs) {
      text += " " + std::to_string(entry.number) + (entry.name ? "=" + *entry.name : "");
    }
    return text;
  }
};

// Runs a table of cases, each on a Strip of its own. An expected "absent" says that the action
// wrote no list, as with a refused name, an unknown tab or a name that is already set.
TEST(TabsStripTest, SelectingRenamingAndClosingTabs) {
  struct Case {
    std::string what;
    int tabs;
    std::function<void(Strip&)> setup;  // before events are counted
    std::function<void(Strip&)> act;
    int64_t shown;
    std::string bar;
    std::vector<std::string> events;
    std::string stored;
  };
  // Captures the number by value, because the returned function is stored in the case table and
  // called after this lambda has returned.
  const auto select = [](int64_t n) { return [n](Strip& s) { s.await(s.tabs->select(n)); }; };
  // Tab 0 and the open tabs form a ring in which closed numbers are skipped. With 1, 3 and 4 open,
  // next from 4 gives 0 and previous from 4 gives 3. Without tabs both stay on 0 and still post a
  // selection.
  const auto next = [](Strip& s) { s.await(s.tabs->showNext()); };
  const auto previous = [](Strip& s) { s.await(s.tabs->showPrevious()); };
  // Relies on tab 2 having no edits, so it closes without a question. If it was on show, the tab
  // before it takes its place: closing 2 of 1 and 2 shows 1, and closing 1 shows 0.
  const auto closeTwo = [](Strip& s) { EXPECT_EQ(s.tabs->close(2), TabCloseOutcome::closed()); };
  // Asks for the refusal first and then renames, and both must answer alike. The cases expect a
  // single refusal event for the pair, so asking alone must not post one.
  const auto rename = [](int64_t n, std::string name, std::optional<std::string> refusal) {
    return [n, name, refusal](Strip& s) {
      EXPECT_EQ(s.tabs->renameRefusal(n, name), refusal) << name;
      EXPECT_EQ(s.tabs->rename(n, name), refusal) << name;
    };
  };
  // Serves as setup: its own tab_renamed event and write fall before start() and are not counted.
  const auto named = [](int64_t n, std::string name) {
    return [n, name](Strip& s) { EXPECT_EQ(s.tabs->rename(n, name), std::nullopt); };
  };
  const auto none = [](Strip&) {};
  const std::string shownAfter = "shown 3: 1 3";
  // Columns: tabs made, setup, action, then the tab on show, bar text, events and stored list.
  // Selecting the tab already on show is not idle: a bar changed to "select nope" returns to the
  // tab's own "select age", an event is posted and the list is written. Giving a tab its own
  // label, in any case, stores no name: "TAB-2" on tab 2 leaves a plain 2 in the list.
  const std::vector<Case> cases = {
      {"a closed tab", 3, closeTwo, select(2), 3, "select name", {}, "absent"},
      {"tab 0", 3, closeTwo, select(0), 0, "", {"tab_selected tab=tab0"}, "shown 0: 1 3"},
      {"the shown tab again", 2, [](Strip& s) { s.tabs->setBarText("select nope"); }, select(2), 2, "select age",
       {"tab_selected tab=result"}, "shown 2: 1 2"},
      {"next after the last", 4, closeTwo, next, 0, "", {"tab_selected tab=tab0"}, "shown 0: 1 3 4"},
      {"previous before the last", 4, closeTwo, previous, 3, "select name", {"tab_selected tab=result"},
       "shown 3: 1 3 4"},
      {"next before the first", 2, [](Strip& s) { s.await(s.tabs->select(0)); }, next, 1, "select name",
       {"tab_selected tab=result"}, "shown 1: 1 2"},
      {"previous from tab 0", 2, [](Strip& s) { s.await(s.tabs->select(0)); }, previous, 2, "select age",
       {"tab_selected tab=result"}, "shown 2: 1 2"},
      {"next without tabs", 0, none, next, 0, "", {"tab_selected tab=tab0"}, "absent"},
      {"previous without tabs", 0, none, previous, 0, "", {"tab_selected tab=tab0"}, "absent"},
      {"a name trimmed", 2, none, rename(1, " \u00A0Paris\n ", std::nullopt), 2, "select age", {"tab_renamed"},
       "shown 2: 1=Paris 2"},
      {"a name taken in another case", 2, named(1, "Paris"),
       rename(2, " PARIS ", "A tab is already named PARIS."), 2, "select age",
       {"tab_rename_refused reason=name_taken"}, "absent"},
      {"another tab's label while it has a name", 3, named(3, "Other"),
       rename(2, "tab-3", "A tab is already named tab-3."), 3, "select name",
       {"tab_rename_refused reason=name_taken"}, "absent"},
      {"its own label clears the name", 2, named(2, "Lyon"), rename(2, "TAB-2", std::nullopt), 2, "select age",
       {"tab_renamed"}, "shown 2: 1 2"},
      {"blank clears the name", 2, named(2, "Lyon"), rename(2, " \t\n", std::nullopt), 2, "select age",
       {"tab_renamed"}, "shown 2: 1 2"},
      {"tab-0", 1, none, rename(1, "Tab-0", "A tab is already named Tab-0."), 1, "select name",
       {"tab_rename_refused reason=name_taken"}, "absent"},
      {"the original's file name", 1, none, rename(1, "PEOPLE.csv", "A tab is already named PEOPLE.csv."), 1,
       "select name", {"tab_rename_refused reason=name_taken"}, "absent"},
      // Only texts compare: no number is read out of a name.
      {"a label with leading zeros", 2, none, rename(2, "tab-01", std::nullopt), 2, "select age", {"tab_renamed"},
       "shown 2: 1 2=tab-01"},
      {"the current name", 2, named(2, "Lyon"), rename(2, "Lyon", std::nullopt), 2, "select age", {}, "absent"},
      {"an unknown tab", 2, none, rename(7, "Lyon", std::nullopt), 2, "select age", {}, "absent"},
      {"closing a tab without edits", 2, none, closeTwo, 1, "select name", {"tab_closed had_edits=false"},
       "shown 1: 1"},
      {"closing the shown first tab", 2, [](Strip& s) { s.await(s.tabs->select(1)); },
       [](Strip& s) { EXPECT_EQ(s.tabs->close(1), TabCloseOutcome::closed()); }, 0, "",
       {"tab_closed had_edits=false"}, "shown 0: 2"},
      {"closing a tab not on show", 3, none, closeTwo, 3, "select name", {"tab_closed had_edits=false"},
       shownAfter},
      {"closing tab 0", 1, none, [](Strip& s) { EXPECT_EQ(s.tabs->close(0), TabCloseOutcome::notClosed()); }, 1,
       "select name", {}, "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Strip s(c.tabs);
    c.setup(s);
    // Has to stand between setup and action; earlier it would count the setup, later it would miss
    // the action.
    s.start();
    c.act(s);
    EXPECT_EQ(s.tabs->shown(), c.shown);
    EXPECT_EQ(s.tabs->barText(), c.bar);
    EXPECT_EQ(s.events(), c.events);
    EXPECT_EQ(s.stored(), c.stored);
    // A change the host must draw, and only then.
    EXPECT_EQ(s.changes > 0, !c.events.empty());
  }
}

TEST(TabsStripTest, SelectingDropsTheRunErrorAndARefusalIsPosted) {
  // Tab 2 is already on show, so it is the selection itself that drops the error and not a move to
  // another tab.
  Strip s(2);
  TabsAccess::setRunError(*s.tabs, QueryError("No column 'x'.", {0, 1}));
  s.await(s.tabs->select(2));
  EXPECT_EQ(TabsAccess::runError(*s.tabs), std::nullopt);

  // "tab-2" was never given as a name; it is the label tab 2 carries while unnamed, and that is
  // enough to make it taken.
  ASSERT_EQ(s.tabs->rename(1, "tab-2"), "A tab is already named tab-2.");
  EXPECT_EQ(s.tabs->actionMessage(), (StatusMessage{"A tab is already named tab-2.", StatusKind::refused}));
  EXPECT_EQ(s.tabs->tab(1)->name(), std::nullopt);
  // A tab without a name falls back to its label for the title, so the refused name has left no
  // trace.
  EXPECT_EQ(s.tabs->tab(1)->title(), "tab-1");
}

// close() on an edited tab only opens a question, and answerClose() settles it. The test goes
// through cancel, save as and close in turn, so the same tab has to survive the first two answers.
TEST(TabsStripTest, ClosingATabWithEditsAsksFirst) {
  Strip s(3);
  const auto tab = s.tabs->tab(2);
  // Made before start(), so the counts that follow belong to the closing alone.
  ASSERT_TRUE(tab->model()->commitEdit(0, 0, "99"));
  s.start();

  // Holds the tab's number, the text to show and the count of edited cells; a count of 1 takes the
  // singular wording.
  const TabQuestion one{2, "Close tab-2? Its 1 edited cell is lost.", 1};
  EXPECT_EQ(s.tabs->close(2), TabCloseOutcome::asksClose(one));
  EXPECT_EQ(s.changes, 0);
  EXPECT_EQ(s.tabs->answerClose(TabCloseChoice::cancel), TabCloseOutcome::notClosed());
  EXPECT_EQ(s.tabs->answerClose(TabCloseChoice::close), TabCloseOutcome::notClosed());  // none open
  EXPECT_EQ(s.tabs->tab(2), tab);

  // A second close replaces the question; save as waits for the save.
  EXPECT_EQ(s.tabs->close(2), TabCloseOutcome::asksClose(one));
  // The suggested file name joins the original's name without its extension, an en dash and the
  // tab's title.
  EXPECT_EQ(s.tabs->answerClose(TabCloseChoice::saveAs), TabCloseOutcome::savePanel("people \u2013 tab-2.csv"));
  // The tab is still there; its number is kept so that the close can follow the save.
  EXPECT_EQ(TabsAccess::closeAfterSave(*s.tabs), 2);
  EXPECT_EQ(s.tabs->tab(2), tab);

  // A replace question of the tab goes with it.
  TabsAccess::showTab(*s.tabs, 2);
  s.tabs->setBarText("select name");
  Task<TabRunOutcome> running = s.tabs->run(TabRunTarget::thisTab);
  s.services.rt.settle();
  ASSERT_EQ(running.result().kind(), TabRunOutcome::Case::asksReplace);
  EXPECT_EQ(s.tabs->close(2).kind(), TabCloseOutcome::Case::asksClose);
  EXPECT_EQ(s.tabs->answerClose(TabCloseChoice::close), TabCloseOutcome::closed());
  // The tab is gone and its replace question with it, so this answer finds nothing to act on and
  // runs nothing.
  EXPECT_EQ(s.tabs->answerReplace(TabReplaceChoice::replace), TabRunOutcome::notRun());
  EXPECT_EQ(s.tabs->shown(), 1);
  // The answer given with no question open and the late replace answer post nothing, which is why
  // neither appears between these events.
  EXPECT_EQ(s.events(), (std::vector<std::string>{
                            "tab_close_asked edited_bucket=1-9", "tab_close_chose choice=cancel",
                            "tab_close_asked edited_bucket=1-9", "tab_close_chose choice=save_as",
                            "tab_replace_asked edited_bucket=1-9", "tab_close_asked edited_bucket=1-9", "tab_close_chose choice=close",
                            "tab_closed had_edits=true"}));
  EXPECT_EQ(s.stored(), "shown 1: 1 3");
  // Numbers of closed tabs are not given out again.
  EXPECT_EQ(s.tabs->nextNumber(), 4);
}

TEST(TabsStripTest, SavedEditsCloseAtOnceAndLargeCountsAreGrouped) {
  std::string csv = "n\n";
  for (int i = 0; i < 1234; ++i) csv += "1\n";
  Strip s(2, csv, "select n");
  const auto saved = s.tabs->tab(1);
  ASSERT_TRUE(saved->model()->commitEdit(0, 0, "2"));
  // Marks the overlay as it stands as the saved one, so tab 1 still holds an edit but has nothing
  // left to lose.
  TabsAccess::setSavedOverlay(*saved, saved->model()->overlay());
  const auto edited = s.tabs->tab(2);
  // One cell in each of 1,234 rows gives 1,234 edited cells, enough for the thousands separator
  // and the 1k-10k bucket.
  for (int64_t row = 0; row < 1234; ++row) ASSERT_TRUE(edited->model()->commitEdit(row, 0, "2"));
  s.start();

  EXPECT_EQ(s.tabs->close(2), TabCloseOutcome::asksClose(
                                  TabQuestion{2, "Close tab-2? Its 1,234 edited cells are lost.", 1234}));
  // Closes at once although the question about tab 2 is still open, and reports no edits because
  // the saved ones do not count.
  EXPECT_EQ(s.tabs->close(1), TabCloseOutcome::closed());
  EXPECT_EQ(s.events(), (std::vector<std::string>{"tab_close_asked edited_bucket=1k-10k",
                                                  "tab_closed had_edits=false"}));
}

// The folder of a closed tab may be removed only when no write into it is under way. The test
// closes the tab in the middle of a write and looks at the folder before and after the write is
// known to have ended.
TEST(TabsStripTest, AClosedTabsFolderGoesAfterItsWorkingCopy) {
  Strip s(1);
  const auto tab = s.tabs->tab(1);
  // A tab's files lie under tabs/ in a folder named by its number.
  const fs::path folder = *TabsAccess::folder(*s.tabs) / "tabs" / "1";
  ASSERT_TRUE(fs::exists(folder));
  ASSERT_TRUE(tab->model()->commitEdit(0, 0, "Zed"));
  s.services.rt.settle();
  s.services.scheduler->advance(3.0);  // the working copy starts writing
  ASSERT_TRUE(tab->model()->isWritingWorkingCopy());

  ASSERT_EQ(s.tabs->close(1).kind(), TabCloseOutcome::Case::asksClose);
  ASSERT_EQ(s.tabs->answerClose(TabCloseChoice::close), TabCloseOutcome::closed());
  // Every I/O job ran, but the write's end has not reached the main actor.
  s.services.rt.io.runAll();
  EXPECT_TRUE(fs::exists(folder));
  // Settling delivers the end of the write, and the removal that waited for it can then run.
  s.settle();
  EXPECT_FALSE(tab->model()->isWritingWorkingCopy());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(s.stored(), "shown 0:");
}

}  // namespace
}  // namespace tsr::testing
