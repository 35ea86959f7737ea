#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/foundation/task.h"

namespace tsr {

// Waits for a task unless the waiting task is cancelled first, in which case
// it gives nothing at once; the awaited task itself runs on (it may be shared
// with others). Await it named, like any task:
//   auto waited = unlessCancelled(job);
//   std::optional<T> value = co_await waited;
template <typename T>
Task<std::optional<typename detail::TaskState<T>::Stored>> unlessCancelled(Task<T> task);

namespace detail {

// Resumes its coroutine on whichever comes first, the task's end or the
// cancellation of the awaiter's token. Holds only pointers into the frame,
// so it has no destructor for g++ 12 to run twice.
template <typename T>
struct RaceAwaiter {
  struct Race {
    std::atomic<bool> fired{false};
    std::mutex lock;
    CancelRegistration registration;
  };

  TaskState<T>* state;
  const CancelToken* token;

  bool await_ready() const {
    return state->done.load(std::memory_order_acquire) || token->isCancelled();
  }
  bool await_suspend(std::coroutine_handle<> handle) const {
    auto race = std::make_shared<Race>();
    Executor* executor = currentExecutor();
    CancelToken resumeWith = *token;
    auto fire = [race, executor, handle, resumeWith] {
      if (race->fired.exchange(true)) return;
      {
        // Unregistering breaks the cycle race -> registration -> action -> race.
        std::lock_guard guard(race->lock);
        race->registration.reset();
      }
      resumeOnExecutor(executor, handle, resumeWith);
    };
    if (!state->addCallback(fire)) return false;  // done meanwhile: go on
    // From here the frame may already be resumed; only locals are touched.
    CancelRegistration registration = resumeWith.onCancel(fire);
    std::lock_guard guard(race->lock);
    if (!race->fired.load()) race->registration = std::move(registration);
    return true;
  }
  bool await_resume() const { return state->done.load(std::memory_order_acquire); }
};

}  // namespace detail

template <typename T>
Task<std::optional<typename detail::TaskState<T>::Stored>> unlessCancelled(Task<T> task) {
  const CancelToken token = currentCancel();
  std::shared_ptr<detail::TaskState<T>> state = detail::stateOf(task);
  const bool finished = co_await detail::RaceAwaiter<T>{state.get(), &token};
  if (!finished) co_return std::nullopt;
  if constexpr (std::is_void_v<T>) {
    task.result();
    co_return std::monostate{};
  } else {
    co_return task.result();
  }
}

}  // namespace tsr
