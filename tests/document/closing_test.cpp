/*
 * Drives a document through closing, the banner's choices, file moves and the making of its shell
 * folder, then checks memory, disk, telemetry and log against each other. Work started by an edit,
 * a close or a load runs when services.rt.settle() is called, so files on disk are read after that
 * call. A draft holds an edited document's changes, while a shell is a folder with just base.json,
 * made when result tabs need a place and no draft exists. Fault injectors make rename fail, to
 * show what a document keeps in memory when its record cannot be written.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/foundation/log.h"
#include "support/document_fixtures.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::Call;
using tsr::testing::DocumentAccess;
using tsr::testing::FaultInjector;
using tsr::testing::indexedFile;
using tsr::testing::ManualServices;
using tsr::testing::readFileOrAbsent;

constexpr const char* kPeople = tsr::testing::kPeopleCSV;

// Adds the comparison itself, true counting as 1, so an absent name gives 0.
int eventCount(ManualServices& services, const std::string& name) {
  int count = 0;
  for (const auto& event : services.telemetry->events()) count += event.name == name;
  return count;
}

// Compares whole messages, so "DocumentModel: the file moved" does not count the longer
// "DocumentModel: the file moved to the Trash". The trash test depends on that difference.
int logCount(const std::string& message) {
  int count = 0;
  for (const std::string& line : tsr::testing::logMessages()) count += line == message;
  return count;
}

TEST(ClosingTest, CloseEndsOnceCancelsItsTimersAndReleasesLoadWaiters) {
  ManualServices services;
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
  services.rt.settle();
  EXPECT_TRUE(document->workingCopyArmed());
  // Puts the indexed document back into loading so that loaded() has something to wait for.
  // Closing must then release that waiter although no load finishes.
  document->setPhase(DocumentPhase::loading());
  Task<void> waiting = document->loaded();
  EXPECT_FALSE(waiting.isReady());
  // Taken before both closes: a rise of exactly one shows that the second close changed nothing.
  const int64_t generation = document->generation();

  document->close();
  document->close();
  services.rt.settle();
  EXPECT_TRUE(waiting.isReady());
  EXPECT_TRUE(document->isClosed());
  EXPECT_EQ(document->generation(), generation + 1);
  EXPECT_FALSE(document->workingCopyArmed());
  // Moves the scheduler on after the close. If the timer armed by the edit had survived, a working
  // copy would now be written and the next check would find it.
  services.scheduler->advance(10);
  services.rt.settle();
  EXPECT_EQ(readFileOrAbsent(document->draft()->workingCopyURL()), "<absent>");
  EXPECT_EQ(eventCount(services, "document_closed"), 1);
  // The edit of cell 0,0 made a draft before the close, hence true.
  EXPECT_EQ(services.telemetry->events().back().properties.at("had_draft"), TelemetryValue(true));
  // Nothing is made for a closed document.
  EXPECT_TRUE(document->commitEdit(1, 0, "Bo"));
  // The commit above reports success, yet the cell keeps its old text. A true result from
  // commitEdit is therefore no proof that an edit was stored.
  EXPECT_EQ(document->cell(1, 0), "Bob");
}

TEST(ClosingTest, AResultTabClosesWithoutItsEvent) {
  ManualServices services;
  auto document = indexedFile(services);
  // The result mark has to be set before close, which decides there whether the event is sent.
  DocumentAccess::identity(*document).setResult(true);
  document->close();
  EXPECT_EQ(eventCount(services, "document_closed"), 0);
}

TEST(ClosingTest, CloseWithAnOpenEditCommitsItFirst) {
  ManualServices services;
  auto document = indexedFile(services);
  // The open cell travels as an argument of close, because a commit made afterwards would be
  // ignored. It is this document's first edit, so its draft comes into being during the close, and
  // settle lets the journal reach the disk.
  document->close(PendingEdit{1, 1, "42"});
  services.rt.settle();
  ASSERT_TRUE(document->draft().has_value());
  EXPECT_NE(readFileOrAbsent(document->draft()->journalURL()).find("42"), std::string::npos);
  EXPECT_TRUE(document->isClosed());
}

// The banner's choices with a cell edit still open in the grid.
TEST(ClosingTest, BannerChoicesSettleTheOpenEditFirst) {
  struct Case {
    const char* name;
    Banner::Case banner;
    int choice;  // 0 keep, 1 discard, 2 open current original
    bool saving;
    // True when the pending "8" must reach the journal. Otherwise the edit must be dropped with
    // one cell_edit_cancelled event, so an open edit ends in exactly one of the two ways.
    bool editCommitted;
    bool draftStays;
  };
  // Keeping commits the open edit under the restored banner but cancels it under the
  // changed-original banner. Both discarding choices cancel it, and a running save changes just
  // one thing: the draft stays.
  const std::array<Case, 6> cases{{
      {"keep, restored", Banner::Case::draftRestored, 0, false, true, true},
      {"keep, changed original", Banner::Case::originalChanged, 0, false, false, true},
      {"discard", Banner::Case::draftRestored, 1, false, false, false},
      {"discard while saving", Banner::Case::draftRestored, 1, true, false, true},
      {"open current original", Banner::Case::originalChanged, 2, false, false, false},
      {"open current original while saving", Banner::Case::originalChanged, 2, true, false, true},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    auto document = indexedFile(services);
    ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
    services.rt.settle();
    // A copy, because a discard takes the draft away and its journal path is still needed for the
    // checks below.
    const Draft draft = *document->draft();
    DocumentAccess::draftBanner(*document).show(c.banner == Banner::Case::draftRestored
                                                    ? Banner::draftRestored(services.clock)
                                                    : Banner::originalChanged(services.clock));
    SaveSlot& slot = DocumentAccess::saveSlot(*document);
    // Holding the slot stands for a running save, so it must happen before the choice is made.
    c.saving ? slot.hold() : slot.release();
    const PendingEdit pending{2, 1, "8"};
    switch (c.choice) {
      case 0: document->keepDraft(pending); break;
      case 1: document->discardDraft(pending); break;
      case 2: document->openCurrentOriginal(pending); break;
    }
    DocumentAccess::saveSlot(*document).release();
    services.rt.settle();
    // After a successful discard this reads "<absent>", which does not contain the pending text,
    // so the next check also works without a file.
    const std::string journal = readFileOrAbsent(draft.journalURL());
    // The quotes belong to the search text, so a bare digit 8 elsewhere in the journal does not
    // match.
    EXPECT_EQ(journal.find("\"8\"") != std::string::npos, c.editCommitted) << journal;
    EXPECT_EQ(eventCount(services, "cell_edit_cancelled"), c.editCommitted ? 0 : 1);
    EXPECT_EQ(fs::exists(draft.journalURL()), c.draftStays);
    if (c.saving) {
      EXPECT_EQ(logCount("DocumentModel: a discard was refused while a save runs"), 1);
      EXPECT_TRUE(document->banner().has_value());
    }
    // The log outlives the services of one case. Without clearing it, the second case that saves
    // would count two refusals instead of one.
    tsr::Log::clear();
  }
}

TEST(ClosingTest, TheDocumentFollowsItsFileAndKnowsEveryTrash) {
  ManualServices services;
  // Placing the data home inside the test folder makes data/Trash/files the home trash, so the
  // fourth path below is recognised without touching the user's own.
  const fs::path data = services.folder / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
  services.rt.settle();
  const fs::path renamed = services.folder / "renamed.csv";
  fs::rename(services.folder / "people.csv", renamed);

  document->fileMoved(renamed);
  EXPECT_EQ(document->url(), renamed);
  // Looked up in the store by id, not taken from the document, to show that the move was also
  // recorded on disk.
  std::optional<Draft> stored = draft(services.store(), document->draft()->info.id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->info.originalPath, standardizedPath(renamed).string());
  EXPECT_TRUE(stored->info.bookmark.has_value());
  EXPECT_EQ(logCount("DocumentModel: the file moved"), 1);

  const std::array<fs::path, 5> trashes{
      services.folder / ".Trash" / "renamed.csv",
      services.folder / ".Trashes" / "501" / "renamed.csv",
      services.folder / ".Trash-1000" / "files" / "renamed.csv",
      data / "Trash" / "files" / "renamed.csv",
      services.folder / "x" / ".." / ".Trash" / "renamed.csv",
  };
  for (const fs::path& trash : trashes) {
    SCOPED_TRACE(trash.string());
    // Drops the messages of the previous path, and on the first pass the "file moved" message of
    // the rename above, so the counts below belong to this path.
    tsr::Log::clear();
    document->fileMoved(trash);
    // Repeating the same move must add no second message.
    document->fileMoved(trash);
    EXPECT_TRUE(document->originalTrashed());
    EXPECT_EQ(logCount("DocumentModel: the file moved to the Trash"), 1);
    // The document keeps the last path outside the trash. This is why the way back to renamed is
    // no move: the path equals the one it still has.
    EXPECT_EQ(document->url(), renamed);
    // Saving is refused as long as the original lies in the trash.
    EXPECT_TRUE(std::holds_alternative<SaveRequest::Failed>(document->save().value));
    // Back out to where it was: no move is logged.
    document->fileMoved(renamed);
    EXPECT_FALSE(document->originalTrashed());
    EXPECT_EQ(logCount("DocumentModel: the file moved"), 0);
  }
  // Not a trash: a name that only looks like one.
  for (const fs::path& plain : {services.folder / ".Trash-x" / "a.csv", services.folder / "Trash" / "a.csv",
                                services.folder / ".Trashcan" / "a.csv"}) {
    EXPECT_FALSE(isInTrash(plain)) << plain;
  }
  ::unsetenv("XDG_DATA_HOME");
}

TEST(ClosingTest, AFailedRepointIsReportedAndTheDocumentFollowsAnyway) {
  ManualServices services;
  auto document = indexedFile(services);
  ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
  services.rt.settle();
  // Kept to show that a failed update leaves the old record unchanged, byte for byte.
  const std::string record = readFileOrAbsent(document->draft()->folder / "base.json");
  const fs::path moved = services.folder / "moved.csv";
  {
    // The fault lasts for this block. It hits the rename that puts the new record in place, not a
    // move of the CSV file, which this test does not perform.
    FaultInjector faults;
    faults.fail(Call::rename, EACCES);
    document->fileMoved(moved);
  }
  // Memory and disk now differ: the document uses the new path while base.json still holds the old
  // record.
  EXPECT_EQ(document->url(), moved);
  EXPECT_EQ(eventCount(services, "draft_write_failed"), 1);
  EXPECT_EQ(readFileOrAbsent(document->draft()->folder / "base.json"), record);
  // Untitled and empty sheets never move.
  auto sheet = services.newSheet();
  const fs::path before = sheet->url();
  sheet->fileMoved(moved);
  EXPECT_EQ(sheet->url(), before);
}

TEST(ResultTabsFolderTest, AShellIsMadeOnceAndOnlyForAnIndexedNamedFile) {
  ManualServices services;
  auto document = indexedFile(services);
  EXPECT_FALSE(document->fileDraftID().has_value());
  const std::optional<fs::path> first = document->resultTabsFolder();
  const std::optional<fs::path> second = document->resultTabsFolder();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first, second);
  EXPECT_EQ(tsr::testing::namesIn(services.folder / "Drafts").size(), 1u);
  // No journal or working copy lies beside base.json, which sets a shell apart from the draft of
  // an edited document.
  EXPECT_EQ(tsr::testing::namesIn(*first), std::vector<std::string>{"base.json"});
  EXPECT_EQ(document->fileDraftID(), document->shell()->info.id);
  // The folder is named after the id, so the path and fileDraftID() lead to the same record.
  EXPECT_EQ(first->filename().string(), document->shell()->info.id.raw());
  EXPECT_FALSE(document->draft().has_value());
  EXPECT_EQ(document->shell()->info.fingerprint,
            Fingerprint::of((services.folder / "people.csv").string()));
  EXPECT_FALSE(document->shell()->info.untitled);
  EXPECT_TRUE(document->shell()->info.titleLines);

  // An edited document answers its draft's folder.
  ManualServices other;
  auto edited = indexedFile(other);
  ASSERT_TRUE(edited->commitEdit(0, 0, "Ann"));
  other.rt.settle();
  EXPECT_EQ(edited->resultTabsFolder(), edited->draft()->folder);
  EXPECT_EQ(edited->fileDraftID(), edited->draft()->info.id);
  EXPECT_FALSE(edited->shell().has_value());
}

TEST(ResultTabsFolderTest, NoShellForDocumentsThatMustNotHaveOne) {
  ManualServices services;
  const fs::path path = services.folder.write("people.csv", kPeople);
  auto loading = services.file("people.csv");  // not read yet: its draft may exist
  auto closed = indexedFile(services, kPeople, "closed.csv");
  closed->close();
  auto untitled = services.newSheet();
  auto empty = services.emptySheet();
  for (const auto& document : {loading, closed, untitled, empty}) {
    EXPECT_FALSE(document->resultTabsFolder().has_value());
    EXPECT_FALSE(document->fileDraftID().has_value());
  }
  // Asking must leave no trace: not even the parent folder is created when the answer is empty.
  EXPECT_FALSE(fs::exists(services.folder / "Drafts"));
}

TEST(ResultTabsFolderTest, AShellOfAnUnhashedFileHoldsThePlaceholderAndAFailureIsRetried) {
  ManualServices services;
  auto document = indexedFile(services);
  // Takes the hash away so that the shell has to be made without a known fingerprint.
  DocumentAccess::documentDraft(*document).setBaseFingerprint(std::nullopt);
  {
    FaultInjector faults;
    faults.fail(Call::rename, ENOSPC);
    EXPECT_FALSE(document->resultTabsFolder().has_value());
  }
  EXPECT_EQ(eventCount(services, "draft_write_failed"), 1);
  // The failure is not remembered as a shell. That is what lets the next call try again and
  // succeed once the fault is gone.
  EXPECT_FALSE(document->shell().has_value());
  const std::optional<fs::path> folder = document->resultTabsFolder();
  ASSERT_TRUE(folder.has_value());
  const Fingerprint& placeholder = document->shell()->info.fingerprint;
  EXPECT_EQ(placeholder.size, 0);
  EXPECT_EQ(placeholder.modified, Date::fromUnix(0));
  EXPECT_EQ(placeholder.sha256, "");
}

// A shell found again when the file is opened again is taken back as the
// shell, not as a draft; one made before the read had found it would be a
// second folder that wins the next lookup.
TEST(ResultTabsFolderTest, AReopenedFileTakesItsShellBack) {
  ManualServices services;
  auto document = indexedFile(services);
  const std::optional<fs::path> folder = document->resultTabsFolder();
  tsr::testing::writeFile(*folder / "tabs.json", R"({"tabs":[]})");
  document->close();
  auto again = services.file("people.csv");
  // Before the read the document cannot know of the stored shell, so it gives no folder instead of
  // making another.
  EXPECT_FALSE(again->resultTabsFolder().has_value());
  Task<void> loading = again->load();
  services.rt.settle();
  ASSERT_EQ(again->phase().kind(), DocumentPhase::Case::indexed);
  EXPECT_EQ(again->resultTabsFolder(), folder);
  EXPECT_FALSE(again->draft().has_value());
  EXPECT_EQ(tsr::testing::namesIn(services.folder / "Drafts").size(), 1u);
}

}  // namespace
}  // namespace tsr
