// Saving a result tab as a new CSV file: what the file holds, what counts
// as saved afterwards, and what a failure at any step leaves.

#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/drafts/edit.h"
#include "core/tabs/tabs_model.h"
#include "support/fault_injection.h"
#include "support/thrown_error.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

namespace fs = std::filesystem;

// Read in binary mode, so line endings come back byte for byte. A file that can't be opened yields
// an empty string rather than an exception, so a missing file shows up as a failed text
// comparison.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Holds one tabs model over one indexed original, with work that runs only when a test drives it.
// The change callback captures this, so a fixture has to stay where it was built.
struct SaveFixture {
  ManualServices services;
  std::shared_ptr<DocumentModel> original;
  std::shared_ptr<TabsModel> tabs;
  int changes = 0;

  SaveFixture() {
    original = indexedFile(services, kPeopleCSV, "sales.csv");
    tabs = TabsModel::make(original);
    tabs->setOnChange([this] { ++changes; });
  }
  // Runs the query to its end and hands back whichever tab is on show afterwards. The outcome
  // itself is not read here, so a test that needs the outcome, or a save still waiting, starts the
  // run itself.
  std::shared_ptr<ResultTab> run(const std::string& bar, TabRunTarget target = TabRunTarget::newTab) {
    tabs->setBarText(bar);
    Task<TabRunOutcome> running = tabs->run(target);
    services.rt.settle();
    EXPECT_TRUE(running.isReady());
    return tabs->tab(tabs->shown());
  }
  // Runs the main actor and the compute pool, never the io lane, until the
  // task is done: a run lands while a save's write still waits.
  template <typename T>
  bool finishWithoutIO(const Task<T>& task) {
    // Main and compute work can queue more for each other, so the two take turns. The limit of
    // 1000 rounds turns a task that really waits on io into a false result instead of an endless
    // loop.
    for (int round = 0; round < 1000 && !task.isReady(); ++round) {
      services.rt.runMain();
      services.rt.compute.runAll();
    }
    return task.isReady();
  }
  std::vector<std::string> eventNames() const { return testing::eventNames(*services.telemetry); }
  std::optional<RecordingTelemetry::Event> last(const std::string& name) const {
    return lastEvent(*services.telemetry, name);
  }
  // Replaces the first cell of a data row; row 0 is the line below the header. The edit is applied
  // before anything settles, so right after a saveAs call it reaches the document while that save
  // is still pending, and the settling then carries the save on as well.
  void edit(DocumentModel& document, int64_t row, const std::string& text) {
    (void)document.apply(Edit::setCells(row, 0, {{text}}), std::nullopt);
    services.rt.settle();
  }
};

std::string property(const RecordingTelemetry::Event& event, const std::string& key) {
  const auto it = event.properties.find(key);
  return it == event.properties.end() ? std::string("<none>") : it->second.stringValue();
}

TEST(TabsSaveTest, SuggestedNamesJoinTheBaseAndTheTitle) {
  SaveFixture f;
  ASSERT_TRUE(f.run("select *"));
  ASSERT_TRUE(f.run("select name"));
  TabsAccess::setName(*f.tabs->tab(1), "Q1/Q2");
  TabsAccess::setName(*f.tabs->tab(2), "a:b");
  struct Case {
    int64_t tab;
    std::string name;
  };
  // Base and title are joined by an en dash, and a slash or colon in the title becomes a hyphen:
  // sales.csv with Q1/Q2 gives "sales – Q1-Q2.csv". Tab 9 is not open, so its title part is empty,
  // yet a name still comes back.
  const std::array<Case, 4> cases{{
      {0, f.original->suggestedSaveName()},
      {1, "sales \u2013 Q1-Q2.csv"},
      {2, "sales \u2013 a-b.csv"},
      {9, "sales \u2013 .csv"},
  }};
  for (const Case& c : cases) EXPECT_EQ(f.tabs->suggestedSaveName(c.tab), c.name) << c.tab;
  // The first case only compares tab 0 with the original's own answer; this pins the actual text.
  EXPECT_EQ(f.tabs->suggestedSaveName(0), "sales.csv");
}

TEST(TabsSaveTest, SaveOnAResultTabAsksForAFileAndCancelDropsTheCloseAfterSave) {
  SaveFixture f;
  ASSERT_TRUE(f.run("select *"));
  // The run left tab 1 on show, so save() is asked of a result tab here. It writes nothing itself
  // and answers that a target is needed.
  EXPECT_EQ(f.tabs->save(), SaveRequest::needsSaveAs());
  const auto shown = f.last("save_panel_shown");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->properties.at("untitled").boolValue());

  TabsAccess::setCloseAfterSave(*f.tabs, 1);
  // Counted after the panel event, so the equality below proves that cancelling records no event
  // of its own.
  const size_t events = f.services.telemetry->events().size();
  f.tabs->saveCancelled();
  EXPECT_EQ(TabsAccess::closeAfterSave(*f.tabs), std::nullopt);
  EXPECT_EQ(f.services.telemetry->events().size(), events);

  // Tab 0 is the original's own save: nothing to save, no panel.
  TabsAccess::showTab(*f.tabs, 0);
  EXPECT_EQ(f.tabs->save(), f.original->save());
}

