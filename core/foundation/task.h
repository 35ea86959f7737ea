#pragma once

// Tasks on C++20 coroutines. A Task starts at once (eagerly) on the thread
// that creates it, may be awaited any number of times from anywhere, and
// resumes each awaiter on the awaiter's own executor. Each task has a
// CancelToken that is a child of the token current where it was created, so
// cancelling a caller reaches everything it started.

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/foundation/cancel_token.h"
#include "core/foundation/executor.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/thread_pool.h"

namespace tsr {

template <typename T>
class Task;

namespace detail {

// Resumes a suspended coroutine with its task's token current.
inline void resumeWith(std::coroutine_handle<> handle, const CancelToken& token) {
  CancelScope scope(token);
  handle.resume();
}

inline void resumeOnExecutor(Executor* executor, std::coroutine_handle<> handle, CancelToken token) {
  if (executor == nullptr) {
    resumeWith(handle, token);
  } else {
    executor->enqueue([handle, token = std::move(token)] { resumeWith(handle, token); });
  }
}

template <typename T>
struct TaskState {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  // A suspended awaiter, or a plain callback (handle empty) run on the
  // thread that completes the task.
  struct Waiter {
    Executor* executor;
    std::coroutine_handle<> handle;
    CancelToken token;
    std::function<void()> callback;
  };

  CancelToken token;
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<bool> done{false};
  std::optional<Stored> value;
  std::exception_ptr error;
  std::vector<Waiter> waiters;

  void complete() {
    std::vector<Waiter> ready;
    {
      std::lock_guard guard(lock);
      done.store(true, std::memory_order_release);
      ready.swap(waiters);
    }
    finished.notify_all();
    for (auto& w : ready) {
      if (w.handle) {
        resumeOnExecutor(w.executor, w.handle, std::move(w.token));
      } else {
        w.callback();
      }
    }
  }

  // False when already done (the caller goes on at once).
  bool addWaiter(std::coroutine_handle<> handle) {
    std::lock_guard guard(lock);
    if (done.load(std::memory_order_acquire)) return false;
    waiters.push_back(Waiter{currentExecutor(), handle, currentCancel(), {}});
    return true;
  }

  // False when already done (the callback is then not kept).
  bool addCallback(std::function<void()> callback) {
    std::lock_guard guard(lock);
    if (done.load(std::memory_order_acquire)) return false;
    waiters.push_back(Waiter{nullptr, {}, {}, std::move(callback)});
    return true;
  }

  T result() const {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return *value;
  }
};

template <typename T>
struct PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

  PromiseBase() { state->token = currentCancel().child(); }

  // Runs the body at once with the task's own token current, then hands
  // control back to the creator at the first suspension.
  struct Start {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
      CancelToken token = token_;
      resumeWith(handle, token);
    }
    void await_resume() const noexcept {}
    CancelToken token_;
  };
  struct Finish {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept {
      auto keep = state_;
      handle.destroy();
      keep->complete();
    }
    void await_resume() const noexcept {}
    std::shared_ptr<TaskState<T>> state_;
  };

