/*
 * Writes the draft's edits to its working copy once a delay has passed without another scheduling
 * call. When the timer fires, the draft, table and overlay are copied into a queued job;
 * runWorkingCopy writes them, then returns to the main thread to see whether that draft is still
 * current, and has the edits dropped if it is not. Failures travel as values to
 * workingCopyFinished.
 */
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

// Turns a throw into a value, so that a failed write still reaches the draft check and the report;
// nullopt means the step finished.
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

void DocumentModel::scheduleWorkingCopy() {
  assertOnMain();
  // Arming cancels nothing, so the pending timer goes first and the delay counts from the latest
  // call.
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
  // Holds the document weakly, so a waiting write does not keep it alive. The executors are plain
  // pointers and must outlive the write. Running it moves the captures out, so it can run only
  // once.
  workingCopy_.queue([weak = weak_from_this(), store = services_.store,
                      job = WorkingCopyJob{*draft_.current(), table_, overlay_},
                      main = &services_.runtime.main(), io = &services_.runtime.io()]() mutable {
    return runWorkingCopy(std::move(weak), std::move(store), std::move(job), *main, *io);
  });
}

Task<void> DocumentModel::runWorkingCopy(std::weak_ptr<DocumentModel> weak, DraftStore store,
                                         WorkingCopyJob job, MainActor& main, Executor& io) {
  // Off the main thread: the table and overlay are the job's copies.
  const std::optional<AppError> result =
      failureOf([&job] { job.draft.writeWorkingCopy(job.table, job.overlay); });

  co_await resumeOn(main);
  bool letGo = false;
  {
    // This strong reference ends with the block, so the document is not kept alive during the I/O
    // below.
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
  // Locked again, as the document may have gone during the drop.
  std::shared_ptr<DocumentModel> self = weak.lock();
  if (!self) co_return;
  self->workingCopyFinished(job, result, dropFailure);
}

void DocumentModel::workingCopyFinished(const WorkingCopyJob& job,
                                        const std::optional<AppError>& result,
                                        const std::optional<AppError>& dropFailure) {
  assertOnMain();
  if (dropFailure) reportFailure(*dropFailure, "draft_write_failed", "the discarded draft's folder");
  if (result) {
    if (draft_.current() && draft_.current()->info.id == job.draft.info.id) {
      reportFailure(*result, "draft_write_failed", "the working copy write");
    } else {
      Log::logg("DocumentModel: a working copy write for an old draft failed: " +
                result->description());
    }
  }
}

}  // namespace tsr
