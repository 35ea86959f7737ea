#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/foundation/executor.h"

namespace tsr {

// Writes the latest of a stream of numbered snapshots of one thing (a
// settings file): one write at a time on the lane, each newer than the one
// before, so the file ends as the newest snapshot and never as an older or
// interleaved one. A snapshot offered while a write runs waits for it; of
// those waiting only the newest is written. Any thread.
template <typename T>
class LatestWriter {
 public:
  LatestWriter(Executor& lane, std::function<void(const T&)> write)
      : state_(std::make_shared<State>(lane, std::move(write))) {}
  LatestWriter(const LatestWriter&) = delete;
  LatestWriter& operator=(const LatestWriter&) = delete;
  ~LatestWriter() { flush(); }

  // Sequence numbers grow with the changes they show; an offer older than
  // one already offered is dropped.
  void offer(uint64_t sequence, T snapshot) {
    std::lock_guard guard(state_->lock);
    if (sequence <= state_->offered) return;
    state_->offered = sequence;
    state_->pending = std::move(snapshot);
    if (state_->writing) return;
    state_->writing = true;
    state_->lane.enqueue([state = state_] { drain(state); });
  }

  // Waits until every snapshot offered so far is written (or its write has
  // failed). Never from a job of the lane itself.
  void flush() {
    std::unique_lock guard(state_->lock);
    state_->idle.wait(guard, [&] { return !state_->writing; });
  }

 private:
  struct State {
    State(Executor& l, std::function<void(const T&)> w) : lane(l), write(std::move(w)) {}
    Executor& lane;
    std::function<void(const T&)> write;
    std::mutex lock;
    std::condition_variable idle;
    std::optional<T> pending;
    uint64_t offered = 0;
    bool writing = false;
  };

  static void drain(const std::shared_ptr<State>& state) {
    for (;;) {
      std::optional<T> next;
      {
        std::lock_guard guard(state->lock);
        if (!state->pending) {
          state->writing = false;
          state->idle.notify_all();
          return;
        }
        next.swap(state->pending);
      }
      try {
        state->write(*next);
      } catch (...) {
        // The writer reports its own failures; a later snapshot still goes.
      }
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace tsr