TEST(TabsSaveTest, SaveAsWritesTheSnapshotAndClosesTheAskingTab) {
  SaveFixture f;
  const auto tab = f.run("select *");
  ASSERT_TRUE(tab);
  const auto document = tab->model();
  f.edit(*document, 0, "Ann");
  TabsAccess::setCloseAfterSave(*f.tabs, 1);
  const fs::path target = f.services.folder / "out.csv";

  // The snapshot is fixed by this call: Ann was typed before it and belongs in the file, while Ben
  // comes after it and must not.
  Task<void> saving = f.tabs->saveAs(1, target);
  f.edit(*document, 1, "Ben");  // made while the file is written
  f.services.rt.settle();
  ASSERT_TRUE(saving.isReady());
  // Rethrows whatever the save failed with; without it a failed save would only show in the later
  // checks.
  saving.result();

  // Row 0 carries the edit Ann, and row 1 still says Bob although the document already says Ben.
  EXPECT_EQ(fileText(target), "name,age\nAnn,36\nBob,41\nCy,7\n");
  // The later edit keeps the tab unsaved, so it closes as having edits.
  EXPECT_EQ(f.tabs->tab(1), nullptr);
  const auto closed = f.last("tab_closed");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->properties.at("had_edits").boolValue());
  EXPECT_EQ(TabsAccess::closeAfterSave(*f.tabs), std::nullopt);
  const auto names = f.eventNames();
  // The later search for tab_saved_as starts from this position, so it checks the order of the two
  // events and not just that both exist.
  const auto at = std::find(names.begin(), names.end(), "file_saved");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(property(*f.last("file_saved"), "kind"), "save_as");
  EXPECT_EQ(std::find(names.begin(), names.end(), "folder_flush_failed"), names.end());
  EXPECT_NE(std::find(at, names.end(), "tab_saved_as"), names.end());
  ASSERT_TRUE(f.tabs->actionMessage());
  EXPECT_EQ(f.tabs->actionMessage()->text, "Saved out.csv");
}

TEST(TabsSaveTest, AfterASaveTheEditsCountAsSavedAndTheJournalLengthIsRecorded) {
  SaveFixture f;
  const auto tab = f.run("select *");
  ASSERT_TRUE(tab);
  f.edit(*tab->model(), 0, "Ann");
  EXPECT_TRUE(tab->hasEdits());
  // No close-after-save is set here, so the tab stays open and can be asked about its edits
  // afterwards.
  Task<void> saving = f.tabs->saveAs(1, f.services.folder / "out.csv");
  f.services.rt.settle();
  ASSERT_TRUE(saving.isReady());
  saving.result();
  EXPECT_FALSE(tab->hasEdits());
  ASSERT_TRUE(tab->resultFile());
  // The edit stays in the journal after the save. What makes it count as saved is the recorded
  // length matching the journal's current one.
  EXPECT_EQ(tab->resultFile()->savedJournalLength, tab->model()->journalLength());
  // A second tabs model has to reach the same answer, so the saved length must outlive the model
  // that did the saving.
  const auto reopened = reopenedTabs(f.services, *f.tabs, "sales.csv");
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(reopened->tab(1));
  EXPECT_FALSE(reopened->tab(1)->hasEdits());
}

