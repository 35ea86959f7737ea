#pragma once

// The draft's working copy as a document keeps it: the timer that writes
// working.csv a while after the last edit, the one write that runs at a time
// and the newest state waiting behind it (a newer state replaces a waiting
// one), and the callers waiting until no write runs or waits. The document
// does the writing; this holds its state. Main actor only.

#include <memory>
#include <optional>
#include <utility>

#include "core/csv/csv_table.h"
#include "core/drafts/draft.h"
#include "core/drafts/overlay.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/waiter_list.h"

namespace tsr {

// One queued working-copy write.
struct WorkingCopyJob {
  Draft draft;
  CSVTable table;
  Overlay overlay;
};

class WorkingCopy {
 public:
  explicit WorkingCopy(MainActor& main) : waiters_(main) {}
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;
  ~WorkingCopy() { disarm(); }

  // --- The timer.
  bool isArmed() const { return timer_ != nullptr; }
  // Keeps the timer just scheduled; disarm the one before first.
  void arm(std::shared_ptr<ScheduledTask> timer) { timer_ = std::move(timer); }
  // Cancels the timer; whether one was armed.
  bool disarm();
  // The timer went off: it is armed no more.
  void timerFired() { timer_.reset(); }

  // --- The writes.
  bool isWriting() const { return isWriting_; }
  bool hasQueued() const { return queued_.has_value(); }
  // Waits behind the running write; a job still waiting is replaced, since
  // only the newest state is worth writing.
  void queue(WorkingCopyJob job) { queued_ = std::move(job); }
  void dropQueued() { queued_.reset(); }
  // The waiting job, now the running one; none while a write runs, or when
  // none waits (then the waiters are released).
  std::optional<WorkingCopyJob> next();
  // The running write ended.
  void finished() { isWriting_ = false; }
  // Ends once no write runs or waits. Await it named.
  Task<void> settled();
  // The callers of settled().
  WaiterList& waiters() { return waiters_; }

 private:
  std::shared_ptr<ScheduledTask> timer_;
  std::optional<WorkingCopyJob> queued_;
  bool isWriting_ = false;
  WaiterList waiters_;
};

}  // namespace tsr
