#pragma once

#include <cstdint>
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
class WriteChain {
 public:
  WriteChain(MainActor& main, Executor& lane) : main_(&main), lane_(&lane) {}

  // Queues a job: a callable giving nothing or a Task<void> (a job that
  // needs the main actor hops there and back within its turn). It receives
  // nothing of the model: capture copies of what it writes.
  template <typename F>
  void enqueue(F job) {
    const uint64_t number = ++state_->queued;
    CancelScope uncancellable{CancelToken()};
    state_->last = link(state_->last, *lane_, std::move(job));
    (void)watch(state_, state_->last, number, *main_);  // counts the job as ended
  }

  // Ends once every job queued so far has ended. Await it named.
  Task<void> settled() const { return state_->last.valid() ? state_->last : nothing(); }
  // True from the first queued job until the last queued job has ended.
  bool isWriting() const { return state_->finished != state_->queued; }
  // How many jobs were ever queued: a waiter compares it before and after
  // settled() to see whether a job was queued meanwhile.
  uint64_t queued() const { return state_->queued; }

 private:
  struct State {
    Task<void> last;
    uint64_t queued = 0;
    uint64_t finished = 0;
  };

  static Task<void> nothing() { co_return; }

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