TEST(TabsSaveTest, ARunLandingDuringTheSaveKeepsTheNewResultUnsavedAndOpen) {
  SaveFixture f;
  const auto tab = f.run("select *");
  ASSERT_TRUE(tab);
  f.edit(*tab->model(), 0, "Ann");
  // Kept to tell the result being saved from the one that replaces it in the same tab.
  const auto saved = tab->model();
  TabsAccess::setCloseAfterSave(*f.tabs, 1);
  Task<void> saving = f.tabs->saveAs(1, f.services.folder / "out.csv");
  f.tabs->setBarText("select name");
  Task<TabRunOutcome> running = f.tabs->run(TabRunTarget::thisTab);
  // Settling here would also finish the save. The new result has to land while the write is still
  // waiting, so only main and compute work is run.
  ASSERT_TRUE(f.finishWithoutIO(running));
  // The edited tab asks before its result goes.
  ASSERT_EQ(running.result().kind(), TabRunOutcome::Case::asksReplace);
  (void)f.tabs->answerReplace(TabReplaceChoice::replace);
  ASSERT_NE(tab->model(), saved);
  const auto landed = tab->model();
  // An edit on the new result gives it unsaved work of its own. The settling inside this call also
  // lets the waiting save go on.
  f.edit(*landed, 0, "Zed");
  f.services.rt.settle();
  ASSERT_TRUE(saving.isReady());
  saving.result();

  // The file holds the result that was in the tab when the save began, with both its columns and
  // Ann, and nothing of "select name" or Zed.
  EXPECT_EQ(fileText(f.services.folder / "out.csv"), "name,age\nAnn,36\nBob,41\nCy,7\n");
  EXPECT_EQ(f.tabs->tab(1), tab);
  EXPECT_EQ(tab->model(), landed);
  EXPECT_TRUE(tab->hasEdits());
  // The finished save must not mark the new result as saved: no overlay and no journal length,
  // since both would describe a document that is no longer in the tab. The close request is used
  // up all the same, and the tab stays open.
  EXPECT_FALSE(tab->savedOverlay().has_value());
  ASSERT_TRUE(tab->resultFile());
  EXPECT_EQ(tab->resultFile()->savedJournalLength, std::nullopt);
  EXPECT_EQ(TabsAccess::closeAfterSave(*f.tabs), std::nullopt);
  EXPECT_FALSE(f.last("tab_closed"));
  EXPECT_TRUE(f.last("tab_saved_as"));
}

TEST(TabsSaveTest, AfterTheDraftWasDeletedElsewhereANewTabOneStaysOpen) {
  SaveFixture f;
  ASSERT_TRUE(f.run("select *"));
  TabsAccess::setCloseAfterSave(*f.tabs, 1);
  // Started for the first tab 1. By the time it finishes, that number belongs to another tab.
  Task<void> saving = f.tabs->saveAs(1, f.services.folder / "out.csv");
  f.tabs->draftDeletedElsewhere();
  f.tabs->setBarText("select name");
  Task<TabRunOutcome> running = f.tabs->run(TabRunTarget::newTab);
  ASSERT_TRUE(f.finishWithoutIO(running));
  // The new run takes number 1 again, so a save that looked its tab up by number alone would mark
  // or close this one.
  const auto fresh = f.tabs->tab(1);
  ASSERT_TRUE(fresh);
  f.services.rt.settle();
  ASSERT_TRUE(saving.isReady());
  saving.result();
  EXPECT_EQ(f.tabs->tab(1), fresh);
  EXPECT_FALSE(fresh->savedOverlay().has_value());
  EXPECT_FALSE(f.last("tab_closed"));
}

TEST(TabsSaveTest, TabZeroAndClosedTabsWriteNothing) {
  SaveFixture f;
  ASSERT_TRUE(f.run("select *"));
  const size_t events = f.services.telemetry->events().size();
  // Number 0 is the original, which has its own save, and 7 is not open. Both calls finish without
  // an error, a file or an event.
  for (int64_t number : {0, 7}) {
    Task<void> saving = f.tabs->saveAs(number, f.services.folder / "none.csv");
    f.services.rt.settle();
    ASSERT_TRUE(saving.isReady());
    saving.result();
  }
  EXPECT_FALSE(fs::exists(f.services.folder / "none.csv"));
  EXPECT_EQ(f.services.telemetry->events().size(), events);
}

// A file saved into the tabs' folder would stand under a draft's journal.
TEST(TabsSaveTest, ATargetInTheTabsFolderIsRefusedUntouched) {
  SaveFixture f;
  const auto tab = f.run("select name");
  ASSERT_TRUE(tab);
  ASSERT_TRUE(tab->draftFolder());
  // Gives the tab an unsaved edit, so the check after the loop can tell that a refused save did
  // not count it as saved.
  f.edit(*tab->model(), 0, "Ann");
  const fs::path base = *tab->draftFolder() / "base.csv";
  const std::string before = fileText(base);
  const fs::path tabsFolder = *TabsAccess::folder(*f.tabs);
  TabsAccess::setCloseAfterSave(*f.tabs, 1);
  // Three ways into the folder: over the draft's own base file, as a new file, and through
  // "tabs/..", which leads back to the folder itself. The last would slip past a check that only
  // compared the parent path as written.
  for (const fs::path& target : {base, tabsFolder / "mine.csv", tabsFolder / "tabs" / ".." / "x.csv"}) {
    Task<void> saving = f.tabs->saveAs(1, target);
    f.services.rt.settle();
    ASSERT_TRUE(saving.isReady());
    const AppError error = appErrorOf([&] { saving.result(); });
    EXPECT_EQ(error.code(), "io") << target;
    EXPECT_EQ(error.cause(), "posix_EINVAL") << target;
    EXPECT_EQ(property(*f.last("file_save_failed"), "cause"), "posix_EINVAL");
    EXPECT_EQ(property(*f.last("file_save_failed"), "kind"), "save_as");
  }
  EXPECT_EQ(fileText(base), before);
  EXPECT_FALSE(fs::exists(tabsFolder / "mine.csv"));
  EXPECT_TRUE(tab->hasEdits());
  // A refusal keeps the close request, unlike saveCancelled(), which drops it.
  EXPECT_EQ(TabsAccess::closeAfterSave(*f.tabs), 1);
  EXPECT_FALSE(f.last("file_saved"));
}

