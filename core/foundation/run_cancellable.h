#pragma once

#include "core/foundation/task.h"

namespace tsr {

// Runs work as a background task and returns its value to the awaiting
// caller on the caller's executor. Cancelling the caller cancels the work
// (at once if it already was); the work polls currentCancel() and returns
// early with whatever partial value it has. Never throws for cancellation.
template <typename F>
auto runCancellable(F work, Executor& executor = ThreadPool::shared())
    -> decltype(spawn(executor, std::move(work))) {
  return spawn(executor, std::move(work));
}

}  // namespace tsr
