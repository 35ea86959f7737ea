#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"

namespace tsr {

// A serial executor for a model's file writes: jobs run one at a time, in
// the order they were queued, on the I/O lane. Nothing on the chain is ever
// cancelled (a write queued before a close still lands), and a job that
// throws does not stop the ones after it. Queue and ask on the main actor.
// A job queued with enqueueLatest() stands for the newest state of what it
// writes: while it waits, a newer one replaces it.
class WriteChain {
 public:
  WriteChain(MainActor& main, Executor& lane) : main_(&main), lane_(&lane) {}

  // Queues a job: a callable giving nothing or a Task<void> (a job that
  // needs the main actor hops there and back within its turn). It receives
  // nothing of the model: capture copies of what it writes.
  template <typename F>
  void enqueue(F job) {
    state_->latest.reset();  // a latest job waiting keeps its place before this one, as it is
    const uint64_t number = ++state_->queued;
    CancelScope uncancellable{CancelToken()};
    state_->last = link(state_->last, *lane_, std::move(job));
    (void)watch(state_, state_->last, number, *main_);  // counts the job as ended
  }

  // Queues a copyable job as enqueue() does, unless the one queued last is
  // such a job still waiting: then this one replaces it in its turn, since
  // only the newest state is worth writing. The job is taken on the main
  // actor as the one before ends there, so a write ending on the main actor
  // starts the next in the same turn.
  template <typename F>
  void enqueueLatest(F job) {
    if (state_->latest) {
      *state_->latest = asTask(std::move(job));
      return;
    }
    const uint64_t number = ++state_->queued;
    state_->latest = std::make_shared<LatestJob>(asTask(std::move(job)));
    CancelScope uncancellable{CancelToken()};
    state_->last = linkLatest(state_, state_->last, state_->latest, *main_, *lane_);
    (void)watch(state_, state_->last, number, *main_);
  }
  // True while a job of enqueueLatest() waits and may still be replaced.
  bool latestWaits() const { return state_->latest != nullptr; }
  // Takes that waiting job out: its turn passes with nothing run.
  void dropLatest() {
    if (state_->latest) *state_->latest = nullptr;
    state_->latest.reset();
  }

  // Ends once every job queued so far has ended. Await it named.
  Task<void> settled() const { return state_->last.valid() ? state_->last : nothing(); }
  // Ends once no job runs or waits, including the jobs queued while it
  // waits; at once when none does. Await it named.
  Task<void> drained() const { return drain(state_, *main_); }
  // True from the first queued job until the last queued job has ended.
  bool isWriting() const { return state_->finished != state_->queued; }
  // How many jobs were ever queued (a job that replaced a waiting one took
  // its turn and is not counted): a waiter compares it before and after
  // settled() to see whether a job was queued meanwhile.
  uint64_t queued() const { return state_->queued; }

 private:
  using LatestJob = std::function<Task<void>()>;
  struct State {
    Task<void> last;
    uint64_t queued = 0;
    uint64_t finished = 0;
    std::shared_ptr<LatestJob> latest;  // the waiting job enqueueLatest() may replace
  };

  static Task<void> nothing() { co_return; }

  template <typename F>
  static LatestJob asTask(F job) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      return [job = std::move(job)]() mutable {
        job();
        return nothing();
      };
    } else {
      return job;
    }
  }

  template <typename F>
  static Task<void> link(Task<void> previous, Executor& lane, F job) {
    co_await resumeOn(lane);
    if (previous.valid()) co_await previous;  // links never throw
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        job();
      } else {
        Task<void> inner = job();
        co_await inner;
      }
    } catch (...) {
      // The job reports its own failures; the chain goes on.
    }
  }

  static Task<void> linkLatest(std::shared_ptr<State> state, Task<void> previous,
                               std::shared_ptr<LatestJob> waiting, MainActor& main, Executor& lane) {
    if (previous.valid() && !previous.isReady()) {
      co_await ensureOn(main);
      co_await previous;  // resumes on the main actor, where the job is taken
    }
    if (state->latest == waiting) state->latest.reset();
    LatestJob job = std::exchange(*waiting, nullptr);
    if (!job) co_return;  // dropped while it waited
    co_await resumeOn(lane);
    Task<void> running;
    try {
      running = job();
    } catch (...) {
      // The job reports its own failures; the chain goes on.
    }
    // Awaited from the main actor: a job that ends there ends its turn
    // there, without a hop back to the lane.
    co_await resumeOn(main);
    if (running.valid()) {
      try {
        co_await running;
      } catch (...) {
        // Thrown after its first step: likewise.
      }
    }
  }

  static Task<void> drain(std::shared_ptr<State> state, MainActor& main) {
    while (state->last.valid() && !state->last.isReady()) {
      co_await ensureOn(main);  // where the chain is read
      Task<void> last = state->last;
      co_await last;
    }
  }

  // Counts the job as ended on the main actor, where isWriting() is read.
  static Task<void> watch(std::shared_ptr<State> state, Task<void> link, uint64_t number, MainActor& main) {
    co_await ensureOn(main);
    co_await link;
    co_await ensureOn(main);
    if (state->finished < number) state->finished = number;
  }

  MainActor* main_;
  Executor* lane_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tsr
