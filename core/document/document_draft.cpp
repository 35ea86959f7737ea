/*
 * Counts the edits journaled to the current draft and tracks its one running base copy, whose
 * waiters are released whether it ends or is stopped.
 */
#include "core/document/document_draft.h"

#include "core/drafts/journal.h"

namespace tsr {

void DocumentDraft::append(const Edit& edit, const std::optional<HeaderLayout>& layout) {
  Journal(*draft_).append(edit, layout);
  ++journalLength_;
}

void DocumentDraft::baseCopyStarted(DraftID draft, std::shared_ptr<BaseCopyRun> run,
                                    MainActor& main) {
  baseCopy_ = BaseCopying{std::move(draft), std::move(run), std::make_shared<WaiterList>(main)};
}

void DocumentDraft::baseCopyEnded(const BaseCopyRun& run) {
  // Matched by address, so the late end of a stopped copy does not end a newer one.
  if (baseCopy_ && baseCopy_->run.get() == &run) endBaseCopy();
}

void DocumentDraft::stopBaseCopy() {
  if (!baseCopy_) return;
  baseCopy_->run->stop();
  endBaseCopy();
}

void DocumentDraft::endBaseCopy() {
  std::shared_ptr<WaiterList> waiters = std::move(baseCopy_->waiters);
  baseCopy_.reset();
  waiters->resumeAll();
}

Task<void> DocumentDraft::baseCopySettled() {
  // Another copy may have started before a released waiter runs, so it looks again.
  while (baseCopy_) {
    std::shared_ptr<WaiterList> waiters = baseCopy_->waiters;
    co_await waiters->wait();
  }
}

}  // namespace tsr
