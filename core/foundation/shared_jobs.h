#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"
#include "core/foundation/unless_cancelled.h"

namespace tsr {

// One running job per key, shared by every caller that asks while it runs
// (one column scan for all who want that column). The job's cancellation
// belongs to the cache, not to its first caller: it is cancelled when every
// caller waiting for it has gone (cancelled) and none waits for its result,
// when the key is forgotten or when the cache is dropped. Main actor only.
template <typename Key, typename T>
class SharedJobs {
 public:
  SharedJobs() = default;
  SharedJobs(const SharedJobs&) = delete;
  SharedJobs& operator=(const SharedJobs&) = delete;
  ~SharedJobs() { cancelAll(); }

  // Waits for the key's job, starting make() (a function giving a Task<T>)
  // when none runs. Gives nothing when this caller was cancelled first; the
  // job then runs on for the others. The entry leaves the cache when its job
  // ends. Await it named.
  template <typename Make>
  Task<std::optional<T>> value(Key key, Make make) {
    std::shared_ptr<Entry> entry = join(key, std::move(make));
    return wait(state_, std::move(key), std::move(entry));
  }

  // Like value(), but waits for the job's own result whatever becomes of
  // the caller: for a job whose result the model keeps (a column scan that
  // is stored), which a caller that stopped caring must not cut short. Such
  // a caller counts as waiting until the job ends.
  template <typename Make>
  Task<T> result(Key key, Make make) {
    std::shared_ptr<Entry> entry = join(key, std::move(make));
    return waitToTheEnd(state_, std::move(key), std::move(entry));
  }

  bool contains(const Key& key) const { return state_->entries.count(key) != 0; }
  // The jobs running.
  size_t size() const { return state_->entries.size(); }
  // Cancels the key's job and forgets it; its callers get what it returns.
  void forget(const Key& key) {
    auto it = state_->entries.find(key);
    if (it == state_->entries.end()) return;
    it->second->job.cancel();
    state_->entries.erase(it);
  }
  void cancelAll() {
    for (auto& [key, entry] : state_->entries) entry->job.cancel();
    state_->entries.clear();
  }

 private:
  struct Entry {
    Task<T> job;
    int callers = 0;
  };
  struct State {
    std::map<Key, std::shared_ptr<Entry>> entries;
  };

  // The key's entry, made with make()'s job when none runs.
  template <typename Make>
  std::shared_ptr<Entry> join(const Key& key, Make make) {
    if (auto it = state_->entries.find(key); it != state_->entries.end()) return it->second;
    auto entry = std::make_shared<Entry>();
    CancelScope owned{CancelToken()};  // the cache's own token, not the caller's
    entry->job = make();
    state_->entries[key] = entry;
    return entry;
  }

  // Drops the key's entry unless it was forgotten or replaced meanwhile.
  static void leave(State& state, const Key& key, const std::shared_ptr<Entry>& entry) {
    auto it = state.entries.find(key);
    if (it != state.entries.end() && it->second == entry) state.entries.erase(it);
  }

  static Task<std::optional<T>> wait(std::shared_ptr<State> state, Key key, std::shared_ptr<Entry> entry) {
    ++entry->callers;
    auto waiting = unlessCancelled(entry->job);
    std::optional<T> value = co_await waiting;
    --entry->callers;
    if (!value && entry->callers == 0 && !entry->job.isReady()) {
      entry->job.cancel();  // nobody waits for it any more
      leave(*state, key, entry);
    } else if (value) {
      leave(*state, key, entry);
    }
    co_return value;
  }

  static Task<T> waitToTheEnd(std::shared_ptr<State> state, Key key, std::shared_ptr<Entry> entry) {
    ++entry->callers;
    const Task<T> job = entry->job;
    T value = co_await job;
    --entry->callers;
    leave(*state, key, entry);
    co_return value;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tsr
