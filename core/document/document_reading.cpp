/*
 * Reads a document's source into a table off the main thread and installs the outcome on the main
 * actor. load and paste both go through read, where startReading opens the file, shows a preview
 * and takes a generation number, and startLoadTask launches runLoad. That task runs the index
 * beside the draft, journal, view and fingerprint reads, replays edits on copies where it can, and
 * hands everything to applyRead. The generation is checked whenever control returns to the
 * document, so a superseded read ends without touching it. Side reads return their errors as
 * values, which lets the table land even when one of them fails.
 */
#include "core/document/document_reading.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <span>
#include <string>
#include <utility>

#include "core/document/document_model.h"
#include "core/document/journal_replay.h"
#include "core/document/pending_fingerprint.h"
#include "core/document/status_line.h"
#include "core/drafts/draft_lookup.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/foundation/telemetry_bucket.h"
#include "core/platform/bookmark.h"
#include "core/platform/regular_file.h"
#include "core/platform/unique_fd.h"
#include "core/platform/whole_file.h"
#include "core/view/view_store.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

// Whether the draft's recorded path names the file, by name or through links.
bool namesTheFile(const DraftInfo& info, const fs::path& url) {
  // Plain text is compared first; links are resolved only when the names differ. A draft recorded
  // for a file's real path thus still matches when the file is opened through a link to it.
  const fs::path standardized = standardizedPath(url);
  if (info.originalPath == standardized.string()) return true;
  return realPath(fs::path(info.originalPath)) == realPath(standardized);
}

}  // namespace

// A failed read becomes part of the outcome, because it is carried from an io thread to the main
// actor and dealt with there.
JournalOutcome readDraftJournal(const Draft& draft) {
  try {
    return Journal::readJournal(draft.journalURL());
  } catch (...) {
    return asAppError(std::current_exception());
  }
}

// Three answers are possible: an error when the lookup itself failed, an empty optional when there
// is no draft, or the draft found. runLoad depends on the difference, since only a certain "no
// draft" lets it go on without the fingerprint.
DraftLookup lookUpDraft(const DraftStore& store, const fs::path& url,
                        const std::optional<DraftID>& requested, bool untitled) {
  try {
    std::optional<Draft> found;
    if (requested) found = draft(store, *requested);
    // A requested draft that does not turn up falls back to the lookup by path.
    if (!found) found = draft(store, url);
    if (!found) return std::optional<FoundDraft>();

    FoundDraft result{*found, Date{}, std::nullopt, false, std::nullopt};
    if (!found->info.untitled && !namesTheFile(found->info, url)) {
      try {
        // If the move throws an AppError, result.draft keeps the draft where it was and the error
        // travels beside it, so the edits can still be restored. Any other exception reaches the
        // outer catch and replaces the whole answer.
        result.draft = store.moved(*found, url, bookmarkData(url));
      } catch (const AppError& error) {
        result.moveFailure = error;
      }
    }
    // From here on result.draft is used, not found, because a move may have replaced it.
    result.updated = summary(result.draft).updated;
    result.isShell = !untitled && isShell(result.draft.folder);
    // A shell leaves the journal unset, which replayPlan takes as nothing to replay. Untitled
    // drafts are never treated as shells.
    if (!result.isShell) result.journal = readDraftJournal(result.draft);
    return std::optional<FoundDraft>(std::move(result));
  } catch (...) {
    return asAppError(std::current_exception());
  }
}

// Hashes the file and checks that it is the one the table was read from: a file replaced between
// the two would otherwise give a fingerprint that does not belong to the rows shown. Without a
// mapped identity the check is skipped.
FingerprintRead readFingerprint(const fs::path& path, const std::optional<FileIdentity>& mapped) {
  try {
    FileIdentity hashed;
    Fingerprint fingerprint = Fingerprint::of(path.string(), true, &hashed);
    if (mapped && hashed != *mapped) {
      return AppError::io("the file changed while it was read", "unknown");
    }
    return fingerprint;
  } catch (const CancellationError& cancelled) {
    // Cancellation stays apart from errors, and its handler must come before the general one:
    // runLoad drops the read on a cancellation, while an error is only reported.
    return cancelled;
  } catch (...) {
    return asAppError(std::current_exception());
  }
}

