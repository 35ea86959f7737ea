/*
 * Exercises the folders and files that keep a result tab on disk, from making a draft folder
 * through writing and restoring it to removing it. A draft has to be made before it is written,
 * and its three files are a copy of the data, a record with that copy's fingerprint, and the
 * result's JSON. System calls are failed on purpose to show that files are left whole or absent,
 * and that failures reach the log or the telemetry. The jobs queued for a tab run when the runtime
 * settles, which lets a test replace the tab's document first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/drafts/draft_store.h"
#include "core/platform/file_io.h"
#include "core/tabs/tab_folders.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"
#include "tabs/tabs_fixtures.h"

namespace tsr::testing {
namespace {

namespace fs = std::filesystem;

// Counts matching lines in the log as it stands, which may already hold some from earlier work.
// The tests therefore take the count before a step and compare it afterwards.
int64_t logged(const std::string& words) {
  const std::vector<std::string> lines = logMessages();
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

// lstat looks at the path itself, so a link in place of a folder would show its own mode. The mask
// keeps the set-id and sticky bits besides the permissions, so a comparison with 0700 also proves
// those unset.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Returns an equal value at each call, so the tests can write one copy and compare what they read
// back with another.
ResultFile sampleResult() {
  ResultColumns columns;
  columns.types = {ColumnType::number, ColumnType::empty};
  return ResultFile(columns, FileStamp{99, Date{12.5}});
}

Bytes sampleBytes() { return ByteBuffer::copy(std::string_view("a,b\n1,\"x,y\"\n")); }

struct TabFolders : ::testing::Test {
  ManualServices services;
  std::shared_ptr<DocumentModel> original = indexedFile(services);
  std::shared_ptr<TabsModel> tabs = TabsModel::make(original);
  // The tabs folder: a draft folder of the original.
  fs::path tabsFolder = services.folder / "Drafts" / "5A1D7F3E-0000-4000-8000-000000000001";

  // The tabs folder has to stand beforehand, because makeTabDraft does not create it.
  TabFolders() { fs::create_directories(tabsFolder); }

  std::vector<RecordingTelemetry::Event> failures() const {
    std::vector<RecordingTelemetry::Event> found;
    for (const auto& event : services.telemetry->events()) {
      if (event.name == "draft_write_failed") found.push_back(event);
    }
    return found;
  }
};

TEST_F(TabFolders, MakeTabDraftMakesPrivateFoldersAndTheFirstRecord) {
  const std::optional<Draft> draft = tabs->makeTabDraft(tabsFolder, 3);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->folder, tabsFolder / "tabs" / "3" / draft->info.id.raw());
  for (const fs::path& folder : {tabsFolder / "tabs", tabsFolder / "tabs" / "3", draft->folder}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  EXPECT_TRUE(namesIn(draft->folder).empty());
  const DraftInfo& info = draft->info;
  EXPECT_EQ(info.version, 1);
  // The record names the copy inside its own folder as its original, although the folder is still
  // empty at this point.
  EXPECT_EQ(info.originalPath, (draft->folder / "base.csv").string());
  EXPECT_FALSE(info.bookmark);
  // Stands in until the copy exists: size 0, the present clock and an empty text. writeTabDraft
  // puts the real fingerprint in its place.
  EXPECT_EQ(info.fingerprint, (Fingerprint{0, services.clock, ""}));
  EXPECT_EQ(info.created, services.clock);
  EXPECT_TRUE(info.untitled);
  EXPECT_TRUE(info.titleLines);
  EXPECT_FALSE(info.minimumSize);
  // A replaced result: a second draft in the same tab folder.
  const std::optional<Draft> second = tabs->makeTabDraft(tabsFolder, 3);
  // A replaced result gets a new id and a folder beside the old one, so the earlier draft is not
  // overwritten.
  ASSERT_TRUE(second);
  EXPECT_NE(second->info.id, info.id);
  EXPECT_EQ(namesIn(tabsFolder / "tabs" / "3").size(), 2u);
  EXPECT_TRUE(failures().empty());
}

TEST_F(TabFolders, ADraftFolderDeletedElsewhereIsNotMadeAgain) {
  // Without its parent the draft has to be refused. Making the whole path again would bring back a
  // folder that was deleted elsewhere.
  fs::remove_all(tabsFolder);
  const int64_t before = logged("TabsModel: a result tab's draft folder failed: ");
  EXPECT_FALSE(tabs->makeTabDraft(tabsFolder, 1));
  EXPECT_FALSE(fs::exists(tabsFolder));
  EXPECT_EQ(logged("TabsModel: a result tab's draft folder failed: "), before + 1);
  const auto events = failures();
  ASSERT_EQ(events.size(), 1u);
  // The telemetry carries an error code and a cause but no path.
  EXPECT_EQ(events[0].properties, (TelemetryProperties{{"code", "io"}, {"cause", "cocoa_ENOENT"}}));
}

TEST_F(TabFolders, MakeTabDraftFailsAtEachFolder) {
  // There are three folders to make: tabs, the tab's number and the draft's id. Failing the first,
  // second and third mkdir in turn stops at each level, and each refusal adds one event.
  for (int nth = 1; nth <= 3; ++nth) {
    {
      FaultInjector faults;
      faults.fail(Call::mkdir, EACCES, nth);
      EXPECT_FALSE(tabs->makeTabDraft(tabsFolder, 7)) << nth;
    }
    EXPECT_EQ(failures().size(), static_cast<size_t>(nth));
  }
}

// What a tab draft folder may hold after any write: each file whole or
// absent, never a temporary.
void expectWholeOrAbsent(const Draft& draft, const Bytes& data, const ResultFile& result) {
  // A write goes through a temporary name, so a leftover ending in .tmp would mean that a failed
  // write did not clear up after itself.
  for (const std::string& name : namesIn(draft.folder)) EXPECT_THAT(name, ::testing::Not(::testing::EndsWith(".tmp")));
  const std::string base = readFileOrAbsent(draft.baseURL());
  if (base != "<absent>") {
    EXPECT_EQ(base, std::string(reinterpret_cast<const char*>(data->data()), static_cast<size_t>(data->size())));
  }
  const std::string record = readFileOrAbsent(draft.folder / "base.json");
  if (record != "<absent>") {
    // The record has to match the base.csv beside it. A record written before its copy, or kept
    // from another one, would fail here.
    const std::optional<DraftInfo> info = DraftInfo::decode(record);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fingerprint, Fingerprint::of(draft.baseURL().string()));
  }
  const std::string json = readFileOrAbsent(draft.folder / "result.json");
  if (json != "<absent>") {
    EXPECT_EQ(ResultFile::decode(json), result);
  }
}

TEST_F(TabFolders, WriteTabDraftWritesTheThreeFilesAndFlushesTwoFolders) {
  const Draft draft = *tabs->makeTabDraft(tabsFolder, 2);
  const Bytes data = sampleBytes();
  // Started after the draft is made, so the flushes of making its folders are not counted.
  FileIO::startTrace();
  EXPECT_EQ(TabsModel::writeTabDraft(draft, data, sampleResult()), std::nullopt);
  const std::vector<std::string> trace = FileIO::stopTrace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "full:folder"), 2);
  EXPECT_EQ(namesIn(draft.folder), (std::vector<std::string>{"base.csv", "base.json", "result.json"}));
  const DraftInfo info = *DraftInfo::decode(readFile(draft.folder / "base.json"));
  DraftInfo expected = draft.info;
  // The fingerprint can only be taken once base.csv is on disk, so the expected record is the one
  // made earlier with this single field replaced.
  expected.fingerprint = Fingerprint::of(draft.baseURL().string());
  EXPECT_EQ(info, expected);
  EXPECT_EQ(expected.fingerprint.size, data->size());
  expectWholeOrAbsent(draft, data, sampleResult());
}

TEST_F(TabFolders, WriteTabDraftWithEachSystemCallFailed) {
  const Bytes data = sampleBytes();
  std::vector<Call> calls;
  {
    const Draft draft = *tabs->makeTabDraft(tabsFolder, 4);
    // An injector without a fault just records. This first run lists the system calls of a write
    // that succeeds, and the loop below fails them one at a time by index.
    FaultInjector record;
    ASSERT_EQ(TabsModel::writeTabDraft(draft, data, sampleResult()), std::nullopt);
    calls = record.calls();
  }
  // Keeps the loop from passing without having tried anything, should the recording stop working.
  ASSERT_GT(calls.size(), 10u);
  for (size_t index = 0; index < calls.size(); ++index) {
    // A tab number of its own gives each round an empty folder, so files from an earlier round
    // cannot hide a missing one.
    const Draft draft = *tabs->makeTabDraft(tabsFolder, 100 + static_cast<int64_t>(index));
    const int64_t before = logged("TabsModel: a result tab's draft write failed: ");
    std::optional<AppError> failure;
    {
      FaultInjector faults;
      // The scope around the injector ends the fault before the checks, which read files and
      // folders themselves.
      faults.failAt(index, EIO);
      failure = TabsModel::writeTabDraft(draft, data, sampleResult());
    }
    const std::string what = std::to_string(index) + " " + std::string(callName(calls[index]));
    if (failure) {
      EXPECT_EQ(failure->kind(), AppError::Kind::io) << what;
      EXPECT_EQ(logged("TabsModel: a result tab's draft write failed: "), before + 1) << what;
      // A reported failure must leave no result.json, even if the copy or the record was already
      // written.
      EXPECT_FALSE(fs::exists(draft.folder / "result.json")) << what;
    } else {
      // Only the flushes and the removal of a stale temporary may fail unseen.
      EXPECT_EQ(namesIn(draft.folder), (std::vector<std::string>{"base.csv", "base.json", "result.json"})) << what;
    }
    expectWholeOrAbsent(draft, data, sampleResult());
  }
}

TEST_F(TabFolders, TheDraftWriteJobMarksOnlyTheDocumentItWasMadeFor) {
  // Four tabs cover the pairs of outcomes: the write succeeds or fails, and the tab keeps its
  // document or gets a new one before the job is done.
  const auto written = TabsAccess::addTab(*tabs, 1, services.file("one.csv"));
  const auto failed = TabsAccess::addTab(*tabs, 2, services.file("two.csv"));
  const auto replaced = TabsAccess::addTab(*tabs, 3, services.file("three.csv"));
  const auto replacedFailing = TabsAccess::addTab(*tabs, 4, services.file("four.csv"));
  const Draft ok1 = *tabs->makeTabDraft(tabsFolder, 1);
  const Draft gone2 = *tabs->makeTabDraft(tabsFolder, 2);
  const Draft ok3 = *tabs->makeTabDraft(tabsFolder, 3);
  const Draft gone4 = *tabs->makeTabDraft(tabsFolder, 4);
  // A removed draft folder makes the write fail without an injector, since the write does not
  // create it again.
  fs::remove_all(gone2.folder);
  fs::remove_all(gone4.folder);
  tabs->enqueueDraftWrite(written, ok1, sampleBytes(), sampleResult());
  tabs->enqueueDraftWrite(failed, gone2, sampleBytes(), sampleResult());
  tabs->enqueueDraftWrite(replaced, ok3, sampleBytes(), sampleResult());
  tabs->enqueueDraftWrite(replacedFailing, gone4, sampleBytes(), sampleResult());
  EXPECT_TRUE(tabs->isWriting());
  // New results land before the writes are done.
  TabsAccess::setModel(*replaced, services.file("new3.csv"));
  TabsAccess::setModel(*replacedFailing, services.file("new4.csv"));
  services.rt.settle();
  EXPECT_FALSE(tabs->isWriting());
  EXPECT_TRUE(written->baseWritten());
  EXPECT_FALSE(failed->baseWritten());
  EXPECT_FALSE(replaced->baseWritten());
  EXPECT_FALSE(replacedFailing->baseWritten());
  EXPECT_FALSE(fs::exists(gone2.folder));
  EXPECT_EQ(namesIn(ok3.folder).size(), 3u);  // written, only the flag is dropped
  const auto events = failures();
  // Two writes failed, but one is reported: the failure for a tab whose document was replaced
  // stays out of the telemetry.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties.at("code"), TelemetryValue("io"));
  EXPECT_EQ(written->draftFolder(), std::nullopt);  // the document has no draft of its own here
}

TEST_F(TabFolders, TheRewriteJobWritesOnlyForTheSameDocumentAndIntoAStandingFolder) {
  const auto kept = TabsAccess::addTab(*tabs, 1, services.file("one.csv"));
  const auto replaced = TabsAccess::addTab(*tabs, 2, services.file("two.csv"));
  const Draft keptDraft = *tabs->makeTabDraft(tabsFolder, 1);
  const Draft replacedDraft = *tabs->makeTabDraft(tabsFolder, 2);
  // A second draft of tab 1, so that its job differs from the first one just in the missing
  // folder.
  const Draft goneDraft = *tabs->makeTabDraft(tabsFolder, 1);
  fs::remove_all(goneDraft.folder);
  ResultFile saved = sampleResult();
  saved.savedJournalLength = 4;
  tabs->enqueueResultFileWrite(kept, keptDraft.folder, saved);
  tabs->enqueueResultFileWrite(replaced, replacedDraft.folder, saved);
  tabs->enqueueResultFileWrite(kept, goneDraft.folder, saved);
  // Unlike the draft write above, this job writes nothing at all once the tab has another
  // document.
  TabsAccess::setModel(*replaced, services.file("new.csv"));
  const int64_t before = logged("was not written");
  services.rt.settle();
  EXPECT_EQ(ResultFile::decode(readFile(keptDraft.folder / "result.json")), saved);
  EXPECT_FALSE(fs::exists(replacedDraft.folder / "result.json"));
  EXPECT_FALSE(fs::exists(goneDraft.folder));
  // Both skipped jobs are quiet: neither a replaced document nor a missing folder counts as a
  // failed write.
  EXPECT_EQ(logged("was not written"), before);
}

TEST_F(TabFolders, WriteJSONLogsAFailedWriteAndNeverThrows) {
  const Draft draft = *tabs->makeTabDraft(tabsFolder, 1);
  // These calls fail at different stages, from opening the temporary to giving it its final name.
  // After each of them the folder has to be empty again, with neither a result.json nor a
  // temporary.
  for (const Call call : {Call::open, Call::write, Call::fsync, Call::rename}) {
    const int64_t before = logged("TabsModel: result.json was not written: ");
    {
      FaultInjector faults;
      faults.fail(call, EIO);
      TabsModel::writeJSON(sampleResult(), draft.folder / "result.json");
    }
    EXPECT_EQ(logged("TabsModel: result.json was not written: "), before + 1) << callName(call);
    EXPECT_EQ(namesIn(draft.folder), std::vector<std::string>{}) << callName(call);
  }
  // The same write without a fault, to show that the failed attempts left nothing in its way.
  TabsModel::writeJSON(sampleResult(), draft.folder / "result.json");
  EXPECT_EQ(readFile(draft.folder / "result.json"), sampleResult().encode());
}

TEST_F(TabFolders, RestoreEntryTakesTheNewestDraftOfTheTabFolder) {
  TabsFile::Entry entry;
  entry.number = 6;
  entry.query = "select *";
  // No tab folder at all.
  StoredTabs::Tab stored = TabsModel::restoreEntry(entry, tabsFolder);
  EXPECT_EQ(stored.entry, entry);
  EXPECT_FALSE(stored.draft);
  EXPECT_FALSE(stored.result);

  // A folder without a readable record holds no draft.
  fs::create_directories(tabsFolder / "tabs" / "6" / "0F0F0F0F-0000-4000-8000-000000000000");
  // The tab folder exists now and holds one draft folder, but an empty one without a record.
  EXPECT_FALSE(TabsModel::restoreEntry(entry, tabsFolder).draft);

  // The clock gives the drafts creation times of 1000 and 2000, so which one is newer does not
  // depend on how fast the test runs.
  services.clock = Date{1000};
  const Draft older = *tabs->makeTabDraft(tabsFolder, 6);
  ASSERT_EQ(TabsModel::writeTabDraft(older, sampleBytes(), sampleResult()), std::nullopt);
  services.clock = Date{2000};
  const Draft newer = *tabs->makeTabDraft(tabsFolder, 6);
  // A saved length sets this result apart from the older one, so the check below also proves that
  // it was read from the newer folder.
  ResultFile newerResult = sampleResult();
  newerResult.savedJournalLength = 2;
  ASSERT_EQ(TabsModel::writeTabDraft(newer, sampleBytes(), newerResult), std::nullopt);
  stored = TabsModel::restoreEntry(entry, tabsFolder);
  ASSERT_TRUE(stored.draft);
  EXPECT_EQ(stored.draft->folder, newer.folder);
  EXPECT_EQ(stored.result, newerResult);

  // A result.json that does not decode, or none: the draft without it.
  writeFile(newer.folder / "result.json", R"({"version":1})");
  // This JSON has no types and does not decode. The newer draft is still taken, without a result,
  // rather than the older draft whose result could be read.
  stored = TabsModel::restoreEntry(entry, tabsFolder);
  ASSERT_TRUE(stored.draft);
  EXPECT_EQ(stored.draft->folder, newer.folder);
  EXPECT_FALSE(stored.result);
  fs::remove(newer.folder / "result.json");
  EXPECT_FALSE(TabsModel::restoreEntry(entry, tabsFolder).result);

  // An unlistable tab folder counts as none.
  FaultInjector faults;
  // Both calls are failed so that the listing breaks whichever one it uses. The folder gave a
  // draft just before, so the missing draft comes from the fault alone.
  faults.fail(Call::open, EACCES, 1, -1);
  faults.fail(Call::opendir, EACCES, 1, -1);
  EXPECT_FALSE(TabsModel::restoreEntry(entry, tabsFolder).draft);
}

TEST_F(TabFolders, RemoveTabFolderNeverFollowsALinkAndLogsFailures) {
  const fs::path outside = services.folder / "outside";
  fs::create_directories(outside);
  writeFile(outside / "keep.txt", "keep");
  const fs::path tab = tabsFolder / "tabs" / "8";
  const Draft draft = *tabs->makeTabDraft(tabsFolder, 8);
  ASSERT_EQ(TabsModel::writeTabDraft(draft, sampleBytes(), sampleResult()), std::nullopt);
  // The link leads out of the tab folder. Removal has to take away the link itself and leave the
  // folder behind it with its file.
  fs::create_directory_symlink(outside, draft.folder / "link");

  const std::string words = "TabsModel: a closed tab's folder was not removed: ";
  int64_t before = logged(words);
  {
    FaultInjector faults;
    faults.fail(Call::unlink, EACCES, 1, -1);
    TabsModel::removeTabFolder(tab);
  }
  EXPECT_EQ(logged(words), before + 1);
  // With unlink failing the tab folder stays. The failure is logged once for the whole removal and
  // not for each file, and it does not stop the test with an exception.
  EXPECT_TRUE(fs::exists(tab));

  // A second call finishes what the first one left, so a failed removal can simply be tried again.
  TabsModel::removeTabFolder(tab);
  EXPECT_FALSE(fs::exists(tab));
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
  // Removal ends at the tab's own folder and leaves the parent that the other tabs share.
  EXPECT_TRUE(fs::exists(tabsFolder / "tabs"));

  // Searches for a shorter text than before, so that any line naming TabsModel would show, not
  // just the one about removal.
  before = logged("TabsModel");
  TabsModel::removeTabFolder(tab);  // already gone
  EXPECT_EQ(logged("TabsModel"), before);
}

}  // namespace
}  // namespace tsr::testing
