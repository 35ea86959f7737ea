/*
 * Runs delayed actions either on a main actor's timers or on a clock that moves only in advance().
 * Both schedulers return a CancelFlag that the queued action shares. Cancelling removes nothing
 * from a queue: the flag is read when the action falls due, and a cancelled action is then
 * dropped.
 */
#include "core/foundation/scheduler.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/foundation/main_actor.h"

namespace tsr {

namespace {

// Negative and NaN delays count as zero; a NaN due time would never come.
double nonNegative(double seconds) { return seconds > 0 ? seconds : 0; }

// Rounding of repeated small steps must not hold back an action that is due.
constexpr double kTolerance = 0.000000001;

}  // namespace

void CancelFlag::cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
}

bool CancelFlag::cancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

MainQueueScheduler::MainQueueScheduler() : main_(&MainActor::shared()) {}

std::shared_ptr<ScheduledTask> MainQueueScheduler::schedule(double after,
                                                            std::function<void()> action) {
  auto flag = std::make_shared<CancelFlag>();
  MainActor* main = main_;
  main->after(nonNegative(after), [main, flag, action = std::move(action)] {
    assert(main->isMainThread());
    (void)main;
    if (!flag->cancelled()) action();
  });
  return flag;
}

std::shared_ptr<ScheduledTask> ManualScheduler::schedule(double after,
                                                         std::function<void()> action) {
  auto flag = std::make_shared<CancelFlag>();
  if (nextOrder_ == std::numeric_limits<int64_t>::max()) std::abort();
  pending_.push_back(Entry{time_ + nonNegative(after), nextOrder_, flag, std::move(action)});
  ++nextOrder_;
  return flag;
}

void ManualScheduler::advance(double by) {
  const double target = time_ + nonNegative(by);
  for (;;) {
    size_t best = pending_.size();
    for (size_t i = 0; i < pending_.size(); ++i) {
      const Entry& e = pending_[i];
      // Ten steps of 0.1 add up to slightly less than 1, yet an action due at 1 still runs.
      if (e.due > target + kTolerance) continue;
      if (best == pending_.size() || e.due < pending_[best].due ||
          (e.due == pending_[best].due && e.order < pending_[best].order)) {
        best = i;
      }
    }
    if (best == pending_.size()) break;
    // The entry leaves pending_ before its action runs, because the action may call schedule() and
    // reallocate the vector.
    Entry entry = std::move(pending_[best]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(best));
    // New delays count from this due time: in advance(5), an action due at 2 that schedules
    // another after 1 gets it run at 3, in the same call.
    time_ = std::max(time_, entry.due);
    if (!entry.flag->cancelled()) entry.action();
  }
  time_ = target;
}

}  // namespace tsr