std::string delimiterWord(uint8_t delimiter) {
  switch (delimiter) {
    case 9: return "tab";
    case 44: return "comma";
    case 59: return "semicolon";
    case 124: return "pipe";
    default: return "other";
  }
}

}  // namespace tsr
// ---------------------------------------------------------------------------
// The document's reading steps.

namespace tsr {

namespace {

int64_t millisecondsSince(std::chrono::steady_clock::time_point started) {
  return elapsedMilliseconds(started);
}

// The saved view of an untitled sheet, kept in its draft folder. Anything
// but a regular file that decodes gives none: a pipe there must not hang
// the read.
std::optional<SavedView> readUntitledView(const fs::path& folder) {
  const OpenedFile opened = openRegularFile(folder / "view.json");
  if (opened.fd < 0) return std::nullopt;
  // Closes the descriptor on every path below, including a failed read or decode.
  UniqueFd closer(opened.fd);
  std::string text;
  if (readWhole(opened.fd, text) != 0) return std::nullopt;
  return SavedView::decode(text);
}

}  // namespace

// Documents without a file to read return at once. A result is reported as reloaded, so it sends
// neither the opened nor the indexed event.
Task<void> DocumentModel::load() {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (identity_.isEmptySheet() || identity_.readsNoFile()) co_return;
  Task<bool> reading = read(identity_.isResult() ? ReadReport::reloaded : ReadReport::opened, AfterIndex::restoreDraft);
  co_await reading;
}

// Turns an empty sheet into an untitled one backed by a draft. The draft is created and attached
// before the identity changes, and the read comes last because it opens whatever path the identity
// then gives. The draft is new, so there is nothing to restore after the index.
Task<bool> DocumentModel::paste(std::string text) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (!identity_.isEmptySheet() || lifecycle_.isClosed()) co_return false;
  // The parameter is unsigned because std::isspace is undefined for negative values, which bytes
  // of non-ASCII text can be as plain char. Empty text also passes the all_of test and is refused.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  if (std::all_of(text.begin(), text.end(), blank)) {
    Log::logg("DocumentModel: the pasted text was empty");
    services_.telemetry->track("sheet_paste_failed", {{"code", "no_text"}});
    co_return false;
  }
  Draft made;
  try {
    made = services_.store.createUntitled(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), std::nullopt);
  } catch (...) {
    reportFailure(asAppError(std::current_exception()), "sheet_paste_failed", "the untitled draft");
    co_return false;
  }
  draft_.setCurrent(made);
  draft_.setBaseFingerprint(made.info.fingerprint);
  draft_.setSavedAt(services_.now());
  identity_.leftEmptySheet(made.baseURL());
  Task<bool> reading = read(ReadReport::pasted, AfterIndex::nothing);
  co_return co_await reading;
}

void DocumentModel::reportFailure(const AppError& error, std::string_view event, std::string_view what) {
  Log::logg("DocumentModel " + std::string(what) + ": " + error.description());
  services_.telemetry->track(event, error.telemetryProperties());
}

// True means that a load was started and has ended, not that its table was installed: a newer read
// or a close can still have made runLoad stop early.
Task<bool> DocumentModel::read(ReadReport report, AfterIndex after) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  std::optional<Reading> reading = startReading(report, after, nullptr);
  if (!reading) co_return false;
  Task<void> task = startLoadTask(*reading);
  co_await task;
  co_return true;
}

