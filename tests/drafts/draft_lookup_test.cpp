/*
 * Exercises finding, listing, summing up and removing drafts against real files in a temporary
 * folder. The fixture writes a record through the store into a folder named by its id; a test then
 * adds journals, tabs, links or foreign files and calls the free functions with that store or
 * draft. What they return, what is left on disk and what was logged are checked side by side.
 * Where a failure matters, FaultInjector makes a chosen system call fail, and its block is kept
 * short so that later steps run undisturbed.
 */
#include "core/drafts/draft_lookup.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>

#include <algorithm>
#include <string>

#include "core/platform/file_io.h"
#include "core/drafts/journal.h"
#include "core/foundation/log.h"
#include "core/platform/bookmark.h"
#include "core/platform/uuid.h"
#include "support/thrown_error.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;

using testing::appErrorOf;
using testing::Call;
using testing::FaultInjector;
using testing::logMessages;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Whole seconds with zero nanoseconds let a test compare the date read back for equality. A failed
// assertion only leaves this helper, and the test goes on.
void setModified(const fs::path& path, double unixSeconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using testing::namesIn;

class DraftLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::clear(); }

  // A draft folder under the root holding the record, as the store writes it.
  Draft make(const std::string& originalPath, double created,
             std::optional<std::vector<uint8_t>> bookmark = std::nullopt,
             std::optional<std::string> id = std::nullopt, bool untitled = false) {
    DraftInfo info;
    if (id) info.id = *DraftID::fromRaw(*id);
    info.originalPath = originalPath;
    info.bookmark = std::move(bookmark);
    info.created = Date{created};
    info.untitled = untitled;
    info.titleLines = true;
    fs::path folder = store.root() / info.id.raw();
    store.writeInfo(info, folder);
    return Draft{info, folder};
  }
  Draft make(const std::string& originalPath, double created, const std::string& folderName,
             const std::string& id) {
    Draft draft = make(originalPath, created, std::nullopt, id);
    // Renaming after the record is written leaves the id inside it as it was, so folder name and
    // id disagree.
    if (folderName != id) {
      fs::rename(draft.folder, store.root() / folderName);
      draft.folder = store.root() / folderName;
    }
    return draft;
  }

  // Must stay ahead of store, whose root lies inside it: members are built in this order and torn
  // down in reverse.
  TemporaryFolder temp;
  DraftStore store{temp / "Drafts"};
};

// Looking for a draft or removing an unknown one is quiet when nothing exists, and must not create
// the root as a side effect.
TEST_F(DraftLookupTest, NoDraftsFolderYet) {
  EXPECT_TRUE(list(store).empty());
  EXPECT_EQ(draft(store, temp / "a.csv"), std::nullopt);
  DraftID id = DraftID::make();
  EXPECT_EQ(draft(store, id), std::nullopt);
  deleteDraft(store, id);
  dropEdits(store, id);
  EXPECT_FALSE(fs::exists(store.root()));
}

TEST_F(DraftLookupTest, OnlyUUIDFoldersWithARecordAreDrafts) {
  Draft good = make("/data/a.csv", 10);
  fs::create_directories(store.root() / "notes");
  writeFile(store.root() / ".DS_Store", "x");
  const std::string empty = newUUIDString();
  fs::create_directories(store.root() / empty);
  writeFile(store.root() / empty / "base.json", "");
  const std::string missing = newUUIDString();
  fs::create_directories(store.root() / missing);

  // The second pass shows that a bad folder is reported again on each listing, not just once. The
  // folder notes and the stray file are passed over without a word, so two messages remain.
  for (int pass = 0; pass < 2; ++pass) {
    Log::clear();
    std::vector<Draft> all = drafts(store);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], good);
    auto messages = logMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "DraftStore: " + empty +
                             "/base.json does not decode: the data is not a draft record"),
              1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "DraftStore: " + missing + " has no readable base.json"),
              1);
    EXPECT_EQ(messages.size(), 2u);
  }
}

TEST_F(DraftLookupTest, NewestByCreatedAndTheFirstOfEqualOnes) {
  Draft older = make("/data/a.csv", 10);
  Draft later = make("/data/a.csv", 20);
  make("/data/b.csv", 30);
  EXPECT_EQ(draft(store, fs::path("/data/./x/../a.csv")), later);

  Draft same = later;
  same.info.id = DraftID::make();
  EXPECT_EQ(newest({later, same}), later);
  EXPECT_EQ(newest({same, later}), same);
  EXPECT_EQ(newest({older, later}), later);
  EXPECT_EQ(newest({}), std::nullopt);
}

