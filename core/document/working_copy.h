#pragma once

// The draft's working copy as a document keeps it: the timer that writes
// working.csv a while after the last edit, and the writes on a chain where
// one runs at a time and the newest state waits behind it (a newer state
// replaces a waiting one). The document makes the writes; this holds them.
// Main actor only.

#include <memory>
#include <utility>

#include "core/csv/csv_table.h"
#include "core/drafts/draft.h"
#include "core/drafts/overlay.h"
#include "core/foundation/executor.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/write_chain.h"

namespace tsr {

// One queued working-copy write.
struct WorkingCopyJob {
  Draft draft;
  CSVTable table;
  Overlay overlay;
};

class WorkingCopy {
 public:
  WorkingCopy(MainActor& main, Executor& io) : writes_(main, io) {}
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;
  // The running write completes; the state waiting behind it goes with the
  // document, unwritten.
  ~WorkingCopy() {
    disarm();
    dropQueued();
  }

  // --- The timer.
  bool isArmed() const { return timer_ != nullptr; }
  // Keeps the timer just scheduled; disarm the one before first.
  void arm(std::shared_ptr<ScheduledTask> timer) { timer_ = std::move(timer); }
  // Cancels the timer; whether one was armed.
  bool disarm();
  // The timer went off: it is armed no more.
  void timerFired() { timer_.reset(); }

  // --- The writes.
  // True while a write runs or waits.
  bool isWriting() const { return writes_.isWriting(); }
  // True while a newer state waits behind the running write.
  bool hasQueued() const { return writes_.latestWaits(); }
  // Queues a write (a copyable callable, giving nothing or a Task<void>):
  // it waits behind the running one, and a write still waiting is replaced,
  // since only the newest state is worth writing.
  template <typename F>
  void queue(F write) {
    writes_.enqueueLatest(std::move(write));
  }
  void dropQueued() { writes_.dropLatest(); }
  // Ends once no write runs or waits. Await it named.
  Task<void> settled() const { return writes_.drained(); }

 private:
  std::shared_ptr<ScheduledTask> timer_;
  WriteChain writes_;
};

}  // namespace tsr