// Gives none when the document is closed, the file cannot be opened, or the read is already
// superseded on return. A caller may pass a file it has opened; otherwise it is opened here.
std::optional<Reading> DocumentModel::startReading(ReadReport report, AfterIndex after,
                                                   std::shared_ptr<const CSVFile> file) {
  assertOnMain();
  if (lifecycle_.isClosed()) return std::nullopt;
  // Taken before the file is opened, so an older read stops being current even if this open fails.
  const int64_t generation = lifecycle_.beginRead();
  const auto started = std::chrono::steady_clock::now();
  if (!file) {
    try {
      file = identity_.isResult() ? CSVFile::openResult(identity_.url()) : CSVFile::open(identity_.readPath());
    } catch (...) {
      openFailed(asAppError(std::current_exception()));
      return std::nullopt;
    }
  }
  showPreview(*file);
  if (report == ReadReport::opened) {
    // The column, dialect and title counts come from table_, so this has to follow showPreview.
    services_.telemetry->track("file_opened",
                               {{"source", std::string(rawValue(identity_.source()))},
                                {"size_bucket", TelemetryBucket::bytes(file->byteCount())},
                                {"cols_bucket", TelemetryBucket::count(table_.columnCount())},
                                {"delimiter", delimiterWord(table_.dialect().delimiter)},
                                {"encoding", std::string(table_.dialect().encoding.rawValue())},
                                {"title_lines", TelemetryBucket::count(table_.titleLineCount())},
                                {"ms_first_rows", millisecondsSince(started)}});
  }
  host_.changed();
  // The host runs its own code on the change and may close the document or start another read; the
  // generation shows whether this one still counts.
  if (!lifecycle_.isCurrent(generation)) return std::nullopt;
  return Reading{std::move(file), generation, started, report, after, std::nullopt};
}

void DocumentModel::openFailed(const AppError& error) {
  Log::logg("DocumentModel load: " + error.description());
  // The phase is set before the host is told, so that the host finds the failure when it looks.
  setPhase(DocumentPhase::failed(error));
  services_.telemetry->track("file_open_failed", error.telemetryProperties());
  host_.changed();
}

Task<void> DocumentModel::startLoadTask(const Reading& reading) {
  return lifecycle_.startLoad([&] {
    // The inner closure copies the reading because the task runs on after this call returns; the
    // main actor is held by pointer and must outlive the task.
    return startOwnTask([weak = weak_from_this(), reading, main = &services_.runtime.main()] {
      return runLoad(weak, reading, *main);
    });
  });
}