TEST_F(DraftLookupTest, IdHeldByTwoFoldersPrefersItsOwnFolderAndRefusesRemoval) {
  const std::string id = newUUIDString();
  const std::string other = newUUIDString();
  // With the next line, two folders hold a record with the same id. Lookup settles on the folder
  // named after it, but a removal could hit the wrong draft, so it is refused and both stay.
  make("/data/a.csv", 10, other, id);
  Draft own = make("/data/a.csv", 20, id, id);
  EXPECT_EQ(draft(store, *DraftID::fromRaw(id)), own);

  AppError refused = appErrorOf([&] { deleteDraft(store, *DraftID::fromRaw(id)); });
  EXPECT_EQ(refused, AppError::draftCorrupt("draft id held under another folder name"));
  EXPECT_THAT(logMessages(),
              Contains("DraftStore.delete: refused an id that a draft holds under another "
                       "folder name"));
  refused = appErrorOf([&] { dropEdits(store, *DraftID::fromRaw(id)); });
  EXPECT_EQ(refused, AppError::draftCorrupt("draft id held under another folder name"));
  EXPECT_TRUE(fs::exists(store.root() / id / "base.json"));
  EXPECT_TRUE(fs::exists(store.root() / other / "base.json"));

  // Only under other names: the first listed is returned.
  fs::remove_all(store.root() / id);
  EXPECT_EQ(draft(store, *DraftID::fromRaw(id))->folder, store.root() / other);
}

TEST_F(DraftLookupTest, BookmarkRoadMatchesThroughRealpathAndSkipsTrash) {
  fs::path real = temp / "real.csv";
  writeFile(real, "a\n");
  fs::path link = temp / "link.csv";
  fs::create_symlink(real, link);
  // The recorded path is the link, so looking up the real file has to match through the bookmark.
  Draft byLink = make(link.string(), 10, bookmarkData(link));
  EXPECT_EQ(draft(store, real), byLink);

  // A bookmark that resolves into a trash folder is no match ...
  fs::create_directories(temp / ".Trash");
  fs::path trashed = temp / ".Trash" / "gone.csv";
  writeFile(trashed, "b\n");
  fs::path alias = temp / "alias.csv";
  fs::create_symlink(trashed, alias);
  // The recorded path points elsewhere, which leaves the bookmark as the only possible match, and
  // the trash rules it out.
  make("/elsewhere/gone.csv", 20, bookmarkData(trashed));
  EXPECT_EQ(draft(store, alias), std::nullopt);
  // ... while a recorded path in the trash still is.
  Draft recorded = make(trashed.string(), 30);
  EXPECT_EQ(draft(store, trashed), recorded);

  // A file that is no longer the bookmarked inode does not resolve.
  fs::rename(real, temp / "moved.csv");  // kept, so its inode is not reused
  writeFile(real, "new\n");
  EXPECT_EQ(draft(store, real), std::nullopt);
}

TEST_F(DraftLookupTest, UntitledDraftsAreFoundByTheirBaseAndNeverByBookmark) {
  Draft untitled = store.createUntitled(testing::bytesOf("a,b\n"), std::nullopt);
  EXPECT_EQ(draft(store, untitled.baseURL()), untitled);

  fs::path file = temp / "f.csv";
  writeFile(file, "x\n");
  // The bookmark does name this file; the untitled flag is what keeps it from matching.
  make("/other/path.csv", 10, bookmarkData(file), std::nullopt, true);
  EXPECT_EQ(draft(store, file), std::nullopt);
}

TEST_F(DraftLookupTest, SummariesCountLinesAndTakeTheLastActivity) {
  Draft draft = make("/data/a.csv", 100);
  DraftSummary empty = summary(draft);
  EXPECT_EQ(empty.changeCount, 0);
  EXPECT_EQ(empty.updated, Date{100});
  EXPECT_FALSE(empty.isShell);

  writeFile(draft.journalURL(), "");
  // An empty journal leaves the creation date in place, though the file itself was written just
  // now.
  EXPECT_EQ(summary(draft).updated, Date{100});
  // Lines that do not decode and a torn tail count as they are.
  writeFile(draft.journalURL(), "x\n\n{\"op\"");
  setModified(draft.journalURL(), Date{50}.unixSeconds());
  DraftSummary edited = summary(draft);
  EXPECT_EQ(edited.changeCount, 2);
  EXPECT_EQ(edited.updated, Date{50});  // the journal's date, not compared

  writeFile(draft.folder / "tabs.json", "{\"tabs\":[{},{}]}");
  setModified(draft.folder / "tabs.json", Date{200}.unixSeconds());
  DraftSummary tabbed = summary(draft);
  EXPECT_EQ(tabbed.updated, Date{200});
  EXPECT_EQ(tabbed.tabCount, 2);
  EXPECT_FALSE(tabbed.isShell);
}

