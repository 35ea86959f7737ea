#pragma once

// The draft a document journals its edits to, and what the document knows
// of it: the draft itself (none before the first edit or a restore), the
// shell that holds result tabs while there is no draft, the fingerprint of
// the file the edits apply to (or its read, while that is still under way),
// the journal's length, the base copy of a first edit while it runs, what a
// replayed journal had saved and when the draft was last written. Main actor
// only.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/csv/csv_table.h"
#include "core/document/base_copy.h"
#include "core/drafts/draft.h"
#include "core/drafts/draft_info.h"
#include "core/drafts/edit.h"
#include "core/drafts/fingerprint.h"
#include "core/drafts/overlay.h"
#include "core/foundation/date.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"
#include "core/foundation/waiter_list.h"

namespace tsr {

class PendingFingerprint;

class DocumentDraft {
 public:
  DocumentDraft() = default;
  DocumentDraft(const DocumentDraft&) = delete;
  DocumentDraft& operator=(const DocumentDraft&) = delete;

  const std::optional<Draft>& current() const { return draft_; }
  void setCurrent(std::optional<Draft> draft) { draft_ = std::move(draft); }
  const std::optional<Draft>& shell() const { return shell_; }
  void setShell(std::optional<Draft> shell) { shell_ = std::move(shell); }
  const std::optional<Fingerprint>& baseFingerprint() const { return baseFingerprint_; }
  // Setting the fingerprint drops a pending read of it.
  void setBaseFingerprint(std::optional<Fingerprint> fingerprint) {
    baseFingerprint_ = std::move(fingerprint);
    pendingFingerprint_.reset();
  }
  // The read of the fingerprint of the file installed last, while its answer
  // has not been taken in; the base fingerprint stays as it was until then.
  const std::shared_ptr<PendingFingerprint>& pendingFingerprint() const { return pendingFingerprint_; }
  void setPendingFingerprint(std::shared_ptr<PendingFingerprint> pending) {
    pendingFingerprint_ = std::move(pending);
  }

  // --- The journal.
  int64_t journalLength() const { return journalLength_; }
  void setJournalLength(int64_t length) { journalLength_ = length; }
  // Appends the edit to the current draft's journal, with the layout when it
  // is not the one the draft was recorded under; throws AppError, and then
  // the length stays.
  void append(const Edit& edit, const std::optional<HeaderLayout>& layout);
  // What the journal's replay had saved: the overlay at the last save, and
  // the number of journal lines then.
  const std::optional<Overlay>& savedOverlay() const { return savedOverlay_; }
  void setSavedOverlay(std::optional<Overlay> overlay) { savedOverlay_ = std::move(overlay); }
  const std::optional<int64_t>& savedLines() const { return savedLines_; }
  void setSavedLines(std::optional<int64_t> lines) { savedLines_ = lines; }
  // When the draft was last written, for the status line.
  const std::optional<Date>& savedAt() const { return savedAt_; }
  void setSavedAt(std::optional<Date> at) { savedAt_ = at; }

  // --- The base copy of the first edit.
  bool isCopyingBase() const { return baseCopy_.has_value(); }
  // The copy into `draft` just started; a running one must be stopped first.
  void baseCopyStarted(DraftID draft, std::shared_ptr<BaseCopyRun> run, MainActor& main);
  // The copy `run` ended: when it is the running one, it is no more and its
  // waiters are released.
  void baseCopyEnded(const BaseCopyRun& run);
  // Stops the running copy, if any, and releases its waiters.
  void stopBaseCopy();
  // Ends once no base copy runs. Await it named.
  Task<void> baseCopySettled();

 private:
  struct BaseCopying {
    DraftID draft;
    std::shared_ptr<BaseCopyRun> run;
    std::shared_ptr<WaiterList> waiters;  // callers of baseCopySettled()
  };
  void endBaseCopy();

  std::optional<Draft> draft_;
  std::optional<Draft> shell_;
  std::optional<Fingerprint> baseFingerprint_;
  std::shared_ptr<PendingFingerprint> pendingFingerprint_;
  int64_t journalLength_ = 0;
  std::optional<Overlay> savedOverlay_;
  std::optional<int64_t> savedLines_;
  std::optional<Date> savedAt_;
  std::optional<BaseCopying> baseCopy_;
};

}  // namespace tsr
