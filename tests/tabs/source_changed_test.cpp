/*
 * Checks when a result tab counts its source as changed, and how that shows as a line with an
 * offer to run again. The fixture builds a chain in which tab 1 reads the original and tab 2 reads
 * tab 1, so a change can be made at either link. Asking sourceChanged is a plain question, while
 * refreshSource updates the line, calls onChange and reports the event. Work started by a run or a
 * change is finished by settling the runtime before results are read.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "core/document/document_model.h"
#include "core/tabs/tabs_model.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

// The original, tab 1 read from it and tab 2 read from tab 1.
struct SourceFixture {
  ManualServices services;
  std::shared_ptr<DocumentModel> original = indexedFile(services);
  std::shared_ptr<TabsModel> tabs = TabsModel::make(original);
  int changes = 0;

  SourceFixture() {
    // The callback holds this fixture by address, so the fixture has to stay in place for as long
    // as the tabs can call it.
    tabs->setOnChange([this] { ++changes; });
    EXPECT_EQ(run("select name, age"), TabRunOutcome::ran(1));
    // This run leaves tab 2 on show. The tests of the line below rely on that and do not show it
    // themselves.
    EXPECT_EQ(run("select name from tab-1"), TabRunOutcome::ran(2));
  }
  TabRunOutcome run(const std::string& bar) {
    tabs->setBarText(bar);
    Task<TabRunOutcome> running = tabs->run(TabRunTarget::newTab);
    services.rt.settle();
    // A fatal ASSERT cannot stand in a function that returns a value, so a task that is not ready
    // is reported here without ending the test.
    EXPECT_TRUE(running.isReady());
    return running.result();
  }
  int shownEvents() const {
    int count = 0;
    for (const auto& event : services.telemetry->events()) count += event.name == "tab_source_changed_shown";
    return count;
  }
  ResultTab& tab(int64_t number) { return *tabs->tab(number); }
};

// A change counts for the tab that reads the changed source directly and is not passed along the
// chain: editing the original marks tab 1 but not tab 2, and editing tab 1 marks tab 2 alone.
TEST(SourceChangedTest, WhatCountsAsAChangeOfTheSource) {
  struct Row {
    const char* what;
    std::function<void(SourceFixture&)> change;
    bool tab1Changed;
    bool tab2Changed;
  };
  const std::array<Row, 8> rows = {{
      {"nothing", [](SourceFixture&) {}, false, false},
      {"one edit of the original",
       [](SourceFixture& f) { ASSERT_TRUE(f.original->commitEdit(0, 0, "Zed")); }, true, false},
      {"the original rewritten on disk",
       [](SourceFixture& f) { f.services.folder.write("people.csv", "name,age\nAda,36\n"); }, true, false},
      {"the original read again since",
       [](SourceFixture& f) { TabsAccess::setOriginalGeneration(f.tab(1), f.original->generation() - 1); },
       true, false},
      {"one edit of the source tab",
       [](SourceFixture& f) { ASSERT_TRUE(f.tab(1).model()->commitEdit(0, 0, "Zed")); }, false, true},
      {"a new result in the source tab",
       [](SourceFixture& f) { TabsAccess::setGeneration(f.tab(1), 1); }, false, true},
      {"restored, the source landed later",
       [](SourceFixture& f) {
         // Puts tab 1's result one second after tab 2's, so tab 2 must have been read from an
         // earlier result of tab 1.
         TabsAccess::setRanAt(f.tab(1), Date{f.tab(2).ranAt().secondsSinceReferenceDate + 1});
       },
       false, true},
      {"the source tab closed", [](SourceFixture& f) { TabsAccess::dropTab(*f.tabs, 1); }, false, true},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SourceFixture f;
    // A failed ASSERT inside a row's function leaves that function alone, and the checks below
    // still run.
    row.change(f);
    f.services.rt.settle();
    EXPECT_EQ(f.tabs->sourceChanged(1), row.tab1Changed);
    EXPECT_EQ(f.tabs->sourceChanged(2), row.tab2Changed);
    // A number that no tab has answers false rather than failing.
    EXPECT_FALSE(f.tabs->sourceChanged(7));
    EXPECT_EQ(f.shownEvents(), 0);  // asking reports nothing
  }
}

// A restored tab counts the original's reads from the restore on.
TEST(SourceChangedTest, ARestoredTabCountsTheOriginalsLaterReads) {
  SourceFixture f;
  const auto reopened = reopenedTabs(f.services, *f.tabs);
  ASSERT_NE(reopened, nullptr);
  ASSERT_NE(reopened->tab(1), nullptr);
  EXPECT_FALSE(reopened->sourceChanged(1));
  // One less than the original's present generation stands for a read that came after the restore.
  TabsAccess::setOriginalGeneration(*reopened->tab(1), reopened->original()->generation() - 1);
  EXPECT_TRUE(reopened->sourceChanged(1));
  // Tab 2 reads from tab 1, so it has no read of the original to remember.
  EXPECT_EQ(reopened->tab(2)->originalGeneration(), std::nullopt);
}

TEST(SourceChangedTest, WithoutAStampOnlyTheJournalLengthCounts) {
  ManualServices services;
  auto original = indexedFile(services);
  // Has to come before the run, since the tab is then left without a stamp of the original.
  DocumentAccess::documentDraft(*original).setBaseFingerprint(std::nullopt);
  auto tabs = TabsModel::make(original);
  tabs->setBarText("select name");
  Task<TabRunOutcome> running = tabs->run(TabRunTarget::newTab);
  services.rt.settle();
  ASSERT_EQ(running.result(), TabRunOutcome::ran(1));
  EXPECT_EQ(tabs->tab(1)->originalStamp(), std::nullopt);
  // The same rewrite marks tab 1 in the table above. Here there is no stamp to compare it with, so
  // it goes unseen, while the edit below still counts.
  services.folder.write("people.csv", "name,age\nAda,36\n");
  EXPECT_FALSE(tabs->sourceChanged(1));
  ASSERT_TRUE(original->commitEdit(0, 0, "Zed"));
  EXPECT_TRUE(tabs->sourceChanged(1));
}

TEST(SourceChangedTest, TheLineShowsForTheTabOnShowAndEachStateIsReportedOnce) {
  SourceFixture f;
  EXPECT_FALSE(f.tabs->runAgainShown());
  ASSERT_TRUE(f.tab(1).model()->commitEdit(0, 0, "Zed"));
  // Cleared after the edit, so that just the calls made by refreshSource are counted.
  f.changes = 0;
  f.tabs->refreshSource();
  EXPECT_TRUE(f.tabs->runAgainShown());
  EXPECT_EQ(f.tabs->sourceChangedLine(), "The source changed after this result");
  EXPECT_EQ(f.changes, 1);
  // The state is the one already shown, so repeating the refresh neither calls onChange nor
  // reports the event again.
  f.tabs->refreshSource();
  f.tabs->refreshSource();
  EXPECT_EQ(f.changes, 1);
  EXPECT_EQ(f.shownEvents(), 1);

  // A later state is reported again, and so is the tab shown anew.
  ASSERT_TRUE(f.tab(1).model()->commitEdit(1, 0, "Yan"));
  f.tabs->refreshSource();
  EXPECT_EQ(f.shownEvents(), 2);
  TabsAccess::showTab(*f.tabs, 1);
  EXPECT_FALSE(f.tabs->runAgainShown());
  EXPECT_EQ(f.tabs->sourceChangedLine(), std::nullopt);
  // The line comes back with the tab, but its state was reported before, so the event count stays
  // at two.
  TabsAccess::showTab(*f.tabs, 2);
  EXPECT_TRUE(f.tabs->runAgainShown());
  EXPECT_EQ(f.shownEvents(), 2);

  // Tab 0 never shows the line and never calls onChange.
  TabsAccess::showTab(*f.tabs, 0);
  f.changes = 0;
  f.tabs->refreshSource();
  EXPECT_FALSE(f.tabs->runAgainShown());
  EXPECT_EQ(f.changes, 0);
}

TEST(SourceChangedTest, RunningAgainLandsInTheSameTabAndTheLineGoes) {
  SourceFixture f;
  TabsAccess::setName(f.tab(2), "Names");
  ASSERT_TRUE(f.tab(1).model()->commitEdit(0, 0, "Zed"));
  f.tabs->refreshSource();
  ASSERT_TRUE(f.tabs->runAgainShown());
  // Other text in the bar shows that the tab's own query is run again, and that the bar is then
  // set to that query.
  f.tabs->setBarText("something else");
  Task<TabRunOutcome> again = f.tabs->runAgain();
  f.services.rt.settle();
  ASSERT_EQ(again.result(), TabRunOutcome::ran(2));
  EXPECT_EQ(f.tab(2).name(), "Names");
  // The new result replaces the old one in place: the generation goes from 0 to 1, while the name
  // and the number of tabs stay.
  EXPECT_EQ(f.tab(2).generation(), 1);
  EXPECT_EQ(f.tab(2).query(), "select name from tab-1");
  EXPECT_EQ(f.tabs->barText(), "select name from tab-1");
  EXPECT_FALSE(f.tabs->runAgainShown());
  EXPECT_EQ(f.tabs->tabs().size(), 2u);
  int runAgains = 0;
  for (const auto& event : f.services.telemetry->events()) runAgains += event.name == "tab_run_again";
  EXPECT_EQ(runAgains, 1);
}

}  // namespace
}  // namespace tsr::testing
