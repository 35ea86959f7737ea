#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/document/document_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"

namespace tsr {

namespace {

constexpr double kWorkingCopyDelay = 3.0;

std::optional<AppError> failureOf(const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (...) {
    return asAppError(std::current_exception());
  }
}

}  // namespace

void DocumentModel::scheduleWorkingCopy() {
  assertOnMain();
  if (workingCopyTask_) workingCopyTask_->cancel();
  workingCopyTask_ =
      scheduleWeakly(kWorkingCopyDelay, [](DocumentModel& self) { self.workingCopyTimerFired(); });
}

bool DocumentModel::cancelWorkingCopy() {
  assertOnMain();
  const bool armed = workingCopyTask_ != nullptr;
  if (armed) workingCopyTask_->cancel();
  workingCopyTask_.reset();
  return armed;
}

void DocumentModel::workingCopyTimerFired() {
  assertOnMain();
  workingCopyTask_.reset();
  if (isClosed_ || !draft_) return;
  // A job still waiting is replaced: only the newest state is worth writing.
  queuedWrite_ = WorkingCopyJob{*draft_, table_, overlay_};
  startNextWorkingCopy();
}

void DocumentModel::startNextWorkingCopy() {
  assertOnMain();
  if (isWriting_) return;  // the running write comes back here when it ends
  if (!queuedWrite_) {
    resumeWaiters(settleWaiters_);
    return;
  }
  WorkingCopyJob job = std::move(*queuedWrite_);
  queuedWrite_.reset();
  isWriting_ = true;
  (void)detached(
      [weak = weak_from_this(), store = store_, job = std::move(job), main = &runtime_.main(),
       io = &runtime_.io()]() mutable {
        return runWorkingCopy(std::move(weak), std::move(store), std::move(job), *main, *io);
      },
      runtime_.io());
}

Task<void> DocumentModel::runWorkingCopy(std::weak_ptr<DocumentModel> weak, DraftStore store,
                                         WorkingCopyJob job, MainActor& main, Executor& io) {
  // Off the main thread: the table and overlay are the job's copies.
  const std::optional<AppError> result =
      failureOf([&job] { job.draft.writeWorkingCopy(job.table, job.overlay); });

  co_await resumeOn(main);
  bool letGo = false;
  {
    std::shared_ptr<DocumentModel> self = weak.lock();
    if (!self) co_return;
    letGo = !self->draft_ || self->draft_->info.id != job.draft.info.id;
  }
  std::optional<AppError> dropFailure;
  if (letGo) {
    // The draft was let go while this wrote into it: take out what was written.
    co_await resumeOn(io);
    dropFailure = failureOf([&] { (void)dropEdits(store, job.draft); });
    co_await resumeOn(main);
  }
  std::shared_ptr<DocumentModel> self = weak.lock();
  if (!self) co_return;
  self->workingCopyFinished(job, result, dropFailure);
}

void DocumentModel::workingCopyFinished(const WorkingCopyJob& job,
                                        const std::optional<AppError>& result,
                                        const std::optional<AppError>& dropFailure) {
  assertOnMain();
  isWriting_ = false;
  if (dropFailure) reportFailure(*dropFailure, "draft_write_failed", "the discarded draft's folder");
  if (result) {
    if (draft_ && draft_->info.id == job.draft.info.id) {
      reportFailure(*result, "draft_write_failed", "the working copy write");
    } else {
      Log::logg("DocumentModel: a working copy write for an old draft failed: " +
                result->description());
    }
  }
  startNextWorkingCopy();
}

}  // namespace tsr
