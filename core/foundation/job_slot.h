#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"

namespace tsr {

// "Latest job wins" for one kind of background job of a model: start()
// cancels the job before it, and a job's result is applied, on the main
// actor, only while no later start() or invalidate() came. Main actor only;
// the slot lives in the model and is dropped with it, which cancels its job.
template <typename T>
class JobSlot {
 public:
  JobSlot() = default;
  JobSlot(const JobSlot&) = delete;
  JobSlot& operator=(const JobSlot&) = delete;
  ~JobSlot() { invalidate(); }

  // Starts make() (a function giving a Task<T>) under a token of the slot's
  // own, so neither the caller's cancellation nor its end reaches the job;
  // then apply(value) on the main actor if the job is still the latest.
  // The returned task ends once the result is applied or dropped.
  template <typename Make, typename Apply>
  Task<void> start(MainActor& main, Make make, Apply apply) {
    invalidate();
    const uint64_t generation = state_->generation;
    CancelScope own{CancelToken()};
    Task<void> running = run(state_, generation, main, std::move(make), std::move(apply));
    state_->running = running;
    return running;
  }

  // Cancels the running job and drops whatever it still gives.
  void invalidate() {
    ++state_->generation;
    if (state_->running.valid()) state_->running.cancel();
    state_->running = Task<void>();
  }

  uint64_t generation() const { return state_->generation; }
  bool isCurrent(uint64_t generation) const { return state_->generation == generation; }
  // The latest job (ready once it ended); invalid after invalidate().
  const Task<void>& running() const { return state_->running; }

 private:
  // Shared with the running job, so a job that outlives the slot finds the
  // generation moved on rather than a dead slot.
  struct State {
    uint64_t generation = 0;
    Task<void> running;
  };

  template <typename Make, typename Apply>
  static Task<void> run(std::shared_ptr<State> state, uint64_t generation, MainActor& main, Make make,
                        Apply apply) {
    co_await ensureOn(main);
    Task<T> job = make();
    T value = co_await job;
    co_await ensureOn(main);
    if (state->generation != generation) co_return;
    apply(std::move(value));
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The chained variant, for jobs that build on each other's results (a view
// job after the one it replaces): make() (a function giving a Task<void>)
// starts once `previous` has ended, whatever it threw, under a token of its
// own and on the main actor after the caller's current step. Nothing is
// cancelled: each job judges by its model's serial whether it is still
// wanted. Keep the answer as the next job's `previous`.
template <typename Make>
Task<void> startAfter(std::optional<Task<void>> previous, MainActor& main, Make make) {
  struct Chain {
    static Task<void> run(std::optional<Task<void>> previous, Make make) {
      if (previous) {
        // Let go of the earlier job as soon as it has ended.
        const Task<void> before = std::move(*previous);
        previous.reset();
        try {
          co_await before;
        } catch (...) {
          // The earlier job's failure is its own; this one still runs.
        }
      }
      Task<void> job = make();
      co_await job;
    }
  };
  return detached(
      [previous = std::move(previous), make = std::move(make)]() mutable {
        return Chain::run(std::move(previous), std::move(make));
      },
      main);
}

}  // namespace tsr
