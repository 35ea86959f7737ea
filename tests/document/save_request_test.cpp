/*
 * Checks how a save request is answered and how a later replace is guarded against an original
 * that changed meanwhile. A request returns its answer at once, without writing; when a replace is
 * possible it also leaves a hash of the original running in the save slot. The sheet's state
 * carries what was seen of the file at that moment, and with it the caller takes the hash and has
 * the result checked against the file, the draft and the state. Tests therefore keep the order
 * edit, save, change the file, check, and read events and log lines for the reason given. Hash
 * tasks advance only when the runtime is settled.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/document/encodability.h"
#include "core/document/document_model.h"
#include "core/foundation/log.h"
#include "support/document_fixtures.h"
#include "support/event_printer.h"
#include "support/fault_injection.h"

namespace tsr {
namespace {

using tsr::testing::DocumentAccess;
using tsr::testing::indexedFile;
using tsr::testing::ManualServices;
using Event = RecordingTelemetry::Event;
using Hash = std::variant<Fingerprint, AppError>;

constexpr const char* kPeople = tsr::testing::kPeopleCSV;

// An indexed file with one journaled edit, so with its draft.
std::shared_ptr<DocumentModel> editedFile(ManualServices& services,
                                          const std::string& value = "Ann") {
  auto document = indexedFile(services);
  EXPECT_TRUE(document->commitEdit(0, 0, value));
  // The draft must exist as soon as the edit is committed, without settling; tests below copy or
  // compare it right away.
  EXPECT_TRUE(document->draft().has_value());
  return document;
}

timespec modifiedTime(const std::filesystem::path& path) {
  // Zeroed first, so a failed stat is reported by the expectation and yields a time of zero, not
  // an undefined one.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// Exactly to the nanosecond, as a tool that restores a file's date does.
void setModified(const std::filesystem::path& path, timespec modified) {
  // Entry 0 is the access time, entry 1 the modification time. UTIME_OMIT leaves the access time
  // as it is, and the seconds beside it are ignored.
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = modified;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Sets the nanoseconds to zero, so it suits moving a date but not restoring one exactly.
void setModified(const std::filesystem::path& path, time_t seconds) {
  setModified(path, timespec{seconds, 0});
}

// Finds the message as part of a line. The log outlives a single test, so callers clear it first
// lest an older line match.
bool logged(const std::string& message) {
  for (const std::string& line : Log::lines()) {
    if (line.find(message) != std::string::npos) return true;
  }
  return false;
}

// Ends the document and lets the hash it left queued run into its
// cancellation, so that no task outlives the test.
void finish(ManualServices& services, std::shared_ptr<DocumentModel>& document) {
  // The document goes first: its end cancels the hash, and settling then lets the cancelled task
  // finish while the services still exist.
  document.reset();
  services.rt.settle();
}

// One row of the table below. The events are those of the save request alone, not those caused by
// building the document.
struct SaveCase {
  const char* name;
  std::function<std::shared_ptr<DocumentModel>(ManualServices&)> make;
  SaveRequest::Case answer;
  std::vector<Event> events;
  // True for the answers that can lead to a replace: the sheet and the direct replace. The others
  // must leave no hash pending.
  bool startsHash;
};

// Several documents meet more than one condition, which pins down which check comes first. The one
// being saved has edits that would otherwise show the sheet, and the untitled one has a readable
// original, yet both are answered by the earlier check.
TEST(SaveRequestTest, EachCheckGivesItsAnswerInOrder) {
  const auto skipped = [](const char* reason) {
    return std::vector<Event>{{"save_skipped", {{"reason", reason}}}};
  };
  const std::vector<SaveCase> cases{
      {"empty sheet", [](ManualServices& s) { return s.emptySheet(); },
       SaveRequest::Case::nothingToSave, skipped("empty_sheet"), false},
      {"new sheet without an edit", [](ManualServices& s) { return s.newSheet(); },
       SaveRequest::Case::nothingToSave, skipped("empty_sheet"), false},
      {"new sheet with its draft",
       [](ManualServices& s) {
         // Unlike the new sheet above, this one has an edit and so something to write, but no file
         // to replace.
         auto d = s.newSheet();
         EXPECT_TRUE(d->commitEdit(0, 0, "x"));
         return d;
       },
       SaveRequest::Case::needsSaveAs, {{"save_panel_shown", {{"untitled", true}}}}, false},
      {"saving",
       [](ManualServices& s) {
         auto d = editedFile(s);
         // Holding the slot stands for a save in progress, without having to run one.
         DocumentAccess::saveSlot(*d).hold();
         return d;
       },
       SaveRequest::Case::nothingToSave, skipped("saving"), false},
      {"untitled with edits",
       [](ManualServices& s) {
         auto d = editedFile(s);
         // Only the flag changes; the file is still there and would allow a replace.
         DocumentAccess::identity(*d).setUntitled(true);
         return d;
       },
       SaveRequest::Case::needsSaveAs, {{"save_panel_shown", {{"untitled", true}}}}, false},
      {"no edits", [](ManualServices& s) { return indexedFile(s); },
       SaveRequest::Case::nothingToSave, skipped("no_changes"), false},
      {"no edits left, draft attached",
       [](ManualServices& s) {
         auto d = editedFile(s);
         // Undo empties the edits while the draft stays attached, so the answer must depend on the
         // edits and not on the presence of a draft.
         EXPECT_TRUE(d->undo());
         return d;
       },
       SaveRequest::Case::nothingToSave, skipped("no_changes"), false},
      {"original in the Trash",
       [](ManualServices& s) {
         auto d = editedFile(s);
         // The file remains readable at its path, so the flag alone has to stop the save, before
         // the file is looked at.
         DocumentAccess::identity(*d).setOriginalTrashed(true);
         return d;
       },
       SaveRequest::Case::failed,
       {{"file_save_failed", {{"code", "original_missing"}, {"kind", "replace"}}}}, false},
      {"original gone",
       [](ManualServices& s) {
         auto d = editedFile(s);
         // Here the flag is not set and reading the file fails instead, which gives an io error
         // with its cause rather than the code for a missing original.
         std::filesystem::remove(d->url());
         return d;
       },
       SaveRequest::Case::failed,
       {{"file_save_failed", {{"code", "io"}, {"cause", "cocoa_ENOENT"}, {"kind", "replace"}}}},
       false},
      {"edited", [](ManualServices& s) { return editedFile(s); }, SaveRequest::Case::showSheet,
       {{"replace_sheet_shown", {{"rows_changed_bucket", "1-9"}, {"original_changed", false}}}},
       true},
      {"don't ask again",
       [](ManualServices& s) {
         auto d = editedFile(s);
         // No event is expected, since no sheet is shown, but the hash starts all the same because
         // the replace needs it.
         DocumentAccess::saveSlot(*d).setDontAskAgain(true);
         return d;
       },
       SaveRequest::Case::replaceDirectly, {}, true},
      {"don't ask again, original changed",
       [](ManualServices& s) {
         auto d = editedFile(s);
         DocumentAccess::saveSlot(*d).setDontAskAgain(true);
         // Any date other than the one in the draft's base fingerprint would do. The change
         // outweighs the choice not to be asked again.
         setModified(d->url(), 1'600'000'000);
         return d;
       },
       SaveRequest::Case::showSheet,
       {{"replace_sheet_shown", {{"rows_changed_bucket", "1-9"}, {"original_changed", true}}}},
       true},
      {"kept over a changed original",
       [](ManualServices& s) {
         auto d = editedFile(s);
         // The file itself is unchanged in this case, so the changed original reported in the
         // event comes from this flag alone.
         DocumentAccess::draftBanner(*d).setKeptOverChangedOriginal(true);
         return d;
       },
       SaveRequest::Case::showSheet,
       {{"replace_sheet_shown", {{"rows_changed_bucket", "1-9"}, {"original_changed", true}}}},
       true},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    auto document = c.make(services);
    const Overlay overlay = document->overlay();
    const std::optional<Draft> draft = document->draft();
    // Marks where the events of the setup end; the comparison below starts at this position.
    const size_t mark = services.telemetry->events().size();
    const SaveRequest answer = document->save();
    EXPECT_EQ(answer.kind(), c.answer);
    const std::vector<Event> all = services.telemetry->events();
    EXPECT_EQ(std::vector<Event>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()),
              c.events);
    // Whether a hash was started can be seen at once, as the slot is filled by the request itself,
    // before the runtime runs.
    EXPECT_EQ(DocumentAccess::saveSlot(*document).pendingHash().has_value(), c.startsHash);
    // A save request writes nothing and changes no edit.
    EXPECT_EQ(document->overlay(), overlay);
    EXPECT_EQ(document->draft(), draft);
    finish(services, document);
  }
}

// The state must be enough to show the sheet and to recognise later whether the edits or the file
// have changed since.
TEST(SaveRequestTest, TheSheetStateDescribesTheEditsAndTheOriginal) {
  ManualServices services;
  auto document = editedFile(services);
  // A second edit in another row: rows 0 and 2 are touched, so the summary counts 2 changed rows.
  ASSERT_TRUE(document->commitEdit(2, 1, "8"));
  const SaveRequest answer = document->save();
  ASSERT_EQ(answer.kind(), SaveRequest::Case::showSheet);
  const ReplaceSheetState& state = std::get<SaveRequest::ShowSheet>(answer.value).state;
  EXPECT_EQ(state.fileName, "people.csv");
  EXPECT_EQ(state.summary, summary(document->overlay()));
  EXPECT_EQ(state.summary.rowsChanged, 2);
  EXPECT_EQ(state.editsDigest, editsDigest(document->overlay()));
  // The stamp comes from the file's status and needs no reading of the content, so it is available
  // before the hash is done.
  EXPECT_EQ(state.fingerprintSeen, FileStamp::of(document->url().string()));
  EXPECT_FALSE(state.originalChangedAt.has_value());
  EXPECT_FALSE(state.needsUTF8);

  // Without a draft the original always counts as changed.
  DocumentAccess::documentDraft(*document).setCurrent(std::nullopt);
  const SaveRequest without = document->save();
  ASSERT_EQ(without.kind(), SaveRequest::Case::showSheet);
  // The date given is the file's present modification date, although nobody touched the file: with
  // no base fingerprint there is nothing to prove it unchanged.
  EXPECT_EQ(std::get<SaveRequest::ShowSheet>(without.value).state.originalChangedAt,
            FileStamp::of(document->url().string()).modified);
  finish(services, document);
}

TEST(SaveRequestTest, TextTheFileCannotHoldAsksForTheSheet) {
  ManualServices services;
  // The byte 0xFC alone is not valid UTF-8, which makes the file open as Windows-1252.
  auto document = indexedFile(services, "name,city\nAda,Z\xfcrich\nBob,Rome\n", "legacy.csv");
  ASSERT_EQ(document->table().dialect().encoding, Dialect::Encoding::windows1252);
  DocumentAccess::saveSlot(*document).setDontAskAgain(true);
  // Both the accented e and the euro sign exist in Windows-1252, so the choice not to be asked is
  // respected.
  ASSERT_TRUE(document->commitEdit(1, 1, "Caf\u00e9 \u20ac"));
  EXPECT_EQ(document->save().kind(), SaveRequest::Case::replaceDirectly);
  // The arrow does not exist there. Saving would change the encoding of the whole file, so the
  // sheet appears in spite of the earlier choice.
  ASSERT_TRUE(document->commitEdit(1, 1, "\u2192 north"));
  const SaveRequest answer = document->save();
  ASSERT_EQ(answer.kind(), SaveRequest::Case::showSheet);
  EXPECT_TRUE(std::get<SaveRequest::ShowSheet>(answer.value).state.needsUTF8);
  finish(services, document);
}

TEST(SaveRequestTest, OnlyWindows1252RefusesText) {
  ManualServices services;
  auto document = indexedFile(services);
  struct Case {
    const char* text;
    bool encodable;
  };
  // U+0081 passes and U+0080 does not: byte 0x80 stands for the euro sign, which leaves U+0080
  // without a byte, while byte 0x81 has no printable character and maps to the control character
  // of the same number. In the last case a single arrow is enough to refuse the whole text.
  const std::vector<Case> cases{
      {"plain", true},        {"\u00e9", true},  {"\u00df", true},        {"\u20ac", true},
      {"\u2030", true},       {"\u0081", true},  {"\u2192", false},       {"\u0100", false},
      {"\U0001F600", false},  {"\u0080", false}, {"ok \u00e9 \u2192", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The same text is tried as a cell and as a column name, since both end up in the file.
    Overlay cells;
    cells.apply(Edit::operation(Operation::setCell(1, 1, c.text)), document->table());
    Overlay named;
    named.apply(Edit::renameColumn(0, c.text), document->table());
    for (const Overlay* overlay : {&cells, &named}) {
      EXPECT_EQ(editsEncodable(*overlay, Dialect::Encoding::windows1252),
                c.encodable);
      for (Dialect::Encoding other : {Dialect::Encoding::utf8, Dialect::Encoding::utf16LE,
                                      Dialect::Encoding::utf16BE}) {
        // The Unicode encodings can hold each of these texts, so they must accept also those
        // refused above.
        EXPECT_TRUE(editsEncodable(*overlay, other));
      }
    }
  }
  // No edits means nothing that could fail to fit.
  EXPECT_TRUE(editsEncodable(Overlay(), Dialect::Encoding::windows1252));
  // An undone edit no longer counts.
  Overlay undone;
  // apply returns the edit that reverses it. Applying that one takes the arrow out again, so the
  // check must look at the present text and not at the history.
  const Edit inverse =
      undone.apply(Edit::operation(Operation::setCell(0, 0, "\u2192")), document->table());
  undone.apply(inverse, document->table());
  EXPECT_TRUE(editsEncodable(undone, Dialect::Encoding::windows1252));
}

// Save as is skipped for an empty sheet and for a new one without edits, each time with an event
// saying so. A file without edits is not skipped, as its content can still be written elsewhere.
TEST(SaveRequestTest, SkipsSaveAsOnlyWithNothingToWrite) {
  ManualServices services;
  EXPECT_TRUE(services.emptySheet()->skipsSaveAs());
  EXPECT_EQ(services.telemetry->events().back(),
            (Event{"save_skipped", {{"reason", "empty_sheet"}}}));
  EXPECT_TRUE(services.newSheet()->skipsSaveAs());
  // Set after the two skips above, so that the loop at the end sees only the events of the
  // documents that may be saved.
  const size_t mark = services.telemetry->events().size();
  auto sheet = services.newSheet();
  ASSERT_TRUE(sheet->commitEdit(0, 0, "x"));
  EXPECT_FALSE(sheet->skipsSaveAs());
  EXPECT_FALSE(indexedFile(services)->skipsSaveAs());
  for (size_t i = mark; i < services.telemetry->events().size(); ++i) {
    EXPECT_NE(services.telemetry->events()[i].name, "save_skipped");
  }
}

Hash resultOf(ManualServices& services, const Task<Hash>& task) {
  // Settling also drives other queued tasks, so a second hash may finish along with the one asked
  // for.
  services.rt.settle();
  EXPECT_TRUE(task.isReady());
  return task.result();
}

// At most one hash belongs to the slot: a new request replaces the old one, and taking it for the
// sheet empties the slot.
TEST(SaveRequestTest, ANewSaveCancelsTheHashBeforeAndTheSheetTakesItsOwn) {
  ManualServices services;
  auto document = editedFile(services);
  const SaveRequest first = document->save();
  ASSERT_EQ(first.kind(), SaveRequest::Case::showSheet);
  // Copying the task keeps a handle on the first hash after the slot has let go of it, so its
  // cancellation can be observed.
  const Task<Hash> firstHash = DocumentAccess::saveSlot(*document).pendingHash()->task;
  const SaveRequest second = document->save();
  ASSERT_EQ(second.kind(), SaveRequest::Case::showSheet);
  const Task<Hash> secondHash = DocumentAccess::saveSlot(*document).pendingHash()->task;
  EXPECT_TRUE(firstHash.isCancelled());
  EXPECT_FALSE(secondHash.isCancelled());

  const ReplaceSheetState& state = std::get<SaveRequest::ShowSheet>(second.value).state;
  const Task<Hash> taken = document->takePendingHash(state);
  // Comparing the shared states shows that the very same task was handed over; equal results alone
  // would not rule out a second hash.
  EXPECT_EQ(detail::stateOf(taken), detail::stateOf(secondHash));
  EXPECT_FALSE(DocumentAccess::saveSlot(*document).pendingHash().has_value());

  const Hash hash = resultOf(services, taken);
  ASSERT_TRUE(std::holds_alternative<Fingerprint>(hash));
  EXPECT_EQ(std::get<Fingerprint>(hash), Fingerprint::of(document->url().string()));
  // A cancelled hash still finishes, with an error as its value, so whoever waits on it is not
  // left hanging.
  EXPECT_TRUE(std::holds_alternative<AppError>(resultOf(services, firstHash)));
  // An empty result means that the check has no objection and the replace may go on.
  EXPECT_EQ(document->checkOriginal(std::get<Fingerprint>(hash), state), std::nullopt);
}

// A pending hash is reused only if it was started for the stamp that the sheet saw.
TEST(SaveRequestTest, AHashOfAnotherStampStartsAgain) {
  ManualServices services;
  auto document = editedFile(services);
  const SaveRequest answer = document->save();
  ReplaceSheetState state = std::get<SaveRequest::ShowSheet>(answer.value).state;
  const Task<Hash> pending = DocumentAccess::saveSlot(*document).pendingHash()->task;
  // One byte more than the real size is enough to make the stamps differ, with no need to touch
  // the file.
  state.fingerprintSeen.size += 1;
  const Task<Hash> fresh = document->takePendingHash(state);
  EXPECT_NE(detail::stateOf(fresh), detail::stateOf(pending));
  EXPECT_TRUE(pending.isCancelled());
  EXPECT_FALSE(DocumentAccess::saveSlot(*document).pendingHash().has_value());
  const Hash hash = resultOf(services, fresh);
  ASSERT_TRUE(std::holds_alternative<Fingerprint>(hash));
  // The new hash describes the file as it is on disk; the altered stamp decided only whether to
  // start again.
  EXPECT_EQ(std::get<Fingerprint>(hash), Fingerprint::of(document->url().string()));

  // With none pending, a hash starts too.
  const Task<Hash> again = document->takePendingHash(state);
  EXPECT_TRUE(std::holds_alternative<Fingerprint>(resultOf(services, again)));
}

TEST(SaveRequestTest, TheCheckStopsAnOriginalChangedSinceTheSheet) {
  ManualServices services;
  auto document = editedFile(services);
  const std::filesystem::path path = document->url();
  const SaveRequest answer = document->save();
  // Kept from before the changes below, which are all judged against this one moment.
  const ReplaceSheetState state = std::get<SaveRequest::ShowSheet>(answer.value).state;

  // Touched: the date differs, whatever the content.
  {
    Log::clear();
    const timespec before = modifiedTime(path);
    // Five seconds later is a different date even where the file system stores times coarsely. The
    // content stays the same, so the date alone causes the refusal.
    setModified(path, before.tv_sec + 5);
    const std::optional<SaveRequest> check =
        document->checkOriginal(Fingerprint::of(path.string()), state);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(*check, SaveRequest::failed(AppError::originalChanged()));
    EXPECT_TRUE(logged("DocumentModel: the original changed after the Replace sheet showed"));
    EXPECT_TRUE(logged("DocumentModel replace: originalChanged"));
    EXPECT_EQ(services.telemetry->events().back(),
              (Event{"file_save_failed", {{"code", "original_changed"}, {"kind", "replace"}}}));
    // Puts back the exact date, so that the next block starts from the stamp the sheet saw.
    setModified(path, before);
  }
  // Rewritten with the same size and the date put back: only the digest tells.
  {
    Log::clear();
    const Fingerprint before = Fingerprint::of(path.string());
    // Saved to the nanosecond, because the rewrite sets a new date and the stamp must come out
    // equal again.
    const timespec date = modifiedTime(path);
    std::string other = kPeople;
    other[10] = 'E';  // "Ada" becomes "Eda"
    services.folder.write("people.csv", other);
    setModified(path, date);
    const Fingerprint after = Fingerprint::of(path.string());
    // Confirms the setup: were the stamps different, the date check would answer and the digest
    // would go untested.
    ASSERT_EQ(after.stamp(), before.stamp());
    ASSERT_NE(after.sha256, before.sha256);
    const std::optional<SaveRequest> check = document->checkOriginal(after, state);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(*check, SaveRequest::failed(AppError::originalChanged()));
    EXPECT_TRUE(logged("DocumentModel: the original's content changed with the same size and date"));

    // A sheet that said the original changed has no draft digest to go by;
    // the rewrite since it still shows in the file's status.
    Log::clear();
    ReplaceSheetState told = state;
    // Marks the sheet as one that already reported a change, which takes the draft's digest out of
    // the decision. The refusal now rests on the file's status, which a rewrite alters even if
    // size and date are put back.
    told.originalChangedAt = after.modified;
    EXPECT_EQ(document->checkOriginal(after, told), SaveRequest::failed(AppError::originalChanged()));
    EXPECT_TRUE(logged("DocumentModel: the original changed after the Replace sheet showed"));
    // Untouched since such a sheet, the original may be replaced.
    const SaveRequest again = document->save();
    // This state was prepared after the rewrite, so the status it saw is the present one and the
    // same content passes.
    ReplaceSheetState toldAgain = std::get<SaveRequest::ShowSheet>(again.value).state;
    toldAgain.originalChangedAt = after.modified;
    EXPECT_EQ(document->checkOriginal(after, toldAgain), std::nullopt);
    // Nor without a draft to compare with.
    DocumentAccess::documentDraft(*document).setCurrent(std::nullopt);
    EXPECT_EQ(document->checkOriginal(after, state), std::nullopt);
  }
  finish(services, document);
}

// Without the file's status as the sheet was prepared, nothing tells a later
// rewrite that put size and date back: a sheet that named a change refuses.
TEST(SaveRequestTest, ASheetThatCouldNotReadTheStatusRefusesOverAChangedOriginal) {
  ManualServices services;
  auto document = editedFile(services);
  const std::filesystem::path path = document->url();
  // Moves the date away from the draft's base, so that the sheet reports a changed original.
  setModified(path, modifiedTime(path).tv_sec + 5);
  SaveRequest answer;
  {
    // The fault covers only the request. The check below reads the file normally, so its refusal
    // comes from what the state lacks and not from a failing call.
    testing::FaultInjector faults;
    faults.fail(testing::Call::stat, EIO);  // the status; the stamp's stat goes through
    answer = document->save();
  }
  ASSERT_EQ(answer.kind(), SaveRequest::Case::showSheet);
  const ReplaceSheetState& state = std::get<SaveRequest::ShowSheet>(answer.value).state;
  // Both conditions together lead to the refusal: a change was reported, and no status was
  // recorded that could show the file untouched since.
  ASSERT_TRUE(state.originalChangedAt.has_value());
  EXPECT_FALSE(state.statusChangeSeen.has_value());
  EXPECT_EQ(document->checkOriginal(Fingerprint::of(path.string()), state),
            SaveRequest::failed(AppError::originalChanged()));
  finish(services, document);
}

// One call logs the error, records the event and returns the failed answer. The given kind appears
// both in the log line and in the event, and the second argument of the io error becomes the
// event's cause.
TEST(SaveRequestTest, SaveFailedReportsAnyErrorUnderItsKind) {
  ManualServices services;
  auto document = services.file();
  Log::clear();
  const AppError error = AppError::io("disk full", "write_ENOSPC");
  EXPECT_EQ(document->saveFailed(error, "save_as"), SaveRequest::failed(error));
  EXPECT_TRUE(logged("DocumentModel save_as: " + error.description()));
  EXPECT_EQ(services.telemetry->events().back(),
            (Event{"file_save_failed",
                   {{"code", "io"}, {"cause", "write_ENOSPC"}, {"kind", "save_as"}}}));
}

}  // namespace
}  // namespace tsr