// Each system call of the save failed in turn: either the save throws and
// the tab, the close-after-save and the target's absence stay, or (the
// folder flush, or a later result.json write) it succeeds with the whole
// file written.
TEST(TabsSaveTest, AFaultAtEachSystemCallFailsTheSaveWholeOrNotAtAll) {
  const std::string expected = "name,age\nAnn,36\nBob,41\nCy,7\n";
  size_t calls = 0;
  {
    SaveFixture f;
    const auto tab = f.run("select *");
    f.edit(*tab->model(), 0, "Ann");
    // Set up after the run and the edit, so that only the system calls of the save are counted. No
    // fault is set, and the count becomes the range of the loop below.
    FaultInjector counting;
    Task<void> saving = f.tabs->saveAs(1, f.services.folder / "out.csv");
    f.services.rt.settle();
    saving.result();
    calls = counting.calls().size();
  }
  // Without enough calls the loop would run few or no rounds and prove nothing.
  ASSERT_GT(calls, 4u);
  int failed = 0;
  int flushRows = 0;
  // Every round starts from a fresh fixture, since a save that got part of the way leaves files,
  // events and tab state behind. With k = 0 the very first call of the save fails.
  for (size_t k = 0; k < calls; ++k) {
    SaveFixture f;
    const auto tab = f.run("select *");
    f.edit(*tab->model(), 0, "Ann");
    TabsAccess::setCloseAfterSave(*f.tabs, 1);
    const fs::path target = f.services.folder / "out.csv";
    bool threw = false;
    {
      // Lives only in this block, so the checks after it read the target without faults.
      FaultInjector faults;
      faults.failAt(k, EIO);
      Task<void> saving = f.tabs->saveAs(1, target);
      f.services.rt.settle();
      ASSERT_TRUE(saving.isReady()) << k;
      try {
        saving.result();
      } catch (const AppError& error) {
        // Records which of the two permitted endings this round had. Only an AppError is caught;
        // any other exception fails the test.
        threw = true;
        EXPECT_EQ(error.code(), "io") << k;
      }
    }
    if (threw) {
      ++failed;
      const auto event = f.last("file_save_failed");
      ASSERT_TRUE(event) << k;
      EXPECT_EQ(property(*event, "kind"), "save_as");
      EXPECT_EQ(property(*event, "code"), "io");
      // The whole state before the save must still stand: the close request, the unsaved edits and
      // the same tab object.
      EXPECT_EQ(TabsAccess::closeAfterSave(*f.tabs), 1) << k;
      EXPECT_TRUE(tab->hasEdits()) << k;
      EXPECT_EQ(f.tabs->tab(1), tab) << k;
      // Absent, or whole when only the sync after the rename failed.
      if (fs::exists(target)) {
        EXPECT_EQ(fileText(target), expected) << k;
      }
      EXPECT_FALSE(f.last("file_saved")) << k;
    } else {
      EXPECT_EQ(fileText(target), expected) << k;
      EXPECT_EQ(f.tabs->tab(1), nullptr) << k;
      // A failed folder flush is reported but does not undo the save. Its event falls between
      // file_saved and tab_saved_as, and the user still reads the normal message. Other late
      // faults reach this branch without the event.
      if (const auto flush = f.last("folder_flush_failed")) {
        ++flushRows;
        EXPECT_EQ(property(*flush, "kind"), "save_as");
        EXPECT_EQ(property(*flush, "code"), "io");
        const auto names = f.eventNames();
        const auto saved = std::find(names.begin(), names.end(), "file_saved");
        const auto flushed = std::find(names.begin(), names.end(), "folder_flush_failed");
        EXPECT_LT(saved, flushed);
        EXPECT_NE(std::find(flushed, names.end(), "tab_saved_as"), names.end());
        ASSERT_TRUE(f.tabs->actionMessage());
        EXPECT_EQ(f.tabs->actionMessage()->text, "Saved out.csv");
      }
    }
  }
  // Both endings must have come up at least once; otherwise the loop could pass without ever
  // checking one of its branches.
  EXPECT_GT(failed, 0);
  EXPECT_GT(flushRows, 0);
}

}  // namespace
}  // namespace tsr::testing