// Everything the reads need is copied before the first await; across the
// awaits the task holds the document only weakly.
Task<void> DocumentModel::runLoad(std::weak_ptr<DocumentModel> weak, Reading reading, MainActor& main) {
  std::shared_ptr<DocumentModel> self = weak.lock();
  if (!self || self->lifecycle_.isClosed()) co_return;
  const fs::path fingerprinted = self->identity_.readPath();
  const std::optional<FileIdentity> mapped = reading.file->original()->identity();
  const bool restoring = reading.after == AfterIndex::restoreDraft;
  const DraftStore store = self->services_.store;
  const fs::path url = self->identity_.url();
  const std::optional<DraftID> requested = self->identity_.requestedDraftID();
  // A null store is how the view read below learns that it has nothing to do.
  const std::shared_ptr<ViewStore> views = restoring ? self->services_.views : nullptr;
  const bool untitled = self->identity_.isUntitled();
  // The draft is fixed here, on the main actor. If another is attached during the read, applyRead
  // notices by comparing the two.
  const std::optional<Draft> replaying =
      reading.after == AfterIndex::replayDraft ? self->draft_.current() : std::nullopt;
  Executor& io = self->services_.runtime.io();
  Executor& compute = self->services_.runtime.compute();
  self.reset();

  // The reads start before the index, which would otherwise take every
  // compute thread first; none of them runs on the main thread. The
  // fingerprint's answer also goes to the main actor on its own, for a read
  // installed before it came.
  auto pending = std::make_shared<PendingFingerprint>(fingerprinted, mapped);
  Task<FingerprintRead> fingerprint = spawn(io, [pending, weak, main = &main] {
    FingerprintRead answer = pending->answer();
    // The closure holds the shared pending object, so the address passed on stays valid and cannot
    // be reused by a later read while the call waits in the queue.
    main->enqueue([pending, weak] {
      if (std::shared_ptr<DocumentModel> self = weak.lock()) self->settleBaseFingerprint(pending.get());
    });
    return answer;
  });
  Task<std::optional<DraftLookup>> lookup = spawn(io, [restoring, store, url, requested, untitled] {
    return restoring ? std::optional(lookUpDraft(store, url, requested, untitled)) : std::nullopt;
  });
  // The journal to replay over the new table, decoded here rather than on
  // the main thread.
  Task<std::optional<DraftJournal>> journal = spawn(io, [replaying]() -> std::optional<DraftJournal> {
    if (!replaying) return std::nullopt;
    return DraftJournal{*replaying, readDraftJournal(*replaying)};
  });
  Task<std::optional<SavedView>> view = spawn(io, [views, url, untitled]() -> std::optional<SavedView> {
    if (!views) return std::nullopt;
    // An untitled sheet keeps its view in the folder of its own file; other documents have theirs
    // in the view store.
    return untitled ? readUntitledView(url.parent_path()) : views->load(url);
  });
  Task<CSVTable> index = reading.file->index(std::nullopt, compute);

  // Every child is awaited, cancelled or not, so none outlives the task;
  // but with no draft found nothing of the read compares the fingerprint,
  // and the table lands without it. That read holds only copies and stays
  // a child of the load, which close() and the next read cancel.
  CSVTable table = co_await index;
  std::optional<DraftLookup> found = co_await lookup;
  std::optional<SavedView> saved = co_await view;
  std::optional<DraftJournal> replayed = co_await journal;
  // The pointer is null when no lookup was made or when it failed. Neither counts as "no draft",
  // so in both cases the fingerprint is awaited.
  const auto* lookedUp = found ? std::get_if<std::optional<FoundDraft>>(&*found) : nullptr;
  const bool noDraft = lookedUp && !*lookedUp;
  std::optional<FingerprintRead> read;
  // An answer that is already there is taken even without a draft, which saves the later round
  // through settleBaseFingerprint.
  if (!noDraft || fingerprint.isReady()) read = co_await fingerprint;

  // Takes the strong reference again on the main actor; only after this may the document be
  // touched.
  if (!co_await retake(weak, self, main)) co_return;
  // Nothing is installed from a superseded read, a table not indexed to its end, or a cancelled
  // fingerprint.
  if (!self->lifecycle_.isCurrent(reading.generation) || !table.isComplete() ||
      (read && std::holds_alternative<CancellationError>(*read))) {
    co_return;
  }
  // settleBaseFingerprint installs only an answer registered here.
  if (!read) self->draft_.setPendingFingerprint(pending);
  // Replaying a long journal takes longer than the main thread may stall:
  // when the apply step will replay one, it is replayed here on copies, off
  // the main thread, and the apply step installs what came of it.
  std::optional<ReplayedJournal> precomputed;
  if (std::optional<ReplayPlan> plan = read ? self->replayPlan(reading, table, *read, found, replayed)
                                            : std::nullopt) {
    self.reset();
    // The closure refers to the plan in this coroutine's frame, and the plan's journal points into
    // found or replayed. Neither may be moved from until the replay has been awaited, so the moves
    // wait for applyRead.
    Task<ReplayedJournal> replaying = spawn(compute, [&plan] {
      return replayEdits(plan->table, plan->journal->edits, plan->journal->layouts, plan->base, plan->grow,
                         plan->savedLines);
    });
    ReplayedJournal result = co_await replaying;
    if (!co_await retake(weak, self, main)) co_return;
    // The replay gave other work on the main actor time to run, so the generation is checked a
    // second time.
    if (!self->lifecycle_.isCurrent(reading.generation)) co_return;
    precomputed = std::move(result);
  }
  self->applyRead(reading, std::move(table), std::move(read), std::move(found), std::move(saved),
                  std::move(replayed), std::move(precomputed));
}

