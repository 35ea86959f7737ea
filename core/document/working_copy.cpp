#include "core/document/working_copy.h"

#include <exception>
#include <functional>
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

bool WorkingCopy::disarm() {
  const bool armed = timer_ != nullptr;
  if (armed) timer_->cancel();
  timer_.reset();
  return armed;
}

std::optional<WorkingCopyJob> WorkingCopy::next() {
  if (isWriting_) return std::nullopt;  // the running write asks again when it ends
  if (!queued_) {
    waiters_.resumeAll();
    return std::nullopt;
  }
  std::optional<WorkingCopyJob> job = std::move(queued_);
  queued_.reset();
  isWriting_ = true;
  return job;
}

Task<void> WorkingCopy::settled() {
  if (!isWriting_ && !queued_) co_return;
  co_await waiters_.wait();
}

void DocumentModel::scheduleWorkingCopy() {
  assertOnMain();
  workingCopy_.disarm();
  workingCopy_.arm(
      scheduleWeakly(kWorkingCopyDelay, [](DocumentModel& self) { self.workingCopyTimerFired(); }));
}

bool DocumentModel::cancelWorkingCopy() {
  assertOnMain();
  return workingCopy_.disarm();
}

void DocumentModel::workingCopyTimerFired() {
  assertOnMain();
  workingCopy_.timerFired();
  if (lifecycle_.isClosed() || !draft_.current()) return;
  workingCopy_.queue(WorkingCopyJob{*draft_.current(), table_, overlay_});
  startNextWorkingCopy();
}

void DocumentModel::startNextWorkingCopy() {
  assertOnMain();
  std::optional<WorkingCopyJob> job = workingCopy_.next();
  if (!job) return;
  (void)detached(
      [weak = weak_from_this(), store = services_.store, job = std::move(*job),
       main = &services_.runtime.main(), io = &services_.runtime.io()]() mutable {
        return runWorkingCopy(std::move(weak), std::move(store), std::move(job), *main, *io);
      },
      services_.runtime.io());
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
    letGo = !self->draft_.current() || self->draft_.current()->info.id != job.draft.info.id;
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
  workingCopy_.finished();
  if (dropFailure) reportFailure(*dropFailure, "draft_write_failed", "the discarded draft's folder");
  if (result) {
    if (draft_.current() && draft_.current()->info.id == job.draft.info.id) {
      reportFailure(*result, "draft_write_failed", "the working copy write");
    } else {
      Log::logg("DocumentModel: a working copy write for an old draft failed: " +
                result->description());
    }
  }
  startNextWorkingCopy();
}

}  // namespace tsr
