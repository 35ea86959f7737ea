/*
 * Loads documents whose drafts are already on disk and checks what becomes of the edits: replayed
 * under a banner, or held back until the draft is kept or discarded. The fixture's folder, store
 * and telemetry last for a whole test, so loops over drafts write the file anew and get rid of the
 * draft in each round. Loads, reloads and pastes finish only when the test settles the manual
 * runtime, whereas a discard is done when its call returns. The last tests paste text into an
 * empty sheet, which gives it a draft of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/journal.h"
#include "core/foundation/log.h"
#include "core/foundation/recording_telemetry.h"
#include "core/platform/bookmark.h"
#include "support/document_fixtures.h"
#include "support/fault_injection.h"
#include "support/manual_runtime.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::DocumentAccess;
using testing::FaultInjector;
using testing::logMessages;
using testing::namesIn;
using testing::readFile;
using testing::writeFile;

// The new values differ from the file's ann and bob, so a cell tells whether it comes from the
// edits or from the table. Row 0 is the first row below the header.
const Edit kAmy = Edit::operation(Operation::setCell(0, 0, "amy"));
const Edit kBo = Edit::operation(Operation::setCell(1, 0, "bo"));

class DraftRestore : public ::testing::Test {
 protected:
  // Has to stay the first member: members are initialised in the order they are declared, and
  // store and path are both made from services.
  testing::ManualServices services;
  DraftStore store = services.store();
  fs::path path = services.folder.write("people.csv", "name,age\nann,3\nbob,4\n");
  int changes = 0;

  // The log is shared by the tests, so a message left by an earlier one could satisfy logged.
  void SetUp() override { Log::clear(); }

  // Makes a draft for the file as it is at this moment, since the fingerprint and the bookmark are
  // taken here. A test that needs a changed original therefore writes the file after this call.
  // Each edit is appended to the journal in the given order.
  Draft draftOf(const std::vector<Edit>& edits) {
    Draft made = store.create(path, Fingerprint::of(path.string()), bookmarkData(path), [](const AppError&) {});
    for (const Edit& edit : edits) Journal(made).append(edit);
    return made;
  }
  // Opens people.csv as a new document and runs its load to the end; the task makes no headway
  // until settle runs the queued work. The telemetry belongs to services, so a second load in the
  // same test adds its events to those of the first.
  std::shared_ptr<DocumentModel> loaded() {
    auto document = services.file("people.csv");
    document->setOnChange([this] { ++changes; });
    Task<void> loading = document->load();
    services.rt.settle();
    EXPECT_TRUE(loading.isReady());
    return document;
  }
  // Counts from the start of the test, not from the latest load.
  int count(std::string_view event) const {
    int n = 0;
    for (const auto& e : services.telemetry->events()) n += e.name == event;
    return n;
  }
  // Later matches overwrite earlier ones, so a loop over cases gets the event of its own round and
  // not that of the first.
  std::optional<RecordingTelemetry::Event> last(std::string_view event) const {
    std::optional<RecordingTelemetry::Event> found;
    for (const auto& e : services.telemetry->events()) {
      if (e.name == event) found = e;
    }
    return found;
  }
  // A part of a line is enough, so a caller can give the text up to "io(" and leave the details of
  // the error open.
  static bool logged(std::string_view text) {
    for (const auto& line : logMessages()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Sets a file's modification time, keeping or changing its bytes.
  static void setModified(const fs::path& file, time_t seconds) {
    struct utimbuf times {seconds, seconds};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
  }
  static time_t modifiedOf(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mtime;
  }
};

// How the found draft meets the file it was made for.
struct RestoreCase {
  const char* name;
  // Runs after the draft is made and before the document is loaded, in the place of whatever
  // happened to the files between two launches.
  void (*arrange)(const fs::path& file, const Draft& draft);
  std::optional<Banner::Case> banner;
  bool applied;        // the journal's edits show
  bool keepAvailable;  // keep my draft can be offered
};

void unchanged(const fs::path&, const Draft&) {}
// Same size and date, other bytes: only the digest tells.
void sameStampOtherBytes(const fs::path& file, const Draft&) {
  // The dates are read before the write, because writing the file sets a new modification time.
  struct stat st {};
  ::stat(file.c_str(), &st);
  // Only the digit 3 becomes a 5, so the size stays the same.
  writeFile(file, "name,age\nann,5\nbob,4\n");
  struct utimbuf times {st.st_mtime, st.st_mtime};
  ::utime(file.c_str(), &times);
  // utime sets whole seconds only. This call puts the nanoseconds back as well, without which the
  // date would not be quite the same.
  struct timespec exact[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, file.c_str(), exact, 0);
}
void changedWithBaseCopy(const fs::path& file, const Draft&) { writeFile(file, "name,age\nann,3\nbob,4\ncy,5\n"); }
// With the copy of the old bytes gone there is nothing to replay the edits over, so keeping the
// draft can't be offered.
void changedWithoutBaseCopy(const fs::path& file, const Draft& draft) {
  changedWithBaseCopy(file, draft);
  fs::remove(draft.baseURL());
}
// The draft's own copy was written over since: replaying over it would put
// the edits on other bytes.
void changedWithTouchedBaseCopy(const fs::path& file, const Draft& draft) {
  changedWithBaseCopy(file, draft);
  writeFile(draft.baseURL(), "name,age\nzed,1\n");
}

TEST_F(DraftRestore, TheFoundDraftIsRestoredOrWaitsForAChoice) {
  const std::array<RestoreCase, 5> cases{{
      {"unchanged", unchanged, Banner::Case::draftRestored, true, true},
      {"same size and date, other bytes", sameStampOtherBytes, Banner::Case::originalChanged, false, true},
      {"changed, base copy kept", changedWithBaseCopy, Banner::Case::originalChanged, false, true},
      {"changed, base copy gone", changedWithoutBaseCopy, Banner::Case::originalChanged, false, false},
      {"changed, base copy touched", changedWithTouchedBaseCopy, Banner::Case::originalChanged, false, false},
  }};
  for (const auto& c : cases) {
    // The round before may have changed the file, and draftOf takes the fingerprint of whatever it
    // finds.
    writeFile(path, "name,age\nann,3\nbob,4\n");
    const Draft draft = draftOf({kAmy, kBo});
    c.arrange(path, draft);
    auto document = loaded();
    ASSERT_TRUE(document->banner()) << c.name;
    EXPECT_EQ(document->banner()->kind, c.banner) << c.name;
    EXPECT_EQ(document->draft(), draft) << c.name;
    // Edits that are held back still count: the journal's length is 2 whether or not they show.
    EXPECT_EQ(document->journalLength(), 2) << c.name;
    // kAmy sets this cell, so it has a value in the overlay only if the journal was replayed.
    EXPECT_EQ(document->overlay().value(0, 0).has_value(), c.applied) << c.name;
    EXPECT_EQ(document->keepDraftAvailable(), c.keepAvailable) << c.name;
    const auto shown = last("draft_banner_shown");
    ASSERT_TRUE(shown) << c.name;
    // In these cases the edits are applied exactly when the original is unchanged, so the flag is
    // the opposite of applied.
    EXPECT_EQ(shown->properties.at("original_changed"), TelemetryValue(!c.applied)) << c.name;
    EXPECT_EQ(shown->properties.at("keep_available"), TelemetryValue(c.keepAvailable)) << c.name;
    deleteDraft(store, draft);
  }
}

TEST_F(DraftRestore, AFolderOfResultTabsOnlyBecomesTheShell) {
  const Draft draft = draftOf({});
  // Without a journal there are no edits to restore, only tabs. The load then keeps the folder as
  // the shell, and draft stays empty.
  fs::remove(draft.journalURL());
  writeFile(draft.folder / "tabs.json", "[]");
  auto document = loaded();
  EXPECT_EQ(document->shell(), draft);
  EXPECT_FALSE(document->draft());
  EXPECT_FALSE(document->banner());
  EXPECT_EQ(count("draft_banner_shown"), 0);
}

TEST_F(DraftRestore, AnUntitledSheetGrowsToFitItsEditsWithoutABanner) {
  Draft draft = store.createUntitled({}, SheetSize{1000, 26});
  // Lies outside the sheet of 1,000 by 26. Rows and columns count from 0, so row 1500 and column
  // 30 need 1,501 rows and 31 columns.
  Journal(draft).append(Edit::operation(Operation::setCell(1500, 30, "far")));
  // A small position comes after the large one, so the size has to follow the furthest edit and
  // not the last.
  Journal(draft).append(Edit::operation(Operation::setCell(0, 0, "top")));
  auto document = services.reopened(draft);
  Task<void> loading = document->load();
  services.rt.settle();
  ASSERT_TRUE(loading.isReady());
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  EXPECT_FALSE(document->banner());
  EXPECT_EQ(count("draft_banner_shown"), 0);
  EXPECT_EQ(document->overlay().value(1500, 30), "far");
  EXPECT_EQ(document->overlay().value(0, 0), "top");
  EXPECT_EQ(document->table().rowCount(), 1501);
  EXPECT_EQ(document->table().columnCount(), 31);
  // Widths have to grow with the table, or the five added columns would have none.
  EXPECT_EQ(document->columnWidths().size(), 31u);
}

TEST_F(DraftRestore, ColumnWidthsFollowTheRestoredColumnAxis) {
  // The titles differ in length to give two different widths; with equal ones the moved column
  // could not be recognised.
  writeFile(path, "name,a much longer title\nann,3\n");
  const std::vector<double> plain = loaded()->columnWidths();
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_NE(plain[0], plain[1]);
  // Made only after the plain widths are read, as those have to come from a load without edits.
  // The insert at index 1 moves the second column to index 2.
  draftOf({Edit::insertColumns(1, 1)});
  auto document = loaded();
  ASSERT_EQ(document->columnWidths().size(), 3u);
  ASSERT_EQ(document->columnAlignments().size(), 3u);
  EXPECT_EQ(document->columnWidths()[0], plain[0]);
  EXPECT_EQ(document->columnWidths()[2], plain[1]);  // the moved column keeps its width
  // The inserted column has no cells in the file to measure, so its width is that of its title.
  EXPECT_EQ(document->columnWidths()[1], titleWidth(document->overlay().columnName(1, document->table()),
                                                    services.metrics));
  EXPECT_GE(document->columnWidths()[1], 60);
}

// --- The banner's choices.

TEST_F(DraftRestore, KeepMyDraftOnARestoredDraftOnlyHidesTheBanner) {
  draftOf({kAmy});
  auto document = loaded();
  // The generation rises when the table is read again, so an equal value afterwards means that no
  // reload took place.
  const int64_t generation = document->generation();
  document->keepDraft();
  EXPECT_FALSE(document->banner());
  EXPECT_EQ(document->generation(), generation);  // nothing is read again
  EXPECT_EQ(last("draft_kept")->properties.at("via"), TelemetryValue("banner"));
  EXPECT_EQ(document->overlay().value(0, 0), "amy");
}

TEST_F(DraftRestore, KeepMyDraftOverAChangedOriginalReadsTheBaseCopyAndReplaysOverIt) {
  const Draft draft = draftOf({kAmy, kBo});
  writeFile(path, "name,age\nzed,1\n");
  auto document = loaded();
  ASSERT_EQ(document->banner()->kind, Banner::Case::originalChanged);
  EXPECT_EQ(document->table().cell(0, 0), "zed");
  // The banner goes at once, but the base copy is read on the runtime, so the table and the
  // overlay are checked after settle.
  document->keepDraft();
  EXPECT_FALSE(document->banner());
  services.rt.settle();
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  // The changed original has zed as its only row, so a row 1 can come from nowhere but the base
  // copy.
  EXPECT_EQ(document->table().cell(1, 0), "bob");  // the base copy's bytes
  EXPECT_EQ(document->overlay().value(0, 0), "amy");
  EXPECT_EQ(document->overlay().value(1, 0), "bo");
  EXPECT_EQ(document->journalLength(), 2);
  EXPECT_EQ(count("file_opened"), 1);  // a reload reports no read
  // Keeping the draft changes what the document shows and leaves the file itself alone.
  EXPECT_EQ(readFile(path), "name,age\nzed,1\n");
  (void)draft;
}

TEST_F(DraftRestore, KeepMyDraftRefusesABaseCopyThatIsGoneOrNoLongerTheDraftsOwn) {
  struct Case {
    const char* name;
    // Damages the copy before the load. It is null for the two rounds that do so after the load,
    // which the loop picks by their index.
    void (*spoil)(const Draft&);
    const char* log;
  };
  const std::array<Case, 3> cases{{
      {"no base copy at the restore", [](const Draft& d) { fs::remove(d.baseURL()); },
       "DocumentModel: Keep my draft was refused: the draft has no base copy"},
      {"base copy written over after the restore", nullptr, "DocumentModel the draft's base copy: io("},
      {"base copy removed after the restore", nullptr, "DocumentModel the draft's base copy: io("},
  }};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    Log::clear();
    writeFile(path, "name,age\nann,3\nbob,4\n");
    const Draft draft = draftOf({kAmy});
    writeFile(path, "name,age\nzed,1\n");
    if (c.spoil) c.spoil(draft);
    auto document = loaded();
    // The load still found the right copy in these two rounds, so the refusal has to come from
    // keepDraft as it reads the copy again.
    if (i == 1) writeFile(draft.baseURL(), "name,age\nxx,1\n");
    if (i == 2) fs::remove(draft.baseURL());
    const int64_t generation = document->generation();
    document->keepDraft();
    services.rt.settle();
    EXPECT_TRUE(logged(c.log)) << c.name;
    ASSERT_TRUE(document->banner()) << c.name;
    EXPECT_EQ(document->banner()->kind, Banner::Case::originalChanged) << c.name;
    // The banner stays but this choice is withdrawn, so the same failure isn't offered a second
    // time.
    EXPECT_FALSE(document->keepDraftAvailable()) << c.name;
    // A base copy that can't be used must not replace the table already shown, so the generation
    // stays too.
    EXPECT_EQ(document->generation(), generation) << c.name;
    EXPECT_TRUE(document->overlay().isEmpty()) << c.name;
    deleteDraft(store, draft);
  }
}

TEST_F(DraftRestore, DiscardDropsTheEditsAndKeepsAFolderWithResultTabs) {
  for (const bool withTabs : {false, true}) {
    const Draft draft = draftOf({kAmy});
    if (withTabs) writeFile(draft.folder / "tabs.json", "[]");
    auto document = loaded();
    document->discardDraft();
    EXPECT_FALSE(document->draft()) << withTabs;
    EXPECT_FALSE(document->banner()) << withTabs;
    EXPECT_TRUE(document->overlay().isEmpty()) << withTabs;
    EXPECT_EQ(document->journalLength(), 0) << withTabs;
    EXPECT_EQ(last("draft_discarded")->properties.at("via"), TelemetryValue("banner")) << withTabs;
    // The folder goes with the edits unless it holds tabs; then it stays and becomes the
    // document's shell.
    EXPECT_EQ(fs::exists(draft.folder), withTabs) << withTabs;
    EXPECT_FALSE(fs::exists(draft.journalURL())) << withTabs;
    if (withTabs) {
      EXPECT_EQ(document->shell(), std::optional<Draft>(draft));
      deleteDraft(store, draft);
    }
  }
}

TEST_F(DraftRestore, ADiscardThatCannotDropTheEditsChangesNothing) {
  const Draft draft = draftOf({kAmy});
  auto document = loaded();
  {
    // Lives in a block of its own so that it is gone before the checks, which look at the disk
    // themselves.
    FaultInjector faults;
    // All four calls that could delete the draft or move it away fail, so falling back from one to
    // another doesn't help.
    faults.fail(Call::unlinkat, EIO, 1, -1);
    faults.fail(Call::unlink, EIO, 1, -1);
    faults.fail(Call::rmdir, EIO, 1, -1);
    faults.fail(Call::rename, EIO, 1, -1);
    // The draft is dropped before the file is read again. When that fails the reload must not
    // start, or the original would show while the journal still held the edits.
    document->openCurrentOriginal();
  }
  EXPECT_TRUE(logged("DocumentModel the draft delete: io("));
  EXPECT_EQ(last("draft_write_failed")->properties.at("code"), TelemetryValue("io"));
  EXPECT_EQ(document->draft(), draft);
  EXPECT_EQ(document->overlay().value(0, 0), "amy");
  EXPECT_TRUE(fs::exists(draft.journalURL()));
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());  // nothing was read again
  EXPECT_EQ(count("draft_discarded"), 0);
}

TEST_F(DraftRestore, OpenTheCurrentOriginalDiscardsAndReadsAgain) {
  draftOf({kAmy});
  writeFile(path, "name,age\nzed,1\n");
  auto document = loaded();
  // The phase is back at preview when the call returns, and only settle brings it to indexed.
  document->openCurrentOriginal();
  EXPECT_EQ(document->phase(), DocumentPhase::preview());
  services.rt.settle();
  EXPECT_EQ(document->phase(), DocumentPhase::indexed());
  EXPECT_FALSE(document->draft());
  EXPECT_FALSE(document->banner());
  EXPECT_EQ(document->table().cell(0, 0), "zed");
  // This value tells the choice from a plain discard, which reports "banner".
  EXPECT_EQ(last("draft_discarded")->properties.at("via"), TelemetryValue("banner_new_file"));
  EXPECT_EQ(count("file_opened"), 1);
}

TEST_F(DraftRestore, ADraftDeletedElsewhereReadsTheOriginalAgainOnlyAfterKeepMyDraft) {
  // If the draft was not kept, the table already comes from the original and only the overlay has
  // to go. If it was kept over a changed file, the table comes from the base copy, which is
  // deleted with the draft, so the file is read again and ann becomes zed.
  for (const bool kept : {false, true}) {
    writeFile(path, "name,age\nann,3\nbob,4\n");
    const Draft draft = draftOf({kAmy});
    if (kept) writeFile(path, "name,age\nzed,1\n");
    auto document = loaded();
    if (kept) {
      document->keepDraft();
      services.rt.settle();
      ASSERT_EQ(document->table().cell(0, 0), "ann") << kept;  // from the base copy
    }
    // The files go first and the document hears of it afterwards, so until the next call it still
    // holds a draft that is no longer on disk.
    deleteDraft(store, draft);
    const int64_t generation = document->generation();
    document->draftDeletedElsewhere();
    services.rt.settle();
    EXPECT_FALSE(document->draft()) << kept;
    EXPECT_TRUE(document->overlay().isEmpty()) << kept;
    EXPECT_EQ(document->generation() > generation, kept) << kept;
    EXPECT_EQ(document->table().cell(0, 0), kept ? "zed" : "ann") << kept;
  }
}

TEST_F(DraftRestore, WorkingCopySettledReturnsAtOnceWhenNothingWrites) {
  auto document = loaded();
  Task<void> settled = document->workingCopySettled();
  // Running the main queue is enough, as there is no write for the task to wait for.
  services.rt.runMain();
  EXPECT_TRUE(settled.isReady());
}

// --- Pasting into the empty sheet.

TEST_F(DraftRestore, PastedTextBecomesAnUntitledSheetWithItsExactBytes) {
  auto sheet = services.emptySheet();
  // Trimming or parsing would lose the leading spaces and the blank last line, so equal bytes show
  // that the text was written as it came.
  const std::string text = "  a,b\n1,2\n\n";
  Task<bool> pasted = sheet->paste(text);
  services.rt.settle();
  ASSERT_TRUE(pasted.isReady());
  EXPECT_TRUE(pasted.result());
  EXPECT_FALSE(sheet->isEmptySheet());
  EXPECT_TRUE(sheet->isUntitled());
  ASSERT_TRUE(sheet->draft());
  EXPECT_EQ(readFile(sheet->draft()->baseURL()), text);
  // No file of the user's stands behind the sheet, so its url is the draft's own base file.
  EXPECT_EQ(sheet->url(), sheet->draft()->baseURL());
  EXPECT_EQ(sheet->phase(), DocumentPhase::indexed());
  const auto reported = last("sheet_pasted");
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->properties.at("delimiter"), TelemetryValue("comma"));
  EXPECT_EQ(sheet->statusLine().draft, "Pasted · not saved to a file");

  // The sheet is no longer empty: a second paste is refused silently.
  const size_t events = services.telemetry->events().size();
  // The task still completes, with false, and the number of events stays the same: not even a
  // failed paste is reported.
  Task<bool> again = sheet->paste("x,y\n");
  services.rt.settle();
  EXPECT_FALSE(again.result());
  EXPECT_EQ(services.telemetry->events().size(), events);
}

TEST_F(DraftRestore, APasteOfNothingOrWithoutADraftLeavesTheEmptySheet) {
  struct Case {
    const char* name;
    std::string text;
    bool failDraft;
    const char* code;
  };
  const std::array<Case, 2> cases{{
      {"blank text", " \n\t\r\n ", false, "no_text"},
      {"no draft can be made", "a,b\n", true, "io"},
  }};
  for (const auto& c : cases) {
    auto sheet = services.emptySheet();
    Task<bool> pasted = [&] {
      if (!c.failDraft) return sheet->paste(c.text);
      // The faults have to hold until the paste has tried to make its draft. That is why runMain
      // is called in here, before the injector ends with the return.
      FaultInjector faults;
      // Both ways of making a folder fail, so no draft can be made whichever one is used.
      faults.fail(Call::mkdir, EIO, 1, -1);
      faults.fail(Call::mkdtemp, EIO, 1, -1);
      Task<bool> task = sheet->paste(c.text);
      services.rt.runMain();
      return task;
    }();
    services.rt.settle();
    ASSERT_TRUE(pasted.isReady()) << c.name;
    EXPECT_FALSE(pasted.result()) << c.name;
    // The sheet still counts as empty, so a later paste isn't refused as it is once a sheet has
    // its text.
    EXPECT_TRUE(sheet->isEmptySheet()) << c.name;
    EXPECT_FALSE(sheet->draft()) << c.name;
    EXPECT_EQ(last("sheet_paste_failed")->properties.at("code"), TelemetryValue(c.code)) << c.name;
  }
}

}  // namespace
}  // namespace tsr
