/*
 * Attaches a found draft to the document after a read, and carries out what the user or an outside
 * deletion decides about it. When the original is unchanged, the journal is replayed over the
 * table at once; when it changed, the edits wait until keepDraft() reads the draft's base copy and
 * asks for the replay after indexing. Discards and outside deletions both end in forgetDraft(),
 * which clears the draft, overlay, undo history and banner together. The work runs on the main
 * thread, and failures are reported rather than thrown to the caller.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/document/document_model.h"
#include "core/document/document_reading.h"
#include "core/document/journal_replay.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/journal.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/foundation/telemetry_bucket.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

// Whether the draft's own copy of the original still holds the bytes the
// draft was made from, as far as size and date tell: keeping the draft over a
// changed original replays its journal over this copy, so a copy that was
// replaced or touched would take edits onto other bytes.
bool baseCopyMatches(const Draft& draft) {
  try {
    // A copy whose stamp cannot be read counts as a mismatch, so a missing base copy turns the
    // keep choice off.
    return FileStamp::of(draft.baseURL().string()) == draft.info.fingerprint.stamp();
  } catch (const AppError&) {
    return false;
  }
}

// Size, time and hash must all agree. With no fingerprint from the read the answer is false, and
// the draft is treated as one over a changed original.
bool sameFingerprint(const std::optional<Fingerprint>& read, const Fingerprint& recorded) {
  return read && read->size == recorded.size && read->modified == recorded.modified &&
         read->sha256 == recorded.sha256;
}

}  // namespace

void DocumentModel::restoreDraft(const std::optional<DraftLookup>& lookup,
                                 const std::optional<Fingerprint>& baseFingerprint,
                                 std::optional<ReplayedJournal> replayed) {
  if (!lookup) return;
  if (const AppError* error = std::get_if<AppError>(&*lookup)) {
    reportFailure(*error, "draft_read_failed", "the draft lookup");
    return;
  }
  const std::optional<FoundDraft>& found = std::get<std::optional<FoundDraft>>(*lookup);
  if (!found) return;
  if (found->moveFailure) reportFailure(*found->moveFailure, "draft_write_failed", "the moved file's draft");
  const Draft& d = found->draft;
  // A shell found for a file is only remembered: no journal is read and no banner appears.
  if (!identity_.isUntitled() && found->isShell) {
    draft_.setShell(d);
    return;
  }
  // A journal that cannot be read leaves the draft unattached: attached, the
  // next edit would append behind lines never applied, and a replace would
  // drop edits never shown. The folder stays as it is.
  std::optional<JournalRead> journal = replayJournal(found->journal ? *found->journal : readDraftJournal(d));
  if (!journal) return;
  draft_.setCurrent(d);
  draft_.setJournalLength(static_cast<int64_t>(journal->edits.size()));
  draft_.setSavedAt(found->updated);
  // Runs at most once per restore, because it moves the prepared replay out. Without a prepared
  // one, the journal is replayed here over the current table.
  const auto replayOver = [&] {
    setOverlay(replayed ? installReplay(std::move(*replayed))
                        : reapply(journal->edits, journal->layouts, draftBaseLayout(d.info, table_)));
    book_.forgetDetectedKinds();
  };
  if (identity_.isUntitled()) {
    replayOver();
    return;
  }
  // On a mismatch the draft is attached but its edits are not applied, since their positions refer
  // to the old bytes. The banner then offers to keep the draft only if its base copy still
  // matches.
  const bool same = sameFingerprint(baseFingerprint, d.info.fingerprint);
  if (same) {
    draftBanner_.setKeepAvailable(true);
    replayOver();
    draftBanner_.show(Banner::draftRestored(found->updated));
  } else {
    draftBanner_.setKeepAvailable(baseCopyMatches(d));
    draftBanner_.show(Banner::originalChanged(found->updated));
  }
  services_.telemetry->track(
      "draft_banner_shown",
      {{"original_changed", !same}, {"keep_available", draftBanner_.keepAvailable()}});
}

std::optional<JournalRead> DocumentModel::replayJournal(const Draft& draft) {
  return replayJournal(readDraftJournal(draft));
}

std::optional<JournalRead> DocumentModel::replayJournal(JournalOutcome outcome) {
  if (const AppError* error = std::get_if<AppError>(&outcome)) {
    reportFailure(*error, "draft_read_failed", "the journal replay");
    return std::nullopt;
  }
  JournalRead read = std::move(std::get<JournalRead>(outcome));
  // Undecodable lines do not fail the read: they are counted for the banner and reported, and the
  // edits that did decode are still returned.
  if (read.setAside > 0) {
    draftBanner_.setAside(read.setAside);
    Log::logg("DocumentModel: " + std::to_string(read.setAside) +
              " journal lines do not decode and were set aside");
    services_.telemetry->track(
        "draft_read_failed",
        {{"code", "draft_corrupt"}, {"rejected_bucket", TelemetryBucket::count(read.setAside)}});
  }
  return read;
}

Overlay DocumentModel::reapply(const std::vector<Edit>& edits,
                               const std::vector<std::optional<HeaderLayout>>& layouts,
                               const HeaderLayout& base) {
  return installReplay(replayEdits(table_, edits, layouts, base, identity_.isUntitled(), draft_.savedLines()));
}

// Installs the table and the saved overlay, but only returns the main overlay; the caller has to
// set it. The saved overlay is touched only when the draft has saved lines.
Overlay DocumentModel::installReplay(ReplayedJournal replayed) {
  if (replayed.tableChanged) setTable(std::move(replayed.table));
  if (draft_.savedLines()) draft_.setSavedOverlay(std::move(replayed.savedOverlay));
  return std::move(replayed.overlay);
}

// Rebuilds the widths in the order of the overlay's column axis, so each column keeps its width
// when it moves. With widths 80, 90, 100 and sources 2, 0, -1, the result is 100, 80 and a width
// measured from the third column's name. Without an axis nothing changes.
void DocumentModel::relayoutColumns() {
  const std::optional<Axis>& axis = overlay_.columnAxis();
  if (!axis) return;
  const int64_t count = axis->count();
  std::vector<double> widths;
  widths.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t s = axis->source(i);
    if (s >= 0 && s < static_cast<int64_t>(columnLayout_.widths().size())) {
      widths.push_back(columnLayout_.widths()[static_cast<size_t>(s)]);
    } else {
      widths.push_back(titleWidth(overlay_.columnName(i, table_), services_.metrics));
    }
  }
  columnLayout_.replaceWidths(std::move(widths));
  columnLayout_.realignAll(count, typeAlignments());
}

// Over an unchanged original, or with no banner, keeping the draft just dismisses the banner, as
// the edits are already applied. Over a changed one, the document switches to the base copy and
// reads it again.
void DocumentModel::keepDraft() {
  assertOnMain();
  if (!draftBanner_.banner() || draftBanner_.banner()->kind == Banner::Case::draftRestored) {
    draftBanner_.dismiss();
    services_.telemetry->track("draft_kept", {{"via", "banner"}});
    host_.changed();
    return;
  }
  if (!draftBanner_.keepAvailable() || !draft_.current()) {
    Log::logg("DocumentModel: Keep my draft was refused: the draft has no base copy");
    return;
  }
  const Draft kept = *draft_.current();
  std::shared_ptr<const CSVFile> file;
  try {
    file = CSVFile::open(kept.baseURL());
    // The stamp is compared again on the file just opened, because the copy may have changed since
    // the banner was shown. A mismatch or a failed open leaves the banner up with the keep choice
    // off.
    const auto& identity = file->original()->identity();
    if (!identity || FileStamp{identity->size, identity->modified} != kept.info.fingerprint.stamp()) {
      throw AppError::io("the base copy is not the one the draft was made from", "unknown");
    }
  } catch (...) {
    reportFailure(asAppError(std::current_exception()), "draft_read_failed", "the draft's base copy");
    draftBanner_.setKeepAvailable(false);
    host_.changed();
    return;
  }
  draftBanner_.dismiss();
  services_.telemetry->track("draft_kept", {{"via", "banner"}});
  identity_.readFromBaseCopy(kept.baseURL());
  draftBanner_.setKeptOverChangedOriginal(true);
  if (std::optional<Reading> reading = startReading(ReadReport::reloaded, AfterIndex::replayDraft, file)) {
    (void)startLoadTask(*reading);
  }
}

// Answers false while a save runs or when the edits cannot be deleted; the draft then stays
// attached. Memory is cleared only after the deletion on disk succeeded.
bool DocumentModel::discard(const std::string& via) {
  assertOnMain();
  if (saveSlot_.isSaving()) {
    Log::logg("DocumentModel: a discard was refused while a save runs");
    return false;
  }
  if (draft_.current()) {
    // The copy would otherwise write into the folder while it is removed.
    stopBaseCopy();
    try {
      (void)dropEdits(services_.store, *draft_.current());
    } catch (...) {
      reportFailure(asAppError(std::current_exception()), "draft_write_failed", "the draft delete");
      return false;
    }
  }
  forgetDraft(false);
  services_.telemetry->track("draft_discarded", {{"via", via}});
  return true;
}

void DocumentModel::discardDraft() {
  (void)discard("banner");
  host_.changed();
}

void DocumentModel::openCurrentOriginal() {
  // The original is read again only if the discard went through; a refused one leaves the table as
  // it is.
  if (discard("banner_new_file")) readOriginalAgain();
  host_.changed();
}

void DocumentModel::forgetDraft(bool keepView) {
  assertOnMain();
  // Copied because the overlay is replaced below, while remapView() needs the old column axis to
  // carry the view back to base columns.
  const Overlay old = overlay_;
  // Picked before the current draft is cleared. If its folder still counts as a shell it stays on
  // as the shell; otherwise no shell is kept.
  const std::optional<Draft>& candidate = draft_.current() ? draft_.current() : draft_.shell();
  if (candidate) {
    draft_.setShell(isShell(candidate->folder) ? std::optional<Draft>(*candidate) : std::nullopt);
  }
  stopBaseCopy();
  draft_.setCurrent(std::nullopt);
  draft_.setJournalLength(0);
  setOverlay(Overlay());
  book_.forgetDetectedKinds();
  if (!keepView && old.columnAxis()) remapView(old);
  history_.clear();
  draftBanner_.reset();
  draft_.setSavedAt(std::nullopt);
  workingCopy_.disarm();
  workingCopy_.dropQueued();
  resetViewData();
}

// The base fingerprint is dropped first, since it described the earlier read. If no reading can be
// started, the call ends there and the layout passed in is not used.
void DocumentModel::readOriginalAgain(std::optional<HeaderLayout> shown) {
  assertOnMain();
  draft_.setBaseFingerprint(std::nullopt);
  identity_.readFromOriginal();
  if (std::optional<Reading> reading = startReading(ReadReport::reloaded, AfterIndex::nothing, nullptr)) {
    reading->shown = shown;
    (void)startLoadTask(*reading);
  }
}

void DocumentModel::draftDeletedElsewhere() {
  assertOnMain();
  // Noted before the draft is forgotten: a table read from the base copy has lost its source with
  // the draft and must come from the original again.
  const bool fromBaseCopy = identity_.readsBaseCopy();
  forgetDraft(false);
  if (fromBaseCopy) readOriginalAgain();
  host_.changed();
}

Task<void> DocumentModel::workingCopySettled() {
  // Holds the model alive across the suspensions; the working copy is touched only after the
  // switch to the main thread.
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  Task<void> settling = workingCopy_.settled();
  co_await settling;
}

}  // namespace tsr
