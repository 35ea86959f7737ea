/*
 * Drives a document through cell edits, undo, redo, refusals and selection, and compares every
 * trace they leave: the shown cells, the overlay of edits, the two stacks, the journal on disk,
 * telemetry events, status messages and the log. A successful edit changes the overlay, adds a
 * journal line, pushes its reverse on the undo stack and reports op_applied; undo and redo write
 * to the journal as well when they change cells. The fake services record events in one growing
 * list, so tests note its length before a call and look only at what came after. The log is shared
 * by all documents, so tests that match its last line or its emptiness clear it first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/journal.h"
#include "core/foundation/log.h"
#include "support/document_fixtures.h"
#include "support/event_printer.h"
#include "support/fault_injection.h"

namespace tsr {
namespace {

using tsr::testing::Call;
using tsr::testing::DocumentAccess;
using tsr::testing::FaultInjector;
using tsr::testing::indexedFile;
using tsr::testing::ManualServices;

// One header line and four data rows of three columns. Rows are counted without the header, so
// cell(0, 0) is Ada and cell(1, 1) is 41.
constexpr const char* kPeople = "name,age,city\nAda,36,Oslo\nBob,41,Rome\nCy,7,Lima\nDee,52,Kiev\n";

// A file document whose table is indexed, as the load leaves it.
std::vector<RecordingTelemetry::Event> eventsFrom(const RecordingTelemetry& telemetry,
                                                  size_t first) {
  // The argument first is a list length taken before the call under test. It is capped at the
  // present length, so a mark past the end gives an empty result instead of an invalid iterator.
  std::vector<RecordingTelemetry::Event> all = telemetry.events();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

bool logEndsWith(const std::string& message) {
  const std::vector<std::string> lines = Log::lines();
  if (lines.empty()) return false;
  const std::string& last = lines.back();
  // Only the end is compared, so whatever the log puts ahead of the message does not matter. The
  // size test must come first: with a shorter line the unsigned subtraction would wrap round.
  return last.size() >= message.size() &&
         last.compare(last.size() - message.size(), message.size(), message) == 0;
}

// Reads the journal back from disk, so it counts what was really written, unlike journalLength(),
// which is the document's own count. Without a draft there is no journal to read and the answer is
// 0.
int64_t journalLines(const DocumentModel& document) {
  if (!document.draft()) return 0;
  return static_cast<int64_t>(Journal::readJournal(document.draft()->journalURL()).edits.size());
}

using Event = RecordingTelemetry::Event;

// One state of the document and what each entry point answers and reports in it.
struct RefusalCase {
  const char* name;
  // Puts a freshly indexed document into the state under test.
  std::function<void(DocumentModel&)> enter;
  bool accepts;
  bool begins;
  std::vector<Event> beginEvents;
  // What commitEdit returns, which is not the same as success: in the loading state it returns
  // true although the edit fails and the cell keeps its text.
  bool commits;
  std::vector<Event> commitEvents;  // op_applied is checked by name only
  // When unset, the log after the commit is not checked.
  std::optional<std::string> commitLog;
  // The reason editRefusal gives; unset means that it lets the operation through.
  std::optional<std::string> refusal;
  std::vector<Event> refusalEvents;
  bool undoes;
  std::vector<Event> undoEvents;
  std::vector<StatusMessage> undoStatus;
};

// The entry points do not all agree in one state, which is why each has its own columns. While
// loading, beginEdit refuses and returns false, commitEdit returns true but reports not_indexed,
// and undo still works. Once closed, beginEdit and commitEdit return true, yet the commit changes
// nothing and reports nothing.
TEST(CellEditingTest, EveryEntryPointAnswersTheRefusalRule) {
  const auto refused = [](const char* reason) {
    return std::vector<Event>{{"cell_edit_refused", {{"reason", reason}, {"via", "typing"}}}};
  };
  const auto notIndexed = std::vector<Event>{
      {"op_failed", {{"op", "setCell"}, {"code", "not_indexed"}}}};
  // A refusal from editRefusal names the operation that was asked about, where one from beginEdit
  // names how the edit was started.
  const auto refusedOp = [](const char* reason) {
    return std::vector<Event>{{"cell_edit_refused", {{"reason", reason}, {"op", "delete_rows"}}}};
  };
  const auto started = std::vector<Event>{{"cell_edit_started", {{"via", "typing"}}}};
  const auto applied = std::vector<Event>{{"op_applied", {}}};
  const auto undone = std::vector<Event>{{"op_undone", {{"op", "setCell"}}}};
  const std::string notIndexedLog = "DocumentModel: an edit before the index finished was refused";

  const std::vector<RefusalCase> cases{
      {"indexed", [](DocumentModel&) {}, true, true, started, true, applied, std::nullopt,
       std::nullopt, {}, true, undone, {}},
      {"closed", [](DocumentModel& d) { DocumentAccess::lifecycle(d).markClosed(); }, true, true, started, true,
       {}, std::nullopt, "closed", {}, true, undone, {}},
      {"saving", [](DocumentModel& d) { DocumentAccess::saveSlot(d).hold(); }, false, false,
       refused("saving"), false, {{"cell_edit_refused", {{"reason", "saving"}}}},
       "DocumentModel: an edit was refused: saving", "saving", refusedOp("saving"), false,
       {{"op_refused", {{"op", "undo"}, {"reason", "saving"}}}},
       {{"A save is running. Try again when it ends.", StatusKind::refused}}},
      {"loading", [](DocumentModel& d) { d.setPhase(DocumentPhase::loading()); }, false, false,
       refused("loading"), true, notIndexed, notIndexedLog, "loading", refusedOp("loading"), true,
       undone, {}},
      {"preview", [](DocumentModel& d) { d.setPhase(DocumentPhase::preview()); }, false, false,
       refused("loading"), true, notIndexed, notIndexedLog, "loading", refusedOp("loading"), true,
       undone, {}},
      {"failed",
       [](DocumentModel& d) { d.setPhase(DocumentPhase::failed(AppError::io("gone", "x"))); },
       false, false, refused("failed"), true, notIndexed, notIndexedLog, "failed",
       refusedOp("failed"), true, undone, {}},
      {"original changed",
       [](DocumentModel& d) {
         // This banner blocks new edits with draft_choice_pending but leaves undo working. The
         // banner for a restored draft, in the next case, blocks nothing.
         DocumentAccess::draftBanner(d).show(Banner::originalChanged(Date()));
       },
       false, false, refused("draft_choice_pending"), false,
       {{"cell_edit_refused", {{"reason", "draft_choice_pending"}}}},
       "DocumentModel: an edit was refused: draft_choice_pending", "draft_choice_pending",
       refusedOp("draft_choice_pending"), true, undone, {}},
      {"draft restored",
       [](DocumentModel& d) { DocumentAccess::draftBanner(d).show(Banner::draftRestored(Date())); },
       true, true, started, true, applied, std::nullopt, std::nullopt, {}, true, undone, {}},
  };

  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    auto document = indexedFile(services, kPeople);
    std::vector<StatusMessage> status;
    document->setStatusSink([&](const StatusMessage& m) { status.push_back(m); });
    // Something to undo in every state.
    DocumentAccess::history(*document).push(
        UndoHistory::Direction::undo, UndoEntry{Edit::operation(Operation::setCell(0, 0, "Ann"))});
    // The undo entry is pushed straight into the history before the state is entered, so it is
    // there even in states that refuse edits. The log is cleared afterwards, so lines written
    // while entering the state do not count.
    c.enter(*document);
    Log::clear();

    EXPECT_EQ(document->acceptsEdits(), c.accepts);

    size_t mark = services.telemetry->events().size();
    EXPECT_EQ(document->beginEdit(1, 1, EditVia::typing), c.begins);
    EXPECT_EQ(eventsFrom(*services.telemetry, mark), c.beginEvents);

    mark = services.telemetry->events().size();
    EXPECT_EQ(document->commitEdit(1, 1, "99"), c.commits);
    std::vector<Event> commitEvents = eventsFrom(*services.telemetry, mark);
    // The first expected event decides the branch. An applied edit must leave 99 in the cell; any
    // other outcome, including the silent one of a closed document, must leave 41.
    if (!c.commitEvents.empty() && c.commitEvents.front().name == "op_applied") {
      ASSERT_EQ(commitEvents.size(), 1u);
      EXPECT_EQ(commitEvents.front().name, "op_applied");
      EXPECT_EQ(document->cell(1, 1), "99");
    } else {
      EXPECT_EQ(commitEvents, c.commitEvents);
      EXPECT_EQ(document->cell(1, 1), "41");
    }
    if (c.commitLog) {
      EXPECT_TRUE(logEndsWith(*c.commitLog)) << *c.commitLog;
    }

    // The commit may have logged a refusal of its own, and the check below for an empty log would
    // trip over it.
    Log::clear();
    mark = services.telemetry->events().size();
    EXPECT_EQ(document->editRefusal("delete_rows"), c.refusal);
    EXPECT_EQ(eventsFrom(*services.telemetry, mark), c.refusalEvents);
    // Closed is the one reason given without a log line or an event. The other reasons are logged
    // together with the name of the operation.
    if (c.refusal && *c.refusal != "closed") {
      EXPECT_TRUE(logEndsWith("DocumentModel: a delete_rows was refused: " + *c.refusal));
    } else {
      EXPECT_TRUE(Log::lines().empty());
    }

    // Measured here and not earlier, since a commit that was applied has added an entry: the
    // indexed case now holds two, the closed case one.
    const size_t undoDepth = document->undoStack().size();
    const std::vector<UndoEntry> redoBefore = document->redoStack();
    mark = services.telemetry->events().size();
    EXPECT_EQ(document->undo(), c.undoes);
    EXPECT_EQ(eventsFrom(*services.telemetry, mark), c.undoEvents);
    // The list has been filling since the sink was set, so this also shows that beginEdit,
    // commitEdit and editRefusal put up no status message.
    EXPECT_EQ(status, c.undoStatus);
    if (c.undoes) {
      EXPECT_EQ(document->undoStack().size(), undoDepth - 1);
      EXPECT_EQ(document->redoStack().size(), redoBefore.size() + 1);
    } else {
      EXPECT_EQ(document->undoStack().size(), undoDepth);
      EXPECT_EQ(document->redoStack(), redoBefore);
      mark = services.telemetry->events().size();
      EXPECT_FALSE(document->redo());  // saving refuses redo the same way, stack or not
      EXPECT_EQ(eventsFrom(*services.telemetry, mark),
                (std::vector<Event>{{"op_refused", {{"op", "redo"}, {"reason", "saving"}}}}));
    }
  }
}

// The document beside a plain grid with its own two stacks, driven by the
// same seeded commits, undos and redos.
TEST(CellEditingTest, SeededEditsUndosAndRedosMatchAReferenceGrid) {
  // The standard fixes the output of std::mt19937, and the steps are drawn from it with plain
  // remainders, so a failing seed replays the same steps on any platform.
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    ManualServices services;
    auto document = indexedFile(services, kPeople);
    const int64_t rows = 4;
    const int64_t columns = 3;
    std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(columns));
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < columns; ++c) grid[r][c] = document->table().cell(r, c);
    }
    // An entry of the reference stacks holds the text to write back, not the text that was
    // replaced.
    struct Change {
      int64_t row, column;
      std::string value;  // what the step writes
    };
    std::vector<Change> undo;
    std::vector<Change> redo;
    // Counts commits that change a cell and also undos and redos that find an entry, since each of
    // them adds one line to the journal.
    int64_t journaled = 0;
    // Two of the values are already in the sheet and the list is short, so commits often repeat
    // the text a cell has. The last value is not ASCII, which takes such text through the journal
    // too.
    const std::vector<std::string> values{"", "x", "y", "Ada", "36", "\u00e9t\u00e9"};
    std::mt19937 random(seed);

    for (int i = 0; i < 300; ++i) {
      const int what = static_cast<int>(random() % 5);
      // Three steps in five are commits, one is an undo and one a redo.
      if (what < 3) {
        const int64_t r = random() % rows;
        const int64_t c = random() % columns;
        const std::string& value = values[random() % values.size()];
        EXPECT_TRUE(document->commitEdit(r, c, value));
        // Committing the text a cell already has returns true but leaves no trace: no undo entry,
        // no journal line, and the redo stack is kept.
        if (grid[r][c] != value) {
          undo.push_back({r, c, grid[r][c]});
          redo.clear();
          grid[r][c] = value;
          ++journaled;
        }
      } else {
        auto& from = what == 3 ? undo : redo;
        auto& to = what == 3 ? redo : undo;
        const bool moved = what == 3 ? document->undo() : document->redo();
        EXPECT_EQ(moved, !from.empty());
        if (!from.empty()) {
          const Change change = from.back();
          from.pop_back();
          // The present text must be saved for the other stack before it is overwritten. If Ada
          // was changed to x, undo holds Ada; the undo step puts x on the redo stack and then
          // writes Ada, so a redo brings x back.
          to.push_back({change.row, change.column, grid[change.row][change.column]});
          grid[change.row][change.column] = change.value;
          ++journaled;
        }
      }
      // These are assertions so that the run stops at the first step where document and reference
      // part; after that the two would take different steps and later failures would say little.
      // The step number is printed.
      ASSERT_EQ(document->canUndo(), !undo.empty()) << i;
      ASSERT_EQ(document->canRedo(), !redo.empty()) << i;
      ASSERT_EQ(document->undoStack().size(), undo.size());
      ASSERT_EQ(document->redoStack().size(), redo.size());
    }
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < columns; ++c) EXPECT_EQ(document->cell(r, c), grid[r][c]);
    }
    ASSERT_TRUE(document->draft().has_value());
    EXPECT_EQ(document->journalLength(), journaled);
    const JournalRead read = Journal::readJournal(document->draft()->journalURL());
    EXPECT_EQ(static_cast<int64_t>(read.edits.size()), journaled);
    // Applying the journal in order to an empty overlay must give the document's own overlay. That
    // holds only if undos and redos are journaled as edits too.
    Overlay replayed;
    for (const Edit& edit : read.edits) replayed.apply(edit, document->table());
    EXPECT_EQ(replayed, document->overlay());
  }
}

// commitEdit takes a row of the view, while cell() reads a row of the file. The test sets the two
// apart by giving the view its own row order.
TEST(CellEditingTest, CommitsWriteTheFilePositionTheViewShows) {
  ManualServices services;
  auto document = indexedFile(services, kPeople);
  Log::clear();
  // The text already shown: nothing happens, not even a draft.
  const size_t before = services.telemetry->events().size();
  EXPECT_TRUE(document->commitEdit(0, 0, "Ada"));
  EXPECT_EQ(services.telemetry->events().size(), before);
  EXPECT_FALSE(document->draft().has_value());
  EXPECT_FALSE(document->canUndo());

  // Under a sort the view's first row is file row 2.
  document->book().setRows(std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{2, 0, 1}));
  document->book().forgetCache();
  // View row 0 is file row 2, so Cy becomes Cyd and Ada in file row 0 is untouched. Without the
  // mapping the edit would land on Ada.
  EXPECT_TRUE(document->commitEdit(0, 0, "Cyd"));
  EXPECT_EQ(document->cell(2, 0), "Cyd");
  EXPECT_EQ(document->cell(0, 0), "Ada");
  const std::vector<Event> events = services.telemetry->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "op_applied");
  EXPECT_EQ(events.back().properties.at("rows_bucket"), TelemetryValue("1-9"));
  EXPECT_EQ(events.back().properties.at("op"), TelemetryValue("setCell"));
  // The duration differs from run to run, so only its type is checked.
  EXPECT_TRUE(events.back().properties.at("ms").isInt());
  EXPECT_EQ(journalLines(*document), 1);
  EXPECT_EQ(DocumentAccess::documentDraft(*document).savedAt(), services.clock);

  // Past the view's rows: the empty text changes nothing, any other is refused.
  const Overlay edited = document->overlay();
  // The view now has three rows, 0 to 2, so row 3 is past its end even though the file has four.
  EXPECT_TRUE(document->commitEdit(3, 0, ""));
  // The answer is true although the edit fails; the failure shows in the event and the log, while
  // the overlay, the journal and the undo stack stay as they were.
  EXPECT_TRUE(document->commitEdit(-1, 0, "z"));
  EXPECT_EQ(services.telemetry->events().back(),
            (Event{"op_failed", {{"op", "setCell"}, {"code", "out_of_range"}}}));
  EXPECT_TRUE(logEndsWith("setCell failed: outOfRange"));
  EXPECT_EQ(document->overlay(), edited);
  EXPECT_EQ(journalLines(*document), 1);
  EXPECT_EQ(document->undoStack().size(), 1u);

  // A new edit after an undo drops the redo stack.
  EXPECT_TRUE(document->undo());
  EXPECT_TRUE(document->canRedo());
  EXPECT_TRUE(document->commitEdit(1, 1, "ok"));
  EXPECT_FALSE(document->canRedo());
  // One line for Cyd, one for its undo and one for the new edit: an undo adds to the journal and
  // does not remove a line from it.
  EXPECT_EQ(journalLines(*document), 3);
}

// With an empty stack undo and redo return false and report nothing, unlike a refusal during a
// save, which also returns false but sends an event and a status message.
TEST(CellEditingTest, UndoWithNothingToTakeBackSaysSoSilently) {
  ManualServices services;
  auto document = indexedFile(services, kPeople);
  std::vector<StatusMessage> status;
  document->setStatusSink([&](const StatusMessage& m) { status.push_back(m); });
  EXPECT_FALSE(document->undo());
  EXPECT_FALSE(document->redo());
  EXPECT_TRUE(services.telemetry->events().empty());
  EXPECT_TRUE(status.empty());
}

TEST(CellEditingTest, UndoCarriesOutViewAndHeaderEntriesWithTheirReverse) {
  ManualServices services;
  auto document = indexedFile(services, kPeople);
  // The snapshot is of the view as it is now, so going back to it changes nothing and the reverse
  // entry must equal the one pushed.
  const ViewSnapshot current = document->book().undoSnapshot();
  DocumentAccess::history(*document).push(UndoHistory::Direction::undo,
                                          UndoEntry{HeaderChange{document->table().layout()}});
  DocumentAccess::history(*document).push(UndoHistory::Direction::undo,
                                          UndoEntry{ViewChange{"sort", current}});

  // The view entry was pushed last, so it is undone first and the header entry second.
  EXPECT_TRUE(document->undo());
  ASSERT_EQ(document->redoStack().size(), 1u);
  EXPECT_EQ(document->redoStack().back(), (UndoEntry{ViewChange{"sort", current}}));
  EXPECT_EQ(services.telemetry->events().back(), (Event{"op_undone", {{"op", "sort"}}}));

  // The same layout again: nothing to lay out, the entry comes back as it was.
  EXPECT_TRUE(document->undo());
  EXPECT_EQ(document->redoStack().back(), (UndoEntry{HeaderChange{document->table().layout()}}));
  EXPECT_EQ(services.telemetry->events().back(), (Event{"op_undone", {{"op", "header_row"}}}));
  EXPECT_FALSE(document->canUndo());
  // A view change journals nothing.
  EXPECT_FALSE(document->draft().has_value());
}

// The journal's lock step is the journal's alone, so failing it reaches the
// append and nothing else.
struct JournalFailure {
  const char* name;
  int committedBefore;  // successful edits first
  bool undo;            // the failing step is an undo
  // The system call made to fail. flock fails the append after the draft has been made, while
  // mkdir fails the making of the draft itself, hence the different draftAfter.
  Call call;
  bool draftAfter;
  const char* cause;
};

// A journal failure must undo the whole step: the overlay, both stacks, the save time and the
// journal length are recorded before it and must be equal after it. The one event expected names
// the cause.
TEST(CellEditingTest, AFailedJournalStepLeavesTheDocumentAsItWas) {
  const std::vector<JournalFailure> cases{
      {"first edit, append", 0, false, Call::flock, true, "flock_EIO"},
      {"first edit, draft folder", 0, false, Call::mkdir, false, "cocoa_EIO"},
      {"later edit", 2, false, Call::flock, true, "flock_EIO"},
      {"undo", 2, true, Call::flock, true, "flock_EIO"},
  };
  for (const JournalFailure& c : cases) {
    SCOPED_TRACE(c.name);
    ManualServices services;
    auto document = indexedFile(services, kPeople);
    for (int i = 0; i < c.committedBefore; ++i) {
      ASSERT_TRUE(document->commitEdit(i, 1, "v" + std::to_string(i)));
    }
    // The clock is moved on after the good edits, so a save time wrongly updated by the failed
    // step would differ from the recorded one.
    services.clock = Date::fromUnix(1'800'000'000);
    const Overlay overlay = document->overlay();
    const std::vector<UndoEntry> undoStack = document->undoStack();
    const std::vector<UndoEntry> redoStack = document->redoStack();
    const std::optional<Date> savedAt = DocumentAccess::documentDraft(*document).savedAt();
    const int64_t length = document->journalLength();
    const size_t mark = services.telemetry->events().size();
    {
      // The fault lasts as long as this object, so the block ends before the retry below, which
      // needs a working disk.
      FaultInjector faults;
      faults.fail(c.call, EIO, 1, -1);
      if (c.undo) {
        // A failed undo answers false, whereas a failed commit answers true.
        EXPECT_FALSE(document->undo());
      } else {
        EXPECT_TRUE(document->commitEdit(3, 2, "new"));  // reported, so the editor closes
      }
    }
    EXPECT_EQ(document->overlay(), overlay);
    EXPECT_EQ(document->undoStack(), undoStack);
    EXPECT_EQ(document->redoStack(), redoStack);
    EXPECT_EQ(DocumentAccess::documentDraft(*document).savedAt(), savedAt);
    EXPECT_EQ(document->journalLength(), length);
    // The count in memory and the lines on disk must both stand still; if they parted, later edits
    // would be counted wrongly.
    EXPECT_EQ(journalLines(*document), length);
    EXPECT_EQ(document->draft().has_value(), c.draftAfter);
    const std::vector<Event> events = eventsFrom(*services.telemetry, mark);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Event{"draft_write_failed", {{"code", "io"}, {"cause", c.cause}}}));
    bool logged = false;
    for (const std::string& line : Log::lines()) {
      logged = logged || line.find("DocumentModel the journal append: io(") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    // The document goes on: the same step succeeds once the disk does.
    if (c.undo) {
      EXPECT_TRUE(document->undo());
    } else {
      EXPECT_TRUE(document->commitEdit(3, 2, "new"));
      EXPECT_EQ(document->cell(3, 2), "new");
    }
    // Exactly one line more than before the failure, so the failed attempt left nothing behind
    // that the journal reader counts.
    EXPECT_EQ(journalLines(*document), length + 1);
  }
}

TEST(CellEditingTest, AnEditThatLeavesNoEditsBeforeAnyDraftIsNotJournaled) {
  ManualServices services;
  auto document = indexedFile(services, kPeople);
  // The block starts at row 0, column 0, and its rows differ in length: two cells, then one. Each
  // text equals what the file already has, so there is no edit to keep and no draft is made. The
  // second argument is empty because the table does not grow.
  const DocumentModel::Applied applied =
      document->apply(Edit::setCells(0, 0, {{"Ada", "36"}, {"Bob"}}), std::nullopt);
  EXPECT_EQ(applied.kind, DocumentModel::Applied::Case::unchanged);
  EXPECT_FALSE(document->draft().has_value());
  EXPECT_TRUE(document->overlay().isEmpty());
  EXPECT_EQ(document->journalLength(), 0);
  EXPECT_FALSE(DocumentAccess::documentDraft(*document).savedAt().has_value());
  EXPECT_TRUE(services.telemetry->events().empty());
}

// An edit beyond the table is handed over together with the larger table it needs. Installing one
// without the other would leave an edit outside the table or a grown table with no reason for it.
TEST(CellEditingTest, AnEditOnAGrownTableInstallsBothOrNeither) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "journal fails" : "journal written");
    ManualServices services;
    auto document = indexedFile(services, kPeople);
    // This edit makes the draft and the first journal line, so the failure later hits the append
    // alone and a success brings the count to two.
    ASSERT_TRUE(document->commitEdit(0, 0, "Ann"));
    const CSVTable before = document->table();
    const Overlay overlay = document->overlay();
    const int64_t rows = before.rowCount();
    const int64_t columns = before.columnCount();
    // With 4 rows and 3 columns the target is row 5, column 3, counted from 0. The smallest table
    // that holds it has 6 rows and 4 columns, which is what grown is asked for below.
    const Edit edit = Edit::operation(Operation::setCell(rows + 1, columns, "far"));
    DocumentModel::Applied applied;
    {
      FaultInjector faults;
      if (failing) faults.fail(Call::flock, EIO, 1, -1);
      applied = document->apply(edit, before.grown(rows + 2, columns + 1));
    }
    if (failing) {
      EXPECT_EQ(applied.kind, DocumentModel::Applied::Case::failed);
      EXPECT_EQ(document->table().rowCount(), rows);
      EXPECT_EQ(document->table().columnCount(), columns);
      EXPECT_EQ(document->overlay(), overlay);
    } else {
      ASSERT_EQ(applied.kind, DocumentModel::Applied::Case::journaled);
      EXPECT_EQ(document->table().rowCount(), rows + 2);
      EXPECT_EQ(document->table().columnCount(), columns + 1);
      EXPECT_EQ(document->cell(rows + 1, columns), "far");
      EXPECT_EQ(document->cell(0, 0), "Ann");
      // The inverse only writes back the text the cell had before; it does not shrink the table.
      EXPECT_EQ(*applied.inverse, Edit::operation(Operation::setCell(rows + 1, columns, "")));
      EXPECT_EQ(journalLines(*document), 2);
    }
  }
}

// A new sheet has no file until its first edit. The draft then gets an empty base file, and the
// size of the sheet is kept in the draft's info, as a file of 0 bytes cannot tell it.
TEST(CellEditingTest, TheFirstEditOfANewSheetMakesItsDraft) {
  ManualServices services;
  auto document = services.newSheet();
  EXPECT_TRUE(document->commitEdit(4, 2, "hello"));
  ASSERT_TRUE(document->draft().has_value());
  EXPECT_TRUE(document->draft()->info.untitled);
  EXPECT_EQ(document->draft()->info.minimumSize,
            (SheetSize{DocumentModel::newSheetRows, DocumentModel::newSheetColumns}));
  EXPECT_EQ(document->url(), document->draft()->baseURL());
  EXPECT_TRUE(std::filesystem::exists(document->draft()->baseURL()));
  EXPECT_EQ(std::filesystem::file_size(document->draft()->baseURL()), 0u);
  // The base file now exists and is the document's url, but the document still counts as one that
  // reads no file.
  EXPECT_TRUE(DocumentAccess::identity(*document).readsNoFile());
  EXPECT_EQ(journalLines(*document), 1);
  EXPECT_EQ(document->cell(4, 2), "hello");
}

TEST(CellEditingTest, TheSelectionIsReportedOnceItSettles) {
  ManualServices services;
  auto document = indexedFile(services, kPeople);
  // Takes first and last row, then first and last column, both ends included. A range with its
  // ends reversed must not be passed, as the result of ClosedRange::of is used unchecked.
  const auto selection = [](int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    return GridSelection(*ClosedRange::of(r0, r1), *ClosedRange::of(c0, c1));
  };
  const auto reports = [&] {
    int n = 0;
    for (const Event& e : services.telemetry->events()) n += e.name == "selection_changed";
    return n;
  };

  document->select(selection(0, 0, 0, 0));
  services.scheduler->advance(0.2);
  document->select(selection(0, 1, 0, 0));
  services.scheduler->advance(0.2);
  document->select(selection(2, 4, 0, 1));
  EXPECT_EQ(document->selectedRange(), selection(2, 4, 0, 1));
  // Each new selection restarts the wait. The third one came 0.4 seconds after the first, so 0.89
  // seconds have passed since the first but only 0.49 since the last, and nothing is reported.
  // Another 0.02 brings the last to 0.51 and its report is sent.
  services.scheduler->advance(0.49);
  EXPECT_EQ(reports(), 0);
  services.scheduler->advance(0.02);
  EXPECT_EQ(reports(), 1);
  // Only the last of the three selections is reported. It spans three rows and two columns, at
  // most six cells, hence the bucket 1-9.
  EXPECT_EQ(services.telemetry->events().back(),
            (Event{"selection_changed", {{"cells_bucket", "1-9"}}}));

  document->select(selection(0, 99, 0, 1));
  services.scheduler->advance(0.3);
  // Deselecting after 0.3 seconds cancels the waiting report, so the count stays at one however
  // far the clock moves.
  document->deselect();
  EXPECT_FALSE(document->selectedRange().has_value());
  services.scheduler->advance(1.0);
  EXPECT_EQ(reports(), 1);

  document->select(selection(0, 99, 0, 1));
  document.reset();  // gone before the report is due
  // The scheduler outlives the document, so a report still waiting comes due here and must not
  // touch the destroyed object.
  services.scheduler->advance(1.0);
  EXPECT_EQ(reports(), 1);
}

// The text is chosen by operation and reason together: view_active reads differently for
// header_row and move_rows. Reasons are matched exactly, so Saving with a capital is unknown and
// gets the general text, as elsewhere does.
TEST(CellEditingTest, RefusalsShowTheStandardTextOrTheGivenOne) {
  struct Text {
    const char* op;
    const char* reason;
    const char* text;
  };
  const std::vector<Text> texts{
      {"header_row", "view_active", "Remove the sort and filter chips to choose a header row."},
      {"move_rows", "view_active", "Remove the sort and filter chips to change the row order."},
      {"delete_rows", "last_row", "A sheet keeps at least one row."},
      {"hide", "last_column", "A sheet keeps at least one column."},
      {"header_row", "rows_edited",
       "Save or undo the row edits above this row to choose it as the header."},
      {"header_row", "columns_edited", "Save or undo the column edits to choose a header row."},
      {"header_row", "untitled", "Save the sheet as a file to choose a header row."},
      {"sort", "not_indexed", "The file is still loading. Try again when it has loaded."},
      {"number_kind", "not_number", "Only a number column shows money, prices or counts."},
      {"undo", "saving", "A save is running. Try again when it ends."},
      {"clear", "too_large", "That selection is too large. Select up to 1,000,000 cells."},
      {"sort", "Saving", "That cannot be done now."},
      {"sort", "elsewhere", "That cannot be done now."},
  };
  ManualServices services;
  auto document = services.file();
  std::vector<StatusMessage> status;
  document->setStatusSink([&](const StatusMessage& m) { status.push_back(m); });
  for (const Text& t : texts) {
    SCOPED_TRACE(std::string(t.op) + " " + t.reason);
    EXPECT_EQ(DocumentModel::refusalMessage(t.op, t.reason), t.text);
    // One refusal goes out three ways: the status message carries the readable text, while the
    // event and the log line carry the operation and the reason code.
    document->refuse(t.op, t.reason);
    EXPECT_EQ(status.back(), (StatusMessage{t.text, StatusKind::refused}));
    EXPECT_EQ(services.telemetry->events().back(),
              (Event{"op_refused", {{"op", t.op}, {"reason", t.reason}}}));
    EXPECT_TRUE(logEndsWith(std::string("DocumentModel: a ") + t.op + " was refused: " + t.reason));
  }
  // A text given by the caller replaces only the status message; the event still carries the same
  // operation and reason.
  document->refuse("hide", "last_column", "Keep one.");
  EXPECT_EQ(status.back(), (StatusMessage{"Keep one.", StatusKind::refused}));
  EXPECT_EQ(services.telemetry->events().back(),
            (Event{"op_refused", {{"op", "hide"}, {"reason", "last_column"}}}));
}

}  // namespace
}  // namespace tsr
