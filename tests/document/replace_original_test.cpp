/*
 * Drives saving an edited CSV file back over its original, from the sheet shown to the final bytes
 * on disk. Typically a test builds a document with one edit, takes the state the sheet would show,
 * disturbs the file or the edits, and then confirms the replace with that earlier state. The
 * document must refuse when the state no longer fits what it finds, and keep the edits. Queued
 * work moves when a test calls runMain or settle, and timed saves when it advances the scheduler,
 * so the order of these calls matters.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/foundation/log.h"
#include "core/view/view_store.h"
#include "support/document_fixtures.h"
#include "support/temporary_folder.h"
#include "support/fault_injection.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::DocumentAccess;
using tsr::testing::ManualServices;

constexpr const char* kPeople = "name,age\nAda,36\nBob,41\nCy,7\n";
constexpr const char* kEdited = "name,age\nAnn,36\nBob,41\nCy,7\n";

using tsr::testing::readFileOrAbsent;

// Builds the document by hand instead of loading it. The base fingerprint is taken from the file
// as it stands, and then cell (0, 0) goes from Ada to Ann, so kPeople stays on disk while the
// document holds the edit.
std::shared_ptr<DocumentModel> editedFile(ManualServices& services) {
  const fs::path path = services.folder.write("people.csv", kPeople);
  auto document = services.file("people.csv");
  document->setTable(CSVFile::open(path)->preview(1 << 20));
  DocumentAccess::documentDraft(*document).setBaseFingerprint(Fingerprint::of(path.string()));
  document->setPhase(DocumentPhase::indexed());
  EXPECT_TRUE(document->commitEdit(0, 0, "Ann"));
  return document;
}

// Asks for a save and unwraps the state from either answer that carries one. This is no plain
// getter: it also leaves a hash pending in the save slot and reports the sheet as shown, which
// later tests rely on.
ReplaceSheetState sheetState(DocumentModel& document) {
  const SaveRequest request = document.save();
  if (const auto* sheet = std::get_if<SaveRequest::ShowSheet>(&request.value)) return sheet->state;
  if (const auto* direct = std::get_if<SaveRequest::ReplaceDirectly>(&request.value)) {
    return direct->state;
  }
  ADD_FAILURE() << "no sheet state";
  return {};
}

SaveRequest answerOf(ManualServices& services, const Task<SaveRequest>& task) {
  services.rt.settle();
  EXPECT_TRUE(task.isReady());
  return task.result();
}

bool logged(const std::string& message) {
  for (const std::string& line : Log::lines()) {
    if (line.find(message) != std::string::npos) return true;
  }
  return false;
}

int eventCount(ManualServices& services, const std::string& name) {
  int count = 0;
  for (const auto& event : services.telemetry->events()) count += event.name == name;
  return count;
}

// UTIME_OMIT leaves the access time alone. The nanoseconds are set too, which lets a test put back
// exactly the date it read.
void setModified(const fs::path& path, timespec modified) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = modified;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec modifiedTime(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

TEST(ReplaceOriginalTest, AConfirmedReplaceWritesTheEditsAndForgetsTheDraft) {
  ManualServices services;
  auto document = editedFile(services);
  // Copied now because the document has no draft after the replace, and the folder's path is still
  // needed to see that it is gone.
  const Draft draft = *document->draft();
  const ReplaceSheetState state = sheetState(*document);
  Task<SaveRequest> replacing = document->confirmReplace(state, true, false);
  services.rt.runMain();  // up to the hash, which the pool has not run
  EXPECT_TRUE(document->isSaving());
  EXPECT_FALSE(document->acceptsEdits());
  EXPECT_EQ(answerOf(services, replacing), SaveRequest::replaced());
  EXPECT_FALSE(document->isSaving());
  EXPECT_EQ(readFileOrAbsent(document->url()), kEdited);
  EXPECT_FALSE(document->draft().has_value());
  EXPECT_TRUE(document->overlay().isEmpty());
  EXPECT_FALSE(document->canUndo());
  EXPECT_FALSE(fs::exists(draft.folder));
  EXPECT_TRUE(document->dontAskAgain());
  EXPECT_EQ(eventCount(services, "replace_sheet_replaced"), 1);
  EXPECT_EQ(eventCount(services, "file_saved"), 1);
  // Read again: the table is the file as written.
  EXPECT_EQ(document->cell(0, 0), "Ann");
  // The same sheet a second time: the stamp no longer matches.
  Task<SaveRequest> again = document->confirmReplace(state, false, false);
  const SaveRequest second = answerOf(services, again);
  ASSERT_EQ(second.kind(), SaveRequest::Case::failed);
  EXPECT_EQ(std::get<SaveRequest::Failed>(second.value).error, AppError::originalChanged());
  EXPECT_EQ(readFileOrAbsent(document->url()), kEdited);
}

// One thing that can happen between the sheet and the button, with the answer it must lead to. An
// empty error isn't compared, as for the removed original, where the kind alone is checked. With
// written false, the bytes, the overlay and the don't-ask choice must come out unchanged.
struct ReplaceCase {
  const char* name;
  // Runs between the sheet and the Replace button.
  std::function<void(ManualServices&, DocumentModel&, ReplaceSheetState&)> meanwhile;
  SaveRequest::Case answer;
  std::optional<AppError> error;
  const char* logLine;  // or null
  bool written;
};

TEST(ReplaceOriginalTest, EachCheckBeforeTheWriteHasItsAnswer) {
  const std::vector<ReplaceCase> cases{
      {"date changed, same content",
       [](ManualServices&, DocumentModel& d, ReplaceSheetState&) {
         setModified(d.url(), timespec{1'600'000'000, 0});
       },
       SaveRequest::Case::failed, AppError::originalChanged(),
       "the original changed after the Replace sheet showed", false},
      {"same size and date, other bytes",
       [](ManualServices&, DocumentModel& d, ReplaceSheetState&) {
         // The date is read first because the write moves it. Mode r+b doesn't truncate, so nbme
         // lies over name, 4 bytes for 4, and the file keeps its 28 bytes.
         const timespec before = modifiedTime(d.url());
         std::FILE* f = std::fopen(d.url().c_str(), "r+b");
         std::fputs("nbme", f);
         std::fclose(f);
         setModified(d.url(), before);
       },
       SaveRequest::Case::failed, AppError::originalChanged(),
       "the original's content changed with the same size and date", false},
      {"a change the sheet already named, untouched since",
       [](ManualServices&, DocumentModel& d, ReplaceSheetState& state) {
         // Acts as a sheet that already told of the change. The date it names is the file's own,
         // cut to whole seconds, so the replace may go on.
         state.originalChangedAt = Date::fromUnix(modifiedTime(d.url()).tv_sec);
       },
       SaveRequest::Case::replaced, std::nullopt, nullptr, true},
      {"other bytes after a sheet that named a change",
       [](ManualServices&, DocumentModel& d, ReplaceSheetState& state) {
         const timespec before = modifiedTime(d.url());
         std::FILE* f = std::fopen(d.url().c_str(), "r+b");
         // Eight bytes over eight, of which just the e of age turns into f. With the date put
         // back, size and date fit the sheet while the content doesn't.
         std::fputs("name,agf", f);
         std::fclose(f);
         setModified(d.url(), before);
         state.originalChangedAt = Date::fromUnix(before.tv_sec);
       },
       SaveRequest::Case::failed, AppError::originalChanged(),
       "the original changed after the Replace sheet showed", false},
      {"draft discarded while the sheet was up",
       [](ManualServices&, DocumentModel& d, ReplaceSheetState&) { d.discardDraft(); },
       SaveRequest::Case::nothingToSave, std::nullopt, nullptr, false},
      {"edits changed after the sheet",
       [](ManualServices&, DocumentModel& d, ReplaceSheetState&) {
         EXPECT_TRUE(d.commitEdit(1, 0, "Bea"));
       },
       SaveRequest::Case::failed, AppError::consentStale(),
       "the changes differ from the reviewed ones", false},
      {"original removed",
       [](ManualServices&, DocumentModel& d, ReplaceSheetState&) { fs::remove(d.url()); },
       SaveRequest::Case::failed, std::nullopt, nullptr, false},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by the rounds, so a line left by an earlier case could otherwise satisfy
    // this one.
    Log::clear();
    ManualServices services;
    auto document = editedFile(services);
    ReplaceSheetState state = sheetState(*document);
    c.meanwhile(services, *document, state);
    // Taken after the disturbance, so the comparison below shows what the replace itself did.
    const std::string onDisk = readFileOrAbsent(document->url());
    const Overlay overlay = document->overlay();
    Task<SaveRequest> replacing = document->confirmReplace(state, true, false);
    const SaveRequest answer = answerOf(services, replacing);
    EXPECT_EQ(answer.kind(), c.answer);
    if (c.error) {
      EXPECT_EQ(std::get<SaveRequest::Failed>(answer.value).error, *c.error);
    }
    if (c.logLine) {
      EXPECT_TRUE(logged(c.logLine));
    }
    if (c.written) {
      EXPECT_NE(readFileOrAbsent(document->url()), onDisk);
      EXPECT_EQ(eventCount(services, "file_saved"), 1);
    } else {
      EXPECT_EQ(readFileOrAbsent(document->url()), onDisk);
      EXPECT_EQ(eventCount(services, "file_saved"), 0);
      EXPECT_EQ(document->overlay(), overlay);
      // The tick was passed as true, yet it must not stick when nothing was written.
      EXPECT_FALSE(document->dontAskAgain());
    }
    if (answer.kind() == SaveRequest::Case::failed) {
      EXPECT_EQ(eventCount(services, "file_save_failed"), 1);
      EXPECT_TRUE(logged("DocumentModel replace: "));
    }
    EXPECT_FALSE(document->isSaving());
  }
}

// Another program changes the file after the edit (the sheet says so), then
// rewrites it in place with the same size and the date put back: the replace
// would splice the edits into bytes nobody saw, whenever the sheet's hash ran.
TEST(ReplaceOriginalTest, ARewriteSinceASheetThatNamedAChangeIsRefused) {
  // Both texts have 28 bytes (the rewritten one is 15 + 3 + 10), so writing in place leaves no
  // tail of the old content and no change in size to notice.
  const std::string changed = "name,age\nAda,99\nBob,41\nCy,7\n";
  const std::string rewritten = "omega,7,8,9,10\nzz\nxxxxxxxxx\n";
  ASSERT_EQ(changed.size(), std::string(kPeople).size());
  ASSERT_EQ(rewritten.size(), changed.size());
  const auto inPlace = [](const fs::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  for (bool hashedFirst : {false, true}) {
    SCOPED_TRACE(hashedFirst ? "hash before the rewrite" : "hash after the rewrite");
    ManualServices services;
    auto document = editedFile(services);
    services.rt.settle();
    const timespec read = modifiedTime(document->url());
    inPlace(document->url(), changed);
    // Five seconds past the date the document started from, so the change shows even if both
    // writes fell within one tick of the file system's clock.
    setModified(document->url(), timespec{read.tv_sec + 5, 0});
    const ReplaceSheetState state = sheetState(*document);
    ASSERT_TRUE(state.originalChangedAt.has_value());
    // The rounds put the sheet's hash on either side of the rewrite. Settled here, it has run over
    // the changed bytes; left alone, it gets its turn when answerOf settles, after the rewrite.
    if (hashedFirst) services.rt.settle();
    const timespec shown = modifiedTime(document->url());
    inPlace(document->url(), rewritten);
    setModified(document->url(), shown);
    const Overlay overlay = document->overlay();

    Task<SaveRequest> replacing = document->confirmReplace(state, false, false);
    const SaveRequest answer = answerOf(services, replacing);
    ASSERT_EQ(answer.kind(), SaveRequest::Case::failed);
    EXPECT_EQ(std::get<SaveRequest::Failed>(answer.value).error, AppError::originalChanged());
    EXPECT_EQ(readFileOrAbsent(document->url()), rewritten);
    EXPECT_TRUE(document->draft().has_value());
    EXPECT_EQ(document->overlay(), overlay);
    EXPECT_EQ(eventCount(services, "file_saved"), 0);
  }
}

// Reads the table through the document, pending edits included, so that the result can be compared
// before and after a write. Row 0 is the first row under a header.
std::vector<std::vector<std::string>> shownCells(const DocumentModel& document) {
  std::vector<std::vector<std::string>> cells;
  for (int64_t row = 0; row < document.rowCount(); ++row) {
    std::vector<std::string>& line = cells.emplace_back();
    for (int64_t column = 0; column < document.columnCount(); ++column) {
      line.push_back(document.cell(row, column));
    }
  }
  return cells;
}

struct LayoutCase {
  const char* name;
  const char* text;
  // Edits that make the top of the written file read otherwise when sniffed afresh.
  std::function<void(ManualServices&, DocumentModel&)> edit;
  bool remembered;  // a later open reads it in that layout too
};

// After its own replace or save as, a document shows the table it wrote: the
// file is read back in the layout shown, whatever a fresh sniff makes of it,
// and a layout with a header row stays with the saved view for a later open.
TEST(ReplaceOriginalTest, ItsOwnWriteIsReadBackInTheLayoutItShowed) {
  const auto settled = [](ManualServices& services, Task<bool> task) {
    services.rt.settle();
    EXPECT_TRUE(task.isReady() && task.result());
  };
  const std::vector<LayoutCase> cases{
      {"empty rows above a table without a header", "1,2,3\n4,5,6\n7,8,9\n",
       [&](ManualServices& services, DocumentModel& d) {
         d.select(GridSelection(*ClosedRange::of(0, 1), *ClosedRange::of(0, 2)));
         settled(services, d.insertRows(RowSide::above, TableEditVia::menu));
       },
       false},
      {"a header left with one name", "name,qty,note\na,1,x\nb,2,y\nc,3,z\n",
       [&](ManualServices& services, DocumentModel& d) {
         // The two renames leave a header of one name and two blanks, which a fresh sniff of the
         // written file takes for another layout.
         settled(services, d.renameColumn(1, "", TableEditVia::doubleClick));
         settled(services, d.renameColumn(2, "", TableEditVia::doubleClick));
       },
       true},
  };
  for (const LayoutCase& c : cases) {
    for (const bool replacing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (replacing ? ", replace" : ", save as"));
      ManualServices services;
      const fs::path path = services.folder.write("table.csv", c.text);
      // Shared by each document this round opens, so a view saved by the first one is there for
      // the second.
      const auto views = std::make_shared<ViewStore>(services.folder / "Views");
      const auto open = [&](const fs::path& file) {
        auto document = DocumentModel::make(file, OpenSource::dialog, services.services(views),
                                            std::nullopt);
        Task<void> loading = document->load();
        services.rt.settle();
        EXPECT_TRUE(loading.isReady());
        return document;
      };
      auto document = open(path);
      c.edit(services, *document);
      services.scheduler->advance(1.0);  // a view save the edits asked for is done
      services.rt.settle();
      const HeaderLayout shown = document->table().layout();
      const auto cells = shownCells(*document);

      fs::path target = path;
      if (replacing) {
        Task<SaveRequest> replaced = document->confirmReplace(sheetState(*document), false, false);
        ASSERT_EQ(answerOf(services, replaced), SaveRequest::replaced());
      } else {
        target = services.folder / "copy.csv";
        Task<void> saving = document->saveAs(target);
        services.rt.settle();
        ASSERT_TRUE(saving.isReady());
      }
      const auto sniffed = CSVFile::open(target);
      // Without a difference here the checks below would pass even if the document simply sniffed
      // its own file again, so they would prove nothing.
      ASSERT_NE(HeaderLayout(sniffed->titles().count, sniffed->dialect().hasHeader), shown)
          << "the fixture no longer reads otherwise afresh";
      EXPECT_EQ(document->table().layout(), shown);
      EXPECT_EQ(shownCells(*document), cells);

      services.scheduler->advance(1.0);  // the view's save
      services.rt.settle();
      if (c.remembered) {
        // A new document has the file and the shared view store to go by. The file alone reads
        // otherwise, so the layout must come from the saved view.
        auto again = open(target);
        EXPECT_EQ(again->table().layout(), shown);
        EXPECT_EQ(shownCells(*again), cells);
      }
    }
  }
}

TEST(ReplaceOriginalTest, AFailedReplaceArmsTheWorkingCopyAgainAndADoneOneDoesNot) {
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails);
    ManualServices services;
    auto document = editedFile(services);
    ReplaceSheetState state = sheetState(*document);
    // The extra edit makes the state stale, so this round ends in a refusal and the other goes
    // through. The working copy is armed in both beforehand, so the check after the replace sees
    // the replace's own effect.
    if (fails) {
      EXPECT_TRUE(document->commitEdit(1, 0, "Bea"));  // stale consent
    }
    ASSERT_TRUE(document->workingCopyArmed());
    Task<SaveRequest> replacing = document->replaceDirectly(state);
    (void)answerOf(services, replacing);
    EXPECT_EQ(document->workingCopyArmed(), fails);
    EXPECT_FALSE(document->dontAskAgain());
  }
}

TEST(ReplaceOriginalTest, ASecondSaveWaitsForTheSlot) {
  ManualServices services;
  auto document = editedFile(services);
  const ReplaceSheetState state = sheetState(*document);
  Task<SaveRequest> first = document->confirmReplace(state, false, false);
  Task<SaveRequest> second = document->confirmReplace(state, false, false);
  // The first replace holds the slot, so the waiters are the second replace and this task, 2 in
  // all.
  Task<void> settled = document->savesSettled();
  services.rt.runMain();
  EXPECT_EQ(DocumentAccess::saveSlot(*document).waiters().count(), 2u);
  services.rt.settle();
  EXPECT_EQ(first.result(), SaveRequest::replaced());
  // The second ran its own checks after the first: the file is not the reviewed one.
  EXPECT_EQ(second.result().kind(), SaveRequest::Case::failed);
  EXPECT_TRUE(settled.isReady());
}

TEST(ReplaceOriginalTest, TheSheetsOtherChoicesCancelTheHash) {
  ManualServices services;
  auto document = editedFile(services);
  const ReplaceSheetState state = sheetState(*document);
  auto& pending = DocumentAccess::saveSlot(*document).pendingHash();
  ASSERT_TRUE(pending.has_value());
  // Copied out first: cancelReplace empties the optional, and the copy is what remains to ask
  // whether the task was cancelled.
  const Task<std::variant<Fingerprint, AppError>> hash = pending->task;
  document->cancelReplace(state, true);
  EXPECT_TRUE(hash.isCancelled());
  EXPECT_FALSE(pending.has_value());
  (void)sheetState(*document);
  // The sheet was asked for again just before, since cancelReplace had emptied the pending hash
  // and this choice needs one to drop.
  document->chooseSaveAs(state, false);
  EXPECT_FALSE(pending.has_value());
  document->replaceSheetDontAskToggled(true);
  document->titleSaveClicked();
  const auto& events = services.telemetry->events();
  ASSERT_GE(events.size(), 4u);
  using Event = RecordingTelemetry::Event;
  // Counted from the end, so events from the setup and the first sheet don't matter. The first of
  // the four is compared with its own properties, so its name alone counts.
  const std::vector<Event> tail(events.end() - 4, events.end());
  EXPECT_EQ(tail[0], (Event{"replace_sheet_shown", tail[0].properties}));
  EXPECT_EQ(tail[1], (Event{"replace_sheet_saved_as", {{"dont_ask_ticked", false}}}));
  EXPECT_EQ(tail[2], (Event{"replace_sheet_dont_ask_toggled", {{"on", true}}}));
  EXPECT_EQ(tail[3], (Event{"title_save_clicked", {{"untitled", false}}}));
  EXPECT_FALSE(document->dontAskAgain());
  services.rt.settle();
}

TEST(ReplaceOriginalTest, SaveWhenLoadedWaitsForTheIndex) {
  ManualServices services;
  const fs::path path = services.folder.write("people.csv", kPeople);
  auto document = services.file("people.csv");
  // Asked before the document has a table, so the task must stay pending through runMain until the
  // table is in and the phase turns to indexed.
  Task<SaveRequest> saving = document->saveWhenLoaded();
  services.rt.runMain();
  EXPECT_FALSE(saving.isReady());
  document->setTable(CSVFile::open(path)->preview(1 << 20));
  document->setPhase(DocumentPhase::indexed());
  services.rt.runMain();
  ASSERT_TRUE(saving.isReady());
  EXPECT_EQ(saving.result(), SaveRequest::nothingToSave());
}

// Whatever system call of the replace fails, the original holds its old or
// its new bytes, and when it holds the old ones every edit is still there.
TEST(ReplaceOriginalTest, EveryFailingCallLeavesTheOriginalWholeAndTheEditsKept) {
  // Also after a sheet that named a change, whose check reads the file's status.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "sheet named a change" : "sheet saw the draft's original");
    const auto sheet = [named](DocumentModel& document) {
      ReplaceSheetState state = sheetState(document);
      // Makes the state say that the sheet named a change, dated as the file it saw. The file is
      // untouched since, so without a fault the replace still goes through.
      if (named) state.originalChangedAt = state.fingerprintSeen.modified;
      return state;
    };
    // A run without faults counts the system calls of one replace. If it made 30, the loop below
    // would fail calls 0 to 29, one per round, each on a fresh document.
    size_t calls = 0;
    {
      ManualServices services;
      auto document = editedFile(services);
      const ReplaceSheetState state = sheet(*document);
      // Ends the work the sheet started before the injector begins to count. The rounds below
      // settle at the same point, so that number k means the same call there.
      services.rt.settle();
      testing::FaultInjector counting;
      Task<SaveRequest> replacing = document->confirmReplace(state, false, false);
      ASSERT_EQ(answerOf(services, replacing), SaveRequest::replaced());
      calls = counting.calls().size();
    }
    ASSERT_GT(calls, 10u);
    for (size_t k = 0; k < calls; ++k) {
      SCOPED_TRACE(k);
      ManualServices services;
      auto document = editedFile(services);
      const ReplaceSheetState state = sheet(*document);
      services.rt.settle();
      const Overlay overlay = document->overlay();
      // The edits must survive on disk and not just in the overlay, so the journal's bytes are
      // kept for comparison.
      const std::string journal = readFileOrAbsent(document->draft()->journalURL());
      SaveRequest answer;
      {
        // Gone before the file and the journal are read back, so the checks themselves don't meet
        // the fault.
        testing::FaultInjector faults;
        faults.failAt(k, EIO);
        Task<SaveRequest> replacing = document->confirmReplace(state, false, false);
        answer = answerOf(services, replacing);
      }
      const std::string onDisk = readFileOrAbsent(document->url());
      // Either whole text will do, since the failing call may come before or after the new bytes
      // are in place. A mix or a cut file won't.
      EXPECT_TRUE(onDisk == kPeople || onDisk == kEdited) << onDisk;
      if (answer.kind() == SaveRequest::Case::failed) {
        EXPECT_EQ(document->overlay(), overlay);
        ASSERT_TRUE(document->draft().has_value());
        EXPECT_EQ(readFileOrAbsent(document->draft()->journalURL()), journal);
      } else {
        // A fault need not stop the replace. One that goes through must report plain success, and
        // then the new bytes have to be there.
        EXPECT_EQ(answer, SaveRequest::replaced());
        EXPECT_EQ(onDisk, kEdited);
      }
      EXPECT_FALSE(document->isSaving());
    }
  }
}

}  // namespace
}  // namespace tsr