  Start initial_suspend() { return Start{state->token}; }
  Finish final_suspend() noexcept { return Finish{state}; }
  void unhandled_exception() { state->error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase<T> {
  Task<T> get_return_object();
  template <typename U>
  void return_value(U&& value) {
    this->state->value.emplace(std::forward<U>(value));
  }
};

template <>
struct Promise<void> : PromiseBase<void> {
  Task<void> get_return_object();
  void return_void() { state->value.emplace(); }
};

template <typename T>
std::shared_ptr<TaskState<T>> stateOf(const Task<T>& task);

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;

  bool valid() const { return state_ != nullptr; }
  bool isReady() const { return state_ && state_->done.load(std::memory_order_acquire); }
  // Asks the task, and every task it started, to stop. Sticky.
  void cancel() const { state_->token.cancel(); }
  bool isCancelled() const { return state_->token.isCancelled(); }
  const CancelToken& token() const { return state_->token; }

  // The value once ready (rethrows what the task threw).
  T result() const { return state_->result(); }

  // Blocks a thread that is not the main actor's until the task is done.
  void wait() const {
    std::unique_lock guard(state_->lock);
    state_->finished.wait(guard, [&] { return state_->done.load(std::memory_order_acquire); });
  }

  // Await a named task only (`auto t = load(x); co_await t;`): g++ 12 destroys
  // temporaries of a full expression that holds co_await twice when it resumes,
  // so a task temporary, and the temporaries that made it, must not stand there.
  auto operator co_await() const&& = delete;
  auto operator co_await() const& {
    struct Awaiter {
      std::shared_ptr<detail::TaskState<T>> state;
      bool await_ready() const { return state->done.load(std::memory_order_acquire); }
      bool await_suspend(std::coroutine_handle<> handle) { return state->addWaiter(handle); }
      T await_resume() const { return state->result(); }
    };
    return Awaiter{state_};
  }

 private:
  friend struct detail::Promise<T>;
  template <typename U>
  friend std::shared_ptr<detail::TaskState<U>> detail::stateOf(const Task<U>& task);
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {
template <typename T>
std::shared_ptr<TaskState<T>> stateOf(const Task<T>& task) {
  return task.state_;
}

template <typename T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(this->state);
}
inline Task<void> Promise<void>::get_return_object() { return Task<void>(this->state); }

template <typename>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<Task<T>> : std::true_type {};

template <typename F>
struct SpawnResult {
  using Raw = std::invoke_result_t<F&>;
  using type = typename std::conditional_t<IsTask<Raw>::value, Raw, std::type_identity<Raw>>::type;
};
template <typename T>
struct TaskValue {
  using type = T;
};
template <typename T>
struct TaskValue<Task<T>> {
  using type = T;
};
}  // namespace detail

// Awaits a task that nothing else awaits or reads, moving its value out
// instead of copying it, for a large value handed over once (a column's
// data).
// Await a named task, which keeps the value alive until it is moved.
template <typename T>
auto takeResult(const Task<T>& task) {
  // A pointer only: g++ 12 may destroy an awaiter temporary twice.
  struct Awaiter {
    detail::TaskState<T>* state;
    bool await_ready() const { return state->done.load(std::memory_order_acquire); }
    bool await_suspend(std::coroutine_handle<> handle) { return state->addWaiter(handle); }
    T await_resume() const {
      if (state->error) std::rethrow_exception(state->error);
      return std::move(*state->value);
    }
  };
  return Awaiter{detail::stateOf(task).get()};
}

// Moves the awaiting coroutine onto the executor.
inline auto resumeOn(Executor& executor) {
  struct Awaiter {
    Executor& executor;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
      executor.enqueue([handle, token = currentCancel()] { detail::resumeWith(handle, token); });
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{executor};
}

// Continues on the executor: at once when already running there, else by
// hopping onto it. Models start their coroutines with co_await ensureOn(main).
inline auto ensureOn(Executor& executor) {
  struct Awaiter {
    Executor& executor;
    bool await_ready() const noexcept { return currentExecutor() == &executor; }
    void await_suspend(std::coroutine_handle<> handle) const {
      executor.enqueue([handle, token = currentCancel()] { detail::resumeWith(handle, token); });
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{executor};
}

// Runs work (returning a value, or a Task of one) as a child task on the
// executor; the child shares its creator's cancellation.
template <typename F>
auto spawn(Executor& executor, F work)
    -> Task<typename detail::TaskValue<std::invoke_result_t<F&>>::type> {
  co_await resumeOn(executor);
  if constexpr (detail::IsTask<std::invoke_result_t<F&>>::value) {
    auto inner = work();
    co_return co_await inner;
  } else if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    work();
  } else {
    co_return work();
  }
}

// Starts work as a task of its own on the executor (the main actor too):
// a fresh token, so no caller's cancellation reaches it, unlike spawn's
// children. What a model starts for itself (a view job, a column scan, a
// load) starts this way; the model cancels it through the task.
template <typename F>
auto detached(F work, Executor& executor = ThreadPool::shared()) {
  CancelScope unowned{CancelToken()};
  return spawn(executor, std::move(work));
}

// Waits for a task from synchronous code. On the main thread (or a thread
// with no executor yet, which then becomes the main thread) it pumps the main
// actor meanwhile, so tasks that hop back to it can finish.
template <typename T>
T blockOn(const Task<T>& task, MainActor& main = MainActor::shared()) {
  if (currentExecutor() == nullptr || currentExecutor() == &main) {
    main.runUntil([&] { return task.isReady(); }, 1e9);
  } else {
    task.wait();
  }
  return task.result();
}

}  // namespace tsr