// The journal is counted in blocks through the seam: lines across block
// edges count once, and a read failing part way counts as unreadable.
TEST_F(DraftLookupTest, SummaryCountsALongJournalInBlocks) {
  Draft draft = make("/data/a.csv", 100);
  std::string journal;
  int64_t lines = 0;
  // Lines of 1 to 97 bytes, line feed included, add up to at least 300000 bytes, so block edges
  // can fall inside lines.
  for (int i = 0; journal.size() < 300'000; ++i) {
    journal += std::string(static_cast<size_t>(i % 97), 'x') + "\n";
    ++lines;
  }
  writeFile(draft.journalURL(), journal);
  {
    FaultInjector faults;
    EXPECT_EQ(summary(draft).changeCount, lines);
    EXPECT_GT(faults.count(Call::pread), 2);
  }
  // Nothing but newlines: every byte counts, far past what one pass holds.
  writeFile(draft.journalURL(), std::string(70'001, '\n'));
  EXPECT_EQ(summary(draft).changeCount, 70'001);
  writeFile(draft.journalURL(), journal);

  // Sets a date other than 100, or the fall back to the creation date below could not be told from
  // a normal answer.
  setModified(draft.journalURL(), Date{500}.unixSeconds());
  ASSERT_EQ(summary(draft).updated, Date{500});
  // A journal that cannot be opened or read counts no lines; one whose date
  // cannot be read leaves the creation date.
  struct Fault {
    Call call;
    int nth;
    int64_t changeCount;
  };
  // A failed fstat costs only the date, so the lines are still counted. A read failing on the
  // second block throws away what the first one gave: the count is 0 and not a part of the lines.
  for (const Fault& fault : {Fault{Call::open, 1, 0}, Fault{Call::fstat, 1, lines},
                             Fault{Call::pread, 1, 0}, Fault{Call::pread, 2, 0}}) {
    FaultInjector faults;
    faults.fail(fault.call, EIO, fault.nth);
    DraftSummary failed = summary(draft);
    EXPECT_EQ(failed.changeCount, fault.changeCount) << testing::callName(fault.call);
    EXPECT_EQ(failed.updated, Date{100}) << testing::callName(fault.call);
    EXPECT_FALSE(failed.isShell) << testing::callName(fault.call);
  }
}

// Entries are counted without a look at what they hold, so [1,2,3] gives 3. Text that does not
// parse, a value that is no array and a missing file give 0 and no error.
TEST_F(DraftLookupTest, TabCountIsZeroForAnythingButAnArray) {
  fs::create_directories(temp / "f");
  const std::array<std::pair<const char*, int64_t>, 6> cases = {{
      {"{\"tabs\":[1,2,3]}", 3},
      {"{\"tabs\":3}", 0},
      {"{\"other\":[1]}", 0},
      {"[1,2]", 0},
      {"not json", 0},
      {"", 0},
  }};
  for (const auto& [text, count] : cases) {
    writeFile(temp / "f" / "tabs.json", text);
    EXPECT_EQ(tabCount(temp / "f"), count) << text;
  }
  fs::remove(temp / "f" / "tabs.json");
  EXPECT_EQ(tabCount(temp / "f"), 0);
}

TEST_F(DraftLookupTest, ListIsNewestFirstThenByIdText) {
  const std::string low = "00000000-0000-4000-8000-000000000001";
  const std::string high = "00000000-0000-4000-8000-000000000002";
  // The higher id is made first, so the order of equal dates cannot come from the order of
  // creation.
  make("/b", 50, high, high);
  make("/a", 50, low, low);
  Draft newest = make("/c", 60);
  std::vector<DraftSummary> listed = list(store);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].info.id, newest.info.id);
  EXPECT_EQ(listed[1].info.id.raw(), low);
  EXPECT_EQ(listed[2].info.id.raw(), high);
}

TEST_F(DraftLookupTest, DeleteRefusesFoldersOutsideTheRootAndIgnoresGoneOnes) {
  Draft draft = make("/data/a.csv", 10);
  // One folder has the right name under the wrong parent, the other the right parent but a name
  // other than the id. Either one is refused and left in place, since a removal takes a whole
  // folder with it.
  Draft outside = draft;
  outside.folder = temp / draft.info.id.raw();
  fs::create_directories(outside.folder);
  Draft unnamed = draft;
  unnamed.folder = store.root() / "notes";
  fs::create_directories(unnamed.folder);
  for (const Draft& refused : {outside, unnamed}) {
    EXPECT_EQ(appErrorOf([&] { deleteDraft(store, refused); }),
              AppError::draftCorrupt("draft folder outside the root"));
    EXPECT_TRUE(fs::exists(refused.folder));
  }
  EXPECT_THAT(logMessages(), Contains("DraftStore.delete: refused a folder outside the drafts root"));

  FileIO::startTrace();
  deleteDraft(store, draft);
  EXPECT_EQ(FileIO::stopTrace(), std::vector<std::string>{"delete:draft"});
  EXPECT_FALSE(fs::exists(draft.folder));
  deleteDraft(store, draft);  // already gone
  deleteDraft(store, draft.info.id);
}

// A draft folder that is a link is unlinked itself, and links inside a
// folder are removed, never followed: their targets stay whole.
TEST_F(DraftLookupTest, DeleteNeverFollowsALink) {
  Draft linked = make("/data/a.csv", 10);
  fs::path target = temp / "target";
  fs::rename(linked.folder, target);
  writeFile(target / "keep.txt", "precious");
  // The link takes the place of the draft folder, so the record is still found through it and the
  // id still leads here.
  fs::create_directory_symlink(target, linked.folder);
  deleteDraft(store, linked.info.id);
  // symlink_status looks at the link itself. A plain exists() on the path would follow it and ask
  // about the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked.folder)));
  EXPECT_EQ(readFile(target / "keep.txt"), "precious");
  EXPECT_TRUE(fs::exists(target / "base.json"));

  Draft draft = make("/data/b.csv", 10);
  fs::path outside = temp / "outside";
  fs::create_directories(outside / "inner");
  writeFile(outside / "inner" / "deep.txt", "deep");
  fs::create_directory_symlink(outside, draft.folder / "tabs");
  fs::create_symlink(outside / "inner" / "deep.txt", draft.folder / "journal.jsonl");
  fs::create_directories(draft.folder / "sub" / "subsub");
  writeFile(draft.folder / "sub" / "subsub" / "f", "x");
  deleteDraft(store, draft);
  EXPECT_FALSE(fs::exists(draft.folder));
  EXPECT_EQ(readFile(outside / "inner" / "deep.txt"), "deep");
}

TEST_F(DraftLookupTest, DropEditsKeepsTheRecordTabsAndHistoryOnly) {
  Draft draft = make("/data/a.csv", 10);
  for (const char* name : {"base.csv", "journal.jsonl", "working.csv",
                           "rejected-20250301T093015Z.jsonl", "view.json", "tabs.json",
                           "history.json"}) {
    writeFile(draft.folder / name, "x\n");
  }
  fs::create_directories(draft.folder / "tabs" / "1");
  writeFile(draft.folder / "tabs" / "1" / "base.csv", "t\n");
  // A folder that is no part of the kept set is removed with its contents, while tabs stays whole,
  // down to the base.csv inside.
  fs::create_directories(draft.folder / "other" / "deeper");
  writeFile(draft.folder / "other" / "deeper" / "f", "f");

  FileIO::startTrace();
  std::optional<Draft> shell = dropEdits(store, draft);
  EXPECT_EQ(FileIO::stopTrace(), std::vector<std::string>{"delete:draft"});
  // The draft comes back when something is worth keeping. Further down, a draft with neither tabs
  // nor history gives no value, because its whole folder is gone.
  EXPECT_EQ(shell, draft);
  EXPECT_THAT(namesIn(draft.folder), ElementsAre("base.json", "history.json", "tabs", "tabs.json"));
  EXPECT_EQ(readFile(draft.folder / "tabs" / "1" / "base.csv"), "t\n");
  EXPECT_TRUE(isShell(draft.folder));
  EXPECT_TRUE(summary(draft).isShell);

  // History alone keeps the folder too; nothing of either deletes it whole.
  Draft history = make("/data/b.csv", 10);
  writeFile(history.folder / "history.json", "[]");
  writeFile(history.folder / "journal.jsonl", "x\n");
  dropEdits(store, history.info.id);
  EXPECT_THAT(namesIn(history.folder), ElementsAre("base.json", "history.json"));

  Draft plain = make("/data/c.csv", 10);
  writeFile(plain.journalURL(), "x\n");
  EXPECT_EQ(dropEdits(store, plain), std::nullopt);
  EXPECT_FALSE(fs::exists(plain.folder));
}

// A removal cut short at any step leaves a listed draft or a folder that
// holds nothing of the draft: the journal goes first, the record last.
TEST_F(DraftLookupTest, ARemovalCutShortNeverHidesEdits) {
  for (bool tabs : {false, true}) {
    // Each round lets one more removal succeed before the rest fail: with cut 3, two unlinks work
    // and the third and later ones give EIO. The loop ends with the first cut past the last
    // unlink, when nothing fails.
    for (int cut = 1;; ++cut) {
      SCOPED_TRACE(std::to_string(cut) + (tabs ? " with tabs" : ""));
      Draft draft = make("/data/a.csv", 10);
      for (const char* name : {"base.csv", "journal.jsonl", "working.csv", "view.json"}) {
        writeFile(draft.folder / name, "x\n");
      }
      // tabs.json makes dropEdits keep the folder, so both ways of removal are cut short: the
      // partial and the whole.
      if (tabs) writeFile(draft.folder / "tabs.json", "{}");
      bool failed = false;
      {
        FaultInjector faults;
        faults.fail(Call::unlinkat, EIO, cut, -1);
        try {
          if (tabs) {
            (void)dropEdits(store, draft);
          } else {
            deleteDraft(store, draft);
          }
        } catch (const AppError&) {
          failed = true;
        }
      }
      const bool listed = fs::exists(draft.folder / "base.json");
      // As long as the journal or the base is left, the record must be too, or edits would lie in
      // a folder that no listing shows.
      if (fs::exists(draft.folder / "journal.jsonl") || fs::exists(draft.folder / "base.csv")) {
        EXPECT_TRUE(listed);
      }
      if (!listed && fs::exists(draft.folder)) {
        EXPECT_TRUE(namesIn(draft.folder).empty());
      }
      // From cut 2 on the first unlink worked, and that has to be the journal.
      if (failed && cut > 1) {
        EXPECT_FALSE(fs::exists(draft.folder / "journal.jsonl"));
      }
      fs::remove_all(draft.folder);
      if (!failed) break;
    }
  }
}

TEST_F(DraftLookupTest, RemovalFailuresStopAtTheFirstAndAreReported) {
  Draft draft = make("/data/a.csv", 10);
  writeFile(draft.folder / "tabs.json", "{}");
  for (const char* name : {"a", "b", "c"}) writeFile(draft.folder / name, "x");
  {
    FaultInjector faults;
    faults.fail(Call::unlinkat, EIO, 2);  // the first removes the journal, absent here
    AppError error = appErrorOf([&] { dropEdits(store, draft); });
    EXPECT_EQ(error.kind(), AppError::Kind::io);
    EXPECT_EQ(error.cause(), "cocoa_EIO");
  }
  EXPECT_THAT(logMessages(), Contains("DraftStore.dropEdits: " + std::string(strerror(EIO))));
  // The five names are base.json, tabs.json, a, b and c. Going on past the failed unlink would
  // have removed some of the last three.
  EXPECT_EQ(namesIn(draft.folder).size(), 5u);  // a, b and c all stay

  Log::clear();
  {
    FaultInjector faults;
    // With 1 and -1 each unlink fails from the first on, so the record must still be there
    // afterwards.
    faults.fail(Call::unlinkat, EACCES, 1, -1);
    AppError error = appErrorOf([&] { deleteDraft(store, draft); });
    EXPECT_EQ(error.cause(), "cocoa_EACCES");
  }
  EXPECT_THAT(logMessages(), Contains("DraftStore.delete " + draft.info.id.raw() + ": " +
                                      std::string(strerror(EACCES))));
  EXPECT_TRUE(fs::exists(draft.folder / "base.json"));

  Log::clear();
  {
    FaultInjector faults;
    faults.fail(Call::open, EIO);
    // An unreadable root must not pass for an empty one, or the drafts would seem to be gone, so
    // list() throws.
    AppError error = appErrorOf([&] { list(store); });
    EXPECT_EQ(error.cause(), "cocoa_EIO");
  }
  EXPECT_THAT(logMessages(), Contains("DraftStore: listing the drafts folder failed: " +
                                      std::string(strerror(EIO))));
}

}  // namespace
}  // namespace tsr