// Foretells whether applyRead will replay a journal and on what. Its conditions must stay in step
// with applyRead and restoreDraft, or the precomputed edits would not fit the table they land on.
// With none returned, any replay is left to the apply step.
std::optional<ReplayPlan> DocumentModel::replayPlan(const Reading& reading, const CSVTable& indexed,
                                                    const FingerprintRead& fingerprint,
                                                    const std::optional<DraftLookup>& lookup,
                                                    const std::optional<DraftJournal>& journal) const {
  // Sized with the same call as in applyRead, so edits in cells beyond the indexed rows or columns
  // find the same table in both places.
  const CSVTable table =
      identity_.isUntitled() && identity_.minimumSize() ? indexed.sheet(identity_.minimumSize()->rows, identity_.minimumSize()->columns) : indexed;
  // The plan keeps a pointer into the outcome, not a copy, so callers must pass one that outlives
  // it. A failed or empty journal gives no plan.
  const auto planOf = [&](const Draft& draft, const JournalOutcome& outcome) -> std::optional<ReplayPlan> {
    const JournalRead* read = std::get_if<JournalRead>(&outcome);
    if (!read || read->edits.empty()) return std::nullopt;
    return ReplayPlan{table, read, draftBaseLayout(draft.info, table), identity_.isUntitled(),
                      draft_.savedLines()};
  };
  if (reading.after == AfterIndex::replayDraft) {
    if (!draft_.current() || !journal || journal->draft != *draft_.current()) return std::nullopt;
    return planOf(*draft_.current(), journal->journal);
  }
  if (reading.after != AfterIndex::restoreDraft || !lookup) return std::nullopt;
  const auto* answer = std::get_if<std::optional<FoundDraft>>(&*lookup);
  if (!answer || !*answer || !(*answer)->journal) return std::nullopt;
  const FoundDraft& found = **answer;
  if (!identity_.isUntitled()) {
    if (found.isShell) return std::nullopt;
    const Fingerprint* read = std::get_if<Fingerprint>(&fingerprint);
    // When the read failed, the fingerprint already held is compared instead. applyRead ends up
    // with the same one, because installFingerprint leaves it in place on an error.
    const std::optional<Fingerprint> compared =
        read ? std::optional(*read) : draft_.baseFingerprint();
    // Edits are replayed only over the content they were made on, so a file whose fingerprint
    // differs from the draft's gets no plan. Untitled sheets skip this test.
    if (!compared || *compared != found.draft.info.fingerprint) return std::nullopt;
  }
  return planOf(found.draft, *found.journal);
}

