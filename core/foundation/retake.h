#pragma once

#include <coroutine>
#include <memory>

#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"

namespace tsr {

// After an await, a task that holds its model weakly takes it again on the
// main actor: `if (!co_await retake(weak, self, main)) co_return;`. Moves to
// the main actor when not on it, fills `self` with the model, and gives false
// (self empty) when the model is gone, or closed when it has isClosed().
// Across the await before it the task holds no strong reference, so a
// pending task never keeps a model alive.
template <typename Model>
auto retake(const std::weak_ptr<Model>& weak, std::shared_ptr<Model>& self, MainActor& main) {
  // Pointers only: g++ 12 may destroy an awaiter temporary twice.
  struct Awaiter {
    const std::weak_ptr<Model>* weak;
    std::shared_ptr<Model>* self;
    MainActor* main;
    bool await_ready() const noexcept { return currentExecutor() == main; }
    void await_suspend(std::coroutine_handle<> handle) const {
      main->enqueue([handle, token = currentCancel()] { detail::resumeWith(handle, token); });
    }
    bool await_resume() const {
      *self = weak->lock();
      if constexpr (requires(const Model& m) { m.isClosed(); }) {
        if (*self && (*self)->isClosed()) self->reset();
      }
      return *self != nullptr;
    }
  };
  self.reset();
  return Awaiter{&weak, &self, &main};
}

}  // namespace tsr
