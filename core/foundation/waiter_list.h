#pragma once

#include <coroutine>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/foundation/cancel_token.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"

namespace tsr {

// Callers suspended until a model's state settles (the load, the working
// copy, a save). Resuming only schedules them: each continues on the main
// actor's queue, in the order it began to wait, after the current step
// ends. Main actor only. Dropping the list resumes whoever still waits, so
// that no caller hangs on a model that went away.
class WaiterList {
 public:
  explicit WaiterList(MainActor& main) : main_(&main) {}
  WaiterList(const WaiterList&) = delete;
  WaiterList& operator=(const WaiterList&) = delete;
  ~WaiterList() { resumeAll(); }

  // `co_await waiters.wait();` suspends until the next resumeAll().
  auto wait() {
    // A pointer only: g++ 12 may destroy an awaiter temporary twice.
    struct Awaiter {
      WaiterList* list;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> handle) const {
        list->waiting_.emplace_back(handle, currentCancel());
      }
      void await_resume() const noexcept {}
    };
    return Awaiter{this};
  }

  // Schedules every waiter, in arrival order, and empties the list.
  void resumeAll() {
    std::vector<std::pair<std::coroutine_handle<>, CancelToken>> ready;
    ready.swap(waiting_);
    for (auto& [handle, token] : ready) {
      main_->enqueue([handle = handle, token = token] { detail::resumeWith(handle, token); });
    }
  }

  size_t count() const { return waiting_.size(); }

 private:
  MainActor* main_;
  std::vector<std::pair<std::coroutine_handle<>, CancelToken>> waiting_;
};

}  // namespace tsr
