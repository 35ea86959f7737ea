/*
 * Ends a document's session, settles a cell edit still pending when the user closes or answers
 * about a draft, and follows the file when it moves on disk. The overloads that take a pending
 * edit commit or drop it and leave the rest to the plain version of the same name.
 */
#include <exception>
#include <filesystem>
#include <optional>

#include "core/document/document_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/platform/bookmark.h"

namespace tsr {

void DocumentModel::close() {
  assertOnMain();
  // A second close stops here, so the teardown and the closing event happen once.
  if (lifecycle_.isClosed()) return;
  closeView();
  lifecycle_.close();
  saveSlot_.dropHash();
  // A write not begun never begins; a running one completes.
  (void)cancelWorkingCopy();
  selection_.cancelReport();
  if (!identity_.isResult())
    services_.telemetry->track("document_closed", {{"had_draft", draft_.current().has_value()}});
  // Waiters for the load resume last, when the lifecycle already reads as closed.
  resumeWaiters(lifecycle_.loadWaiters());
}

void DocumentModel::close(const std::optional<PendingEdit>& pending) {
  assertOnMain();
  // The commit comes before the close, while the document is still open.
  if (pending) (void)commitEdit(pending->row, pending->column, pending->value);
  close();
}

void DocumentModel::dropPendingEdit(const std::optional<PendingEdit>& pending) {
  if (pending) services_.telemetry->track("cell_edit_cancelled", {{"via", "banner"}});
}

void DocumentModel::keepDraft(const std::optional<PendingEdit>& pending) {
  assertOnMain();
  if (draftBanner_.choicePending()) {
    // The edit was typed over the original's cells, which the draft's replace.
    dropPendingEdit(pending);
    keepDraft();
    return;
  }
  // With no choice pending, the draft is kept first and the edit then goes on top of it.
  keepDraft();
  if (pending) (void)commitEdit(pending->row, pending->column, pending->value);
}

void DocumentModel::discardDraft(const std::optional<PendingEdit>& pending) {
  assertOnMain();
  dropPendingEdit(pending);
  discardDraft();
}

void DocumentModel::openCurrentOriginal(const std::optional<PendingEdit>& pending) {
  assertOnMain();
  dropPendingEdit(pending);
  openCurrentOriginal();
}

void DocumentModel::fileMoved(const std::filesystem::path& to) {
  assertOnMain();
  if (identity_.isUntitled() || identity_.isEmptySheet()) return;
  if (isInTrash(to)) {
    if (!identity_.originalTrashed()) Log::logg("DocumentModel: the file moved to the Trash");
    // The url and the draft keep the old place: a file in the Trash is not
    // where the user keeps it.
    identity_.setOriginalTrashed(true);
    host_.changed();
    return;
  }
  // A file put back from the Trash to its old place clears the flag here and needs no move below.
  identity_.setOriginalTrashed(false);
  if (standardizedPath(to) == standardizedPath(identity_.url())) {
    host_.changed();
    return;
  }
  Log::logg("DocumentModel: the file moved");
  identity_.moved(to);
  // The identity already has the new place, so a failure here is reported and leaves the move
  // standing.
  if (draft_.current()) {
    try {
      draft_.setCurrent(services_.store.moved(*draft_.current(), to, bookmarkData(to)));
    } catch (...) {
      reportFailure(asAppError(std::current_exception()), "draft_write_failed",
                    "the moved file's draft");
    }
  }
  host_.changed();
}

}  // namespace tsr
