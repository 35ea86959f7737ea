#pragma once

// The tasks and timers a model (a document, a tabs model, a list) starts for
// itself, over the model held weakly: none of them keeps the model alive,
// and each does nothing once the model is gone, or closed when it has
// isClosed(). Main actor only.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/foundation/retake.h"
#include "core/foundation/run_cancellable.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"

namespace tsr {

namespace detail {

template <typename Owner>
bool ownerClosed(const Owner& owner) {
  if constexpr (requires { owner.isClosed(); }) {
    return owner.isClosed();
  } else {
    return false;
  }
}

template <typename Owner, typename Value, typename Current, typename Apply>
Task<bool> applyOnOwner(std::weak_ptr<Owner> weak, MainActor& main, Task<Value> running,
                        Current current, Apply apply) {
  Value value = co_await running;
  std::shared_ptr<Owner> self;
  if (!co_await retake(weak, self, main)) co_return false;  // gone or closed
  if (!current(*self)) co_return false;
  apply(*self, std::move(value));
  co_return true;
}

}  // namespace detail

// Runs work (a function of copies, never of the owner) on the runtime's
// compute pool as a child of the calling task, then apply(owner, value) on
// the main actor, but only while the owner lives, is open and current(owner)
// still holds. Gives whether the result was applied. Await it named.
template <typename Owner, typename Work, typename Current, typename Apply>
Task<bool> runInBackground(std::weak_ptr<Owner> owner, const Runtime& runtime, Work work,
                           Current current, Apply apply) {
  Task<std::invoke_result_t<Work&>> running = runCancellable(std::move(work), runtime.compute());
  return detail::applyOnOwner(std::move(owner), runtime.main(), std::move(running),
                              std::move(current), std::move(apply));
}

// Starts make() on the main actor as a task of the owner's own, under a
// fresh cancellation token (no caller's cancellation cuts it short). What
// make() starts must hold the owner weakly.
template <typename Make>
auto startOwnTask(const Runtime& runtime, Make make) {
  return detached(std::move(make), runtime.main());
}

// Schedules action(owner) after the delay; the timer holds the owner weakly
// and does nothing once it is gone or closed.
template <typename Owner>
std::shared_ptr<ScheduledTask> scheduleWeakly(Scheduler& scheduler, std::weak_ptr<Owner> owner,
                                              double after, std::function<void(Owner&)> action) {
  return scheduler.schedule(after, [owner = std::move(owner), action = std::move(action)] {
    std::shared_ptr<Owner> self = owner.lock();
    if (!self || detail::ownerClosed(*self)) return;
    action(*self);
  });
}

}  // namespace tsr
