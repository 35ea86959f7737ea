/*
 * Runs the loading, writing and closing of the tabs model against real files in a temporary
 * folder. A test writes a draft folder by hand, with the tab list, the history and one subfolder
 * per tab, then makes a model and steps the main, compute and io queues to see what is restored.
 * Other tests go the opposite way and read back what the model wrote, or stop it midway by closing
 * it. The scratch folder used when there is no draft folder is followed from its making to its
 * removal, and injected system call failures check that a write leaves a whole file. TMPDIR and
 * the log are shared by the process, so the fixture sets them for each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/drafts/draft_lookup.h"
#include "core/drafts/journal.h"
#include "core/foundation/log.h"
#include "core/platform/bookmark.h"
#include "core/platform/uuid.h"
#include "core/tabs/tabs_model.h"
#include "support/fault_injection.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

namespace fs = std::filesystem;

// Scratch folders go to $TMPDIR: the test's own folder while it runs.
class TemporaryDirectoryScope {
 public:
  explicit TemporaryDirectoryScope(const fs::path& folder) {
    // Copied into a string at once, because the setenv that follows may make the pointer from
    // getenv invalid.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryDirectoryScope() {
    // A variable that was not set is removed again instead of being left empty, which other code
    // could tell apart.
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was not set before.
  std::optional<std::string> old_;
};

std::vector<fs::path> scratchFolders(const fs::path& in) {
  std::vector<fs::path> found;
  for (const auto& name : namesIn(in)) {
    // Matches only at position 0, so the name has to start with the prefix.
    if (name.rfind("tsr-tabs-", 0) == 0) found.push_back(in / name);
  }
  return found;
}

// Looks through the lines logged since the last Log::clear(), so a test that repeats a step must
// clear the log in between.
bool loggedWith(const std::string& part) {
  const auto lines = logMessages();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// A result tab's draft as a landed result leaves it: base.csv, base.json and
// result.json in tabs/{number}/{id}/, and optionally journal lines.
Draft writeTabDraft(const fs::path& tabsFolder, int64_t number, const std::string& csv,
                    const ResultFile& result, const std::vector<Operation>& edits = {},
                    Date created = Date{1000}) {
  // The result is a complete draft on disk. Each call makes a new id, so two calls with one number
  // leave two drafts side by side in the same tab folder.
  DraftInfo info;
  info.id = DraftID::make();
  const fs::path folder = tabsFolder / "tabs" / std::to_string(number) / info.id.raw();
  writeFile(folder / "base.csv", csv);
  info.originalPath = (folder / "base.csv").string();
  // The fingerprint is taken from the file, so base.csv must be written before this line.
  info.fingerprint = Fingerprint::of((folder / "base.csv").string());
  info.created = created;
  info.untitled = true;
  info.titleLines = true;
  writeFile(folder / "base.json", info.encode());
  writeFile(folder / "result.json", dumpJson(result.toJson()));
  Draft draft{info, folder};
  // Without edits no Journal is opened, which is how a test gets a tab with no journal.
  for (const Operation& edit : edits) Journal(draft).append(edit);
  return draft;
}

TabsFile::Entry entry(int64_t number, std::string query, std::optional<std::string> name = {}) {
  TabsFile::Entry made;
  made.number = number;
  made.name = std::move(name);
  made.query = std::move(query);
  // Half a second is included so that a time cut to whole seconds on the way would show.
  made.ranAt = Date{5000.5};
  return made;
}

class TabsLoadTest : public ::testing::Test {
 protected:
  // Keeps lines of an earlier test from satisfying loggedWith().
  void SetUp() override { Log::clear(); }

  // people.csv with a draft of one edit, as the drafts folder holds it.
  Draft originalDraft() {
    const fs::path path = services_.folder.write("people.csv", kPeopleCSV);
    // The fingerprint and the bookmark are made from the file just written, so the draft belongs
    // to the very file that the test opens afterwards.
    Draft draft = services_.store().create(path, Fingerprint::of(path.string()),
                                           bookmarkData(path), [](const AppError&) {});
    Journal(draft).append(Operation::setCell(0, 0, "Ada Lovelace"));
    return draft;
  }

  // Runs the queues until nothing is left, then requires that the task has ended. An ASSERT here
  // leaves only the helper, and the test goes on with its own checks.
  void settle(const Task<void>& task) {
    services_.rt.settle();
    ASSERT_TRUE(task.isReady());
  }

  ManualServices services_;
  // Must stay below the services, whose folder it reads when built. Members are destroyed in
  // reverse order, so TMPDIR is put back before that folder goes.
  TemporaryDirectoryScope tmp_{services_.folder.path()};
};

TEST_F(TabsLoadTest, StoredTabsComeBackWithTheirSavedOverlayAndTheShownTab) {
  const Draft draft = originalDraft();
  ResultFile result;
  // Only the first column has a kept type, so the loaded document must report a type for column 0
  // and none for column 1.
  result.types = {std::string("number"), std::nullopt};
  result.originalSize = 30;
  result.originalModified = Date{77};
  // One of the two journal edits counts as saved. The saved overlay therefore holds \"saved\" at
  // row 0 but not \"later\" at row 1, while the live overlay holds both, and the tab counts as
  // edited.
  result.savedJournalLength = 1;
  writeTabDraft(draft.folder, 2, "age,name\n36,Ada\n41,Bob\n", result,
                {Operation::setCell(0, 1, "saved"), Operation::setCell(1, 1, "later")});
  writeTabDraft(draft.folder, 5, "name\nCy\n", ResultFile{});
  TabsFile file;
  // Deliberately lower than tab 5, so the load has to raise it: the highest restored number is 5,
  // and the next one becomes 6.
  file.nextNumber = 3;
  file.shown = 2;
  file.tabs = {entry(2, "select age, name", "People"), entry(5, "select name")};
  file.tabs[1].words = "name";
  file.tabs[1].source = 2;
  file.tabs[1].sourceJournalLength = 1;
  writeFile(draft.folder / "tabs.json", file.encode());
  writeFile(draft.folder / "history.json", HistoryFile{1, {"select age, name", "name"}}.encode());

  auto tabs = TabsModel::make(services_.file());
  int changes = 0;
  tabs->setOnChange([&] { ++changes; });
  Task<void> load = tabs->load();
  settle(load);

  ASSERT_EQ(tabs->tabs().size(), 2u);
  const auto& two = tabs->tabs()[0];
  const auto& five = tabs->tabs()[1];
  EXPECT_EQ(two->number(), 2);
  EXPECT_EQ(two->name(), "People");
  EXPECT_EQ(two->query(), "select age, name");
  EXPECT_EQ(two->ranAt(), Date{5000.5});
  EXPECT_EQ(two->model()->phase(), DocumentPhase::indexed());
  EXPECT_EQ(two->model()->untitledName(), "tab-2");
  EXPECT_EQ(two->model()->book().keptTypes(), (std::map<int64_t, ColumnType>{{0, ColumnType::number}}));
  EXPECT_EQ(two->originalStamp(), (FileStamp{30, Date{77}}));
  EXPECT_EQ(two->resultFile(), result);
  EXPECT_TRUE(two->baseWritten());
  ASSERT_TRUE(two->savedOverlay());
  EXPECT_EQ(two->savedOverlay()->value(0, 1), "saved");
  EXPECT_NE(two->savedOverlay()->value(1, 1), "later");
  EXPECT_EQ(two->model()->overlay().value(1, 1), "later");
  EXPECT_TRUE(two->hasEdits());
  EXPECT_EQ(five->words(), "name");
  EXPECT_EQ(five->source(), 2);
  EXPECT_EQ(five->sourceJournalLength(), 1);
  EXPECT_FALSE(five->originalStamp());
  EXPECT_FALSE(five->savedOverlay());  // a journal-less tab saved nothing
  EXPECT_EQ(five->model()->phase(), DocumentPhase::indexed());

  EXPECT_EQ(tabs->shown(), 2);
  EXPECT_EQ(tabs->barText(), "select age, name");
  EXPECT_EQ(TabsAccess::nextNumber(*tabs), 6);  // raised past tab 5
  EXPECT_EQ(TabsAccess::history(*tabs), (std::vector<std::string>{"select age, name", "name"}));
  EXPECT_EQ(TabsAccess::folder(*tabs), draft.folder);
  // The whole load reports one change, not one for each tab.
  EXPECT_EQ(changes, 1);
  // A load writes neither file.
  EXPECT_FALSE(tabs->isWriting());
  // Compared with the text as first written, which still holds the next number 3: the raised
  // number lives in the model only.
  EXPECT_EQ(readFile(draft.folder / "tabs.json"), file.encode());
}

TEST_F(TabsLoadTest, TheTabsLoadSideBySide) {
  const Draft draft = originalDraft();
  TabsFile file;
  for (int64_t number = 1; number <= 3; ++number) {
    writeTabDraft(draft.folder, number, "a\n" + std::to_string(number) + "\n", ResultFile{});
    file.tabs.push_back(entry(number, "select a"));
  }
  writeFile(draft.folder / "tabs.json", file.encode());
  auto tabs = TabsModel::make(services_.file());
  Task<void> load = tabs->load();
  // Until the tabs exist, everything runs; then only main-actor jobs: every
  // tab's load is under way before any one of them is indexed.
  while (tabs->tabs().empty()) {
    // At most one io job runs per round, so the loop ends close to the moment the tabs appear. If
    // no queue has work left while there are still no tabs, the ASSERT ends the test instead of
    // looping for ever.
    ASSERT_GT(services_.rt.main.drain() + services_.rt.compute.runAll() + services_.rt.io.runOne(),
              0u);
  }
  // With only the main queue running, each tab may start its load but cannot finish indexing. Had
  // the tabs been loaded one after another, the later ones would still be in the loading phase.
  services_.rt.runMain();
  for (const auto& tab : tabs->tabs()) {
    EXPECT_NE(tab->model()->phase(), DocumentPhase::loading());
    EXPECT_NE(tab->model()->phase(), DocumentPhase::indexed());
  }
  settle(load);
  for (const auto& tab : tabs->tabs()) EXPECT_EQ(tab->model()->phase(), DocumentPhase::indexed());
}

// Where the close comes: 0 before the original's load ends, 1 while the
// stored files are read, 2 while the tabs' documents load.
class TabsLoadCloseTest : public TabsLoadTest, public ::testing::WithParamInterface<int> {};

// The close is placed by stepping the queues up to a state that can be seen from outside. After it
// the load task must still end, without reporting a change, showing a tab or touching the stored
// list.
TEST_P(TabsLoadCloseTest, ACloseAfterAnyAwaitStopsTheLoad) {
  const Draft draft = originalDraft();
  writeTabDraft(draft.folder, 1, "a\n1\n", ResultFile{});
  TabsFile file;
  file.shown = 1;
  file.tabs = {entry(1, "select a")};
  writeFile(draft.folder / "tabs.json", file.encode());
  writeFile(draft.folder / "history.json", HistoryFile{1, {"select a"}}.encode());
  auto tabs = TabsModel::make(services_.file());
  int changes = 0;
  tabs->setOnChange([&] { ++changes; });
  Task<void> load = tabs->load();
  const auto step = [&] {
    return services_.rt.main.drain() + services_.rt.compute.runAll() + services_.rt.io.runOne();
  };
  // The folder becomes known before the stored files have been taken over, so a close at this
  // point still finds no tabs and no history.
  if (GetParam() >= 1) {
    while (!TabsAccess::folder(*tabs)) ASSERT_GT(step(), 0u);
  }
  // A case of 2 passes through both loops: first up to the folder, then up to the tabs, whose
  // documents have not finished loading.
  if (GetParam() >= 2) {
    while (tabs->tabs().empty()) ASSERT_GT(step(), 0u);
  }
  tabs->close();
  settle(load);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(tabs->shown(), 0);
  // Tabs and history appear together after the stored files are read, so a close before that
  // leaves both empty and a later one leaves both in place. The saved overlays would come only
  // after the documents are loaded.
  EXPECT_EQ(tabs->tabs().size(), GetParam() >= 2 ? 1u : 0u);
  EXPECT_EQ(TabsAccess::history(*tabs).empty(), GetParam() < 2);
  for (const auto& tab : tabs->tabs()) EXPECT_FALSE(tab->savedOverlay());
  EXPECT_EQ(readFile(draft.folder / "tabs.json"), file.encode());
}

INSTANTIATE_TEST_SUITE_P(EachAwait, TabsLoadCloseTest, ::testing::Values(0, 1, 2));

TEST_F(TabsLoadTest, ADroppedTabIsLoggedAndRaisesNoNumber) {
  const Draft draft = originalDraft();
  TabsFile file;
  // The stored next number is 2 and the only entry is 9. Since that entry is dropped it must not
  // push the number to 10, and the shown tab falls back to 0, as 9 does not exist.
  file.nextNumber = 2;
  file.shown = 9;
  file.tabs = {entry(9, "select a")};  // no folder tabs/9
  writeFile(draft.folder / "tabs.json", file.encode());
  auto tabs = TabsModel::make(services_.file());
  Task<void> load = tabs->load();
  settle(load);
  EXPECT_TRUE(tabs->tabs().empty());
  EXPECT_EQ(TabsAccess::nextNumber(*tabs), 2);
  EXPECT_EQ(tabs->shown(), 0);
  EXPECT_TRUE(loggedWith("TabsModel: a result tab's draft is missing; the tab is dropped"));
}

TEST_F(TabsLoadTest, ASecondLoadAndALoadAfterARunRestoreNothing) {
  const Draft draft = originalDraft();
  writeTabDraft(draft.folder, 1, "a\n1\n", ResultFile{});
  TabsFile file;
  file.tabs = {entry(1, "select a")};
  writeFile(draft.folder / "tabs.json", file.encode());

  auto tabs = TabsModel::make(services_.file());
  Task<void> first = tabs->load();
  // Started while the first load is still under way; the third one below starts after it has
  // ended. Both must leave the single tab alone.
  Task<void> second = tabs->load();
  settle(first);
  settle(second);
  EXPECT_EQ(tabs->tabs().size(), 1u);
  Task<void> third = tabs->load();
  settle(third);
  EXPECT_EQ(tabs->tabs().size(), 1u);

  // A run that landed before the load: its tab 1 stays the only one.
  auto ran = TabsModel::make(services_.file());
  // Takes the same number as the stored tab, so a load that restored anyway would show up as a
  // second tab or as another object in its place.
  auto landed = TabsAccess::addTab(*ran, 1, services_.newSheet("result"));
  Task<void> load = ran->load();
  settle(load);
  ASSERT_EQ(ran->tabs().size(), 1u);
  EXPECT_EQ(ran->tabs()[0], landed);
}

TEST_F(TabsLoadTest, AnOriginalWithoutDraftLeavesTheFolderAsItIs) {
  // The file is there but has no draft, so the load has no folder to adopt and must not make one.
  services_.folder.write("people.csv", kPeopleCSV);
  auto tabs = TabsModel::make(services_.file());
  Task<void> load = tabs->load();
  settle(load);
  EXPECT_FALSE(TabsAccess::folder(*tabs));
  EXPECT_TRUE(tabs->tabs().empty());
}

// A run while the original still loads: no folder yet, so a scratch folder
// is made; the load then adopts the draft folder. Closing must remove the
// scratch folder and leave the draft whole.
TEST_F(TabsLoadTest, ARunDuringTheLoadThenACloseKeepsTheDraftFolderWhole) {
  // The two rounds differ in what first asks for a folder: a recorded query, or a direct request
  // as for a landed result.
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "the run recorded its query" : "a result landed only");
    ManualServices services;
    // Replaces the fixture's setting for this round, as the round has its own services and folder.
    // Declared after the services, it puts the outer value back before their folder goes.
    TemporaryDirectoryScope tmp(services.folder.path());
    const fs::path path = services.folder.write("people.csv", kPeopleCSV);
    Draft draft = services.store().create(path, Fingerprint::of(path.string()),
                                          bookmarkData(path), [](const AppError&) {});
    Journal(draft).append(Operation::setCell(0, 0, "Ada Lovelace"));
    const std::vector<std::string> before = namesIn(draft.folder);

    auto tabs = TabsModel::make(services.file());
    Task<void> load = tabs->load();
    // Only the main queue runs, so the load has begun but nothing has been read from disk, and the
    // draft folder is not known yet.
    services.rt.runMain();
    if (recorded) {
      tabs->recordHistory("select name");
    } else {
      ASSERT_TRUE(tabs->tabsFolder());
    }
    ASSERT_EQ(scratchFolders(services.folder.path()).size(), 1u);
    services.rt.settle();
    ASSERT_TRUE(load.isReady());
    // The draft folder is adopted only in the round without a recorded query. After a recorded one
    // the model's folder is a different one.
    EXPECT_EQ(TabsAccess::folder(*tabs) == draft.folder, !recorded);

    tabs->close();
    services.rt.settle();
    EXPECT_TRUE(scratchFolders(services.folder.path()).empty());
    ASSERT_TRUE(fs::exists(draft.folder));
    EXPECT_EQ(namesIn(draft.folder), before);
    // The journal must still hold its one edit; matching file names alone would not show that.
    EXPECT_EQ(Journal::readJournal(draft.journalURL()).edits.size(), 1u);
  }
}

TEST_F(TabsLoadTest, TheScratchFolderIsOneFreshPrivateFolderRemovedLast) {
  // A new sheet has no file behind it and so no draft folder, which leads the model to a scratch
  // folder.
  auto tabs = TabsModel::make(services_.newSheet());
  const std::optional<fs::path> folder = tabs->tabsFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path(), services_.folder.path());
  const std::string name = folder->filename().string();
  EXPECT_EQ(name.rfind("tsr-tabs-", 0), 0u);
  // The prefix is 9 characters long, so the rest of the name has to be the UUID.
  EXPECT_TRUE(isUpperCaseUUIDString(name.substr(9)));
  // Exactly read, write and enter for the owner, and nothing for group or others.
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // Asking again gives the same folder, not a second one.
  EXPECT_EQ(tabs->tabsFolder(), folder);

  // Neither file goes into a scratch folder.
  tabs->recordHistory("select a");
  TabsAccess::addTab(*tabs, 1, services_.newSheet("result"));
  tabs->saveTabs();
  EXPECT_FALSE(tabs->isWriting());

  // Jobs run in queue order; the close cancels none and queues the removal last.
  std::vector<int> ran;
  TabsAccess::enqueueWrite(*tabs, [&ran, folder] {
    // The sign tells whether the folder was still there when the job ran, so the expected 1, 2
    // proves both the order and that the removal came after both jobs.
    ran.push_back(fs::exists(*folder) ? 1 : -1);
  });
  TabsAccess::enqueueWrite(*tabs, [&ran, folder] {
    ran.push_back(fs::exists(*folder) ? 2 : -2);
  });
  tabs->close();
  EXPECT_TRUE(tabs->isWriting());
  // Only the first of the queued jobs runs here, which leaves the second job and the removal
  // waiting.
  ASSERT_TRUE(services_.rt.io.runOne());
  services_.rt.runMain();
  EXPECT_TRUE(tabs->isWriting());  // two more jobs wait
  Task<void> settled = tabs->settled();
  EXPECT_FALSE(settled.isReady());
  services_.rt.settle();
  EXPECT_TRUE(settled.isReady());
  EXPECT_FALSE(tabs->isWriting());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(fs::exists(*folder));
}

TEST_F(TabsLoadTest, AnExistingEntryIsNeverTakenForTheScratchFolder) {
  FaultInjector faults;
  // EEXIST means that the name is already taken. The model has to give up with no folder instead
  // of using an entry that it did not make.
  faults.fail(Call::mkdir, EEXIST);
  auto tabs = TabsModel::make(services_.newSheet());
  EXPECT_FALSE(tabs->tabsFolder());
  EXPECT_FALSE(TabsAccess::folder(*tabs));
  EXPECT_TRUE(loggedWith("TabsModel: the scratch folder failed: File exists"));
}

TEST_F(TabsLoadTest, AFolderWithoutItsRecordIsAskedForAgain) {
  // An indexed file gives the model a real draft folder, not a scratch one, so the recorded query
  // below queues a write into it.
  auto original = indexedFile(services_);
  auto tabs = TabsModel::make(original);
  const std::optional<fs::path> first = tabs->tabsFolder();
  ASSERT_TRUE(first);
  tabs->recordHistory("select a");
  fs::remove_all(*first);  // the draft deleted from outside
  services_.rt.settle();   // the job finds no folder: nothing written, nothing logged
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_FALSE(loggedWith("was not written"));
  // Asked again, the original still names its shell.
  EXPECT_EQ(tabs->tabsFolder(), original->resultTabsFolder());
}

TEST_F(TabsLoadTest, WrittenListsAndHistoriesReadBackEqual) {
  auto tabs = TabsModel::make(indexedFile(services_));
  for (int i = 1; i <= 55; ++i) tabs->recordHistory("select " + std::to_string(i));
  // The history keeps 50 queries, so 55 of them leave 6 to 55. If the repeat counted as a new
  // entry, the list would begin with \"select 7\".
  tabs->recordHistory("select 55");  // a repeat keeps one entry but writes again
  auto one = TabsAccess::addTab(*tabs, 3, services_.newSheet("r"), "Named", "select 1");
  TabsAccess::addTab(*tabs, 7, services_.newSheet("s"), std::nullopt, "select 2");
  TabsAccess::showTab(*tabs, 7);
  const std::optional<fs::path> folder = tabs->tabsFolder();
  ASSERT_TRUE(folder);
  tabs->saveTabs();
  services_.rt.settle();

  const TabsModel::Stored stored = TabsModel::readStored(*folder);
  EXPECT_EQ(stored.history, TabsAccess::history(*tabs));
  EXPECT_EQ(stored.history.size(), 50u);
  EXPECT_EQ(stored.history.front(), "select 6");
  // One more than the highest tab number, 7, although the list holds only two tabs.
  EXPECT_EQ(stored.nextNumber, 8);
  EXPECT_EQ(stored.shown, 7);
  ASSERT_EQ(stored.tabs.size(), 2u);
  EXPECT_EQ(stored.tabs[0].entry.number, 3);
  EXPECT_EQ(stored.tabs[0].entry.name, "Named");
  EXPECT_EQ(stored.tabs[0].entry.query, "select 1");
  EXPECT_EQ(stored.tabs[0].entry.ranAt, one->ranAt());
  EXPECT_FALSE(stored.tabs[0].draft);  // no draft was written for these tabs
  EXPECT_EQ(stored.tabs[1].entry.number, 7);
}

TEST_F(TabsLoadTest, ReadStoredTakesTheNewestDraftAndTheLastFiftyQueries) {
  const fs::path folder = services_.folder / "draft";
  // Two drafts share the folder of tab 4, created at 10 and 20. The read must pick the second, and
  // the result must come from that same draft.
  ResultFile older;
  older.types = {std::string("text")};
  ResultFile newer;
  newer.types = {std::string("date")};
  writeTabDraft(folder, 4, "a\n1\n", older, {}, Date{10});
  const Draft latest = writeTabDraft(folder, 4, "a\n2\n", newer, {}, Date{20});
  // The folder name is no draft id and its base.json is an empty object; it must not be taken for
  // a draft of tab 4.
  writeFile(folder / "tabs" / "4" / "not-a-draft" / "base.json", "{}");
  const Draft bare = writeTabDraft(folder, 6, "a\n1\n", ResultFile{});
  // A result file that does not decode costs only the result: the tab keeps its draft.
  writeFile(bare.folder / "result.json", "{\"version\":1}");  // no "types"
  TabsFile file;
  file.tabs = {entry(4, "q"), entry(6, "r")};
  writeFile(folder / "tabs.json", file.encode());
  HistoryFile history;
  // Queries q0 to q59 are 60, and the last 50 of them begin at q10.
  for (int i = 0; i < 60; ++i) history.queries.push_back("q" + std::to_string(i));
  writeFile(folder / "history.json", history.encode());

  const TabsModel::Stored stored = TabsModel::readStored(folder);
  ASSERT_EQ(stored.tabs.size(), 2u);
  EXPECT_EQ(stored.tabs[0].draft, latest);
  EXPECT_EQ(stored.tabs[0].result, newer);
  ASSERT_TRUE(stored.tabs[1].draft);
  EXPECT_FALSE(stored.tabs[1].result);
  ASSERT_EQ(stored.history.size(), 50u);
  EXPECT_EQ(stored.history.front(), "q10");

  // The list and the history are read apart from each other, so a broken list gives no tabs and
  // the next number 1 while the 50 queries stay.
  writeFile(folder / "tabs.json", "{\"version\":1}");
  const TabsModel::Stored broken = TabsModel::readStored(folder);
  EXPECT_TRUE(broken.tabs.empty());
  EXPECT_EQ(broken.nextNumber, 1);
  EXPECT_EQ(broken.history.size(), 50u);
  EXPECT_TRUE(loggedWith("TabsModel: tabs.json does not decode: the key \"nextNumber\" is missing"));
  // A folder that does not exist reads as the default value and not as an error.
  EXPECT_EQ(TabsModel::readStored(services_.folder / "nowhere"), TabsModel::Stored{});
}

// Every system call of a tab list or history write, failed in turn: the file
// is the old one or the new one, a failure is logged, the model keeps its
// state, and the next write lands whole.
TEST_F(TabsLoadTest, EachFailedCallOfAWriteLeavesTheOldFileOrTheNew) {
  // The document needs a real draft folder here, because a scratch folder takes neither of the two
  // files.
  auto tabs = TabsModel::make(indexedFile(services_));
  TabsAccess::addTab(*tabs, 1, services_.newSheet("r"), std::nullopt, "select 1");
  const fs::path folder = *tabs->tabsFolder();
  tabs->recordHistory("select 1");
  tabs->saveTabs();
  services_.rt.settle();

  // What the loop needs to treat both files alike: a way to write version n, and a text by which
  // that version is known in the file.
  struct Target {
    const char* file;
    std::function<void(int)> write;         // writes a version numbered n
    std::function<std::string(int)> marker;  // what only version n holds
  };
  const std::vector<Target> targets = {
      {"tabs.json",
       [&](int n) {
         TabsAccess::showTab(*tabs, n);
         tabs->saveTabs();
       },
       [](int n) { return "\"shown\":" + std::to_string(n) + ","; }},
      {"history.json", [&](int n) { tabs->recordHistory("select " + std::to_string(n)); },
       [](int n) { return "\"select " + std::to_string(n) + "\""; }},
  };
  // Goes up with each write and is shared by both targets, so no marker can be left over from an
  // earlier version.
  int version = 1;
  for (const Target& target : targets) {
    SCOPED_TRACE(target.file);
    size_t calls = 0;
    {
      // With no failure set, the injector only records the calls of one good write, which tells
      // how many positions have to be failed.
      FaultInjector counting;
      target.write(++version);
      services_.rt.settle();
      calls = counting.calls().size();
    }
    // Guards the loop below, which would pass without testing anything if no calls had been
    // recorded.
    ASSERT_GT(calls, 3u);
    for (size_t k = 0; k < calls; ++k) {
      SCOPED_TRACE("call " + std::to_string(k));
      Log::clear();
      const std::string old = readFile(folder / target.file);
      const auto history = TabsAccess::history(*tabs);
      {
        FaultInjector faults;
        // Fails the call at position k, counted from 0, with an I/O error. The injector ends with
        // this block, so the reads and the second write that follow run undisturbed.
        faults.failAt(k, EIO);
        target.write(++version);
        services_.rt.settle();
      }
      const std::string now = readFile(folder / target.file);
      // The marker is found only in the new version. Otherwise the file must equal the old text
      // byte for byte, which rules out a half-written one.
      const bool isNew = now.find(target.marker(version)) != std::string::npos;
      if (!isNew) {
        EXPECT_EQ(now, old);
      }
      const bool loggedFailure = loggedWith(std::string("TabsModel: ") + target.file);
      // A failure is silent only where the job took the folder for gone.
      EXPECT_TRUE(isNew ? true : loggedFailure || logMessages().empty()) << now;
      // The temporary file next to the target must be gone after a failed write too.
      EXPECT_FALSE(fs::exists(folder / (std::string(target.file) + ".tmp")));
      // The comparison gives 1 for history.json and 0 for tabs.json: the query stays in the model
      // even if its write failed. Each round records two queries, so the sum holds only while the
      // history is below its limit of 50.
      EXPECT_EQ(TabsAccess::history(*tabs).size(), history.size() + (target.file[0] == 'h'));
      // A write without failures has to succeed straight after, which shows that the failed one
      // left nothing behind that blocks the next.
      target.write(++version);
      services_.rt.settle();
      EXPECT_NE(readFile(folder / target.file).find(target.marker(version)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tsr::testing