// Installs the read in an order the steps depend on: table, fingerprint, draft edits, header,
// column layout, phase, then the saved view. The host is told last, when all of it is in place.
void DocumentModel::applyRead(const Reading& reading, CSVTable indexed,
                              std::optional<FingerprintRead> fingerprint,
                              std::optional<DraftLookup> lookup, std::optional<SavedView> saved,
                              std::optional<DraftJournal> journalRead,
                              std::optional<ReplayedJournal> precomputed) {
  // Taken before the table is moved away or sized up, so telemetry counts what was read: 3 pasted
  // rows in a sheet with a minimum of 100 are reported as 3.
  const int64_t indexedRows = indexed.rowCount();
  const int64_t indexedColumns = indexed.columnCount();
  const uint8_t indexedDelimiter = indexed.dialect().delimiter;
  if (identity_.isUntitled() && identity_.minimumSize()) {
    indexed = indexed.sheet(identity_.minimumSize()->rows, identity_.minimumSize()->columns);
  }
  setTable(std::move(indexed));
  invalidateViewData();
  // Has to come before restoreDraft, which is handed the base fingerprint. It is absent when the
  // lookup found no draft and the answer had not arrived.
  if (fingerprint) installFingerprint(*fingerprint);
  extendColumnLayout();

  // A replay or a paste keeps the header row in force; a restoring read takes the saved view's, or
  // none.
  std::optional<int64_t> headerRow = book_.headerRow();
  switch (reading.after) {
    case AfterIndex::restoreDraft:
      restoreDraft(lookup, draft_.baseFingerprint(), std::move(precomputed));
      headerRow = saved ? saved->headerRow : std::nullopt;
      break;
    case AfterIndex::replayDraft:
      // The journal read beside the index belongs to the draft the read
      // began with; another one attached meanwhile is read here.
      if (draft_.current()) {
        const bool readBeside = journalRead && journalRead->draft == *draft_.current();
        // The precomputed edits come from the other draft's journal and must not be installed for
        // this one.
        if (!readBeside) precomputed.reset();
        JournalOutcome outcome =
            readBeside ? std::move(journalRead->journal) : readDraftJournal(*draft_.current());
        if (std::optional<JournalRead> journal = replayJournal(std::move(outcome));
            journal && !journal->edits.empty()) {
          const HeaderLayout base = draftBaseLayout(draft_.current()->info, table_);
          // Edits replayed off the main thread are installed as they are; otherwise they are
          // reapplied here to the table just set.
          setOverlay(precomputed ? installReplay(std::move(*precomputed))
                                 : reapply(journal->edits, journal->layouts, base));
          draft_.setJournalLength(static_cast<int64_t>(journal->edits.size()));
        }
      }
      break;
    case AfterIndex::nothing:
      break;
  }
  if (reading.shown) {
    // Remembered with the view where it can be (a header row), so that a
    // later open reads the file as this one did.
    const std::optional<int64_t> remembered = book_.headerRow();
    // A layout carried by the reading takes the place of the header row chosen above. startReading
    // leaves it unset.
    applyHeaderLayout(*reading.shown);
    if (book_.headerRow() != remembered) scheduleViewSave();
  } else {
    applyHeaderRow(headerRow);
  }
  relayoutColumns();
  extendColumnLayout();
  // Number kind changes and label loading are turned away until the document is indexed, so the
  // phase moves only once table, edits and columns agree.
  setPhase(DocumentPhase::indexed());
  restoreView(saved);

  if (reading.report == ReadReport::opened) {
    services_.telemetry->track("file_indexed",
                               {{"rows_bucket", TelemetryBucket::count(indexedRows)},
                                {"ms_indexed", millisecondsSince(reading.started)}});
  } else if (reading.report == ReadReport::pasted) {
    services_.telemetry->track("sheet_pasted",
                               {{"size_bucket", TelemetryBucket::bytes(reading.file->byteCount())},
                                {"rows_bucket", TelemetryBucket::count(indexedRows)},
                                {"cols_bucket", TelemetryBucket::count(indexedColumns)},
                                {"delimiter", delimiterWord(indexedDelimiter)}});
  }
  host_.changed();
}

// An error is reported and leaves the earlier base fingerprint standing; a cancellation changes
// nothing.
void DocumentModel::installFingerprint(const FingerprintRead& read) {
  if (const AppError* error = std::get_if<AppError>(&read)) {
    reportFailure(*error, "draft_read_failed", "the fingerprint read");
  } else if (const Fingerprint* fingerprint = std::get_if<Fingerprint>(&read)) {
    draft_.setBaseFingerprint(*fingerprint);
  }
}

// With a pointer given, the call acts only if that fingerprint is still the one waited for, so a
// late answer from an older read is ignored. With null, whichever is pending is settled.
void DocumentModel::settleBaseFingerprint(const PendingFingerprint* pending) {
  assertOnMain();
  const std::shared_ptr<PendingFingerprint> settling = draft_.pendingFingerprint();
  if (!settling || lifecycle_.isClosed() || (pending && settling.get() != pending)) return;
  // Cleared before the answer is installed, so a second call finds nothing pending and returns.
  draft_.setPendingFingerprint(nullptr);
  installFingerprint(settling->answer());
}

}  // namespace tsr
