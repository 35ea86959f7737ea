#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/foundation/cancel_token.h"
#include "core/foundation/thread_pool.h"

namespace tsr {

// Calls body(chunk) for every chunk in [0, count) and returns the results in
// chunk order. The caller works through chunks itself beside the executor's
// helpers, so it finishes even when the executor is busy or never runs them.
// Helpers see the caller's cancellation through currentCancel(). The first
// exception a chunk throws is rethrown once every claimed chunk has ended.
// Chunks start in index order, and at most `width` bodies (the caller's
// included) run at once.
template <typename F>
auto parallelMap(int64_t count, F&& body, Executor& executor = ThreadPool::shared(),
                 int64_t width = INT64_MAX)
    -> std::vector<std::invoke_result_t<F&, int64_t>> {
  using R = std::invoke_result_t<F&, int64_t>;
  static_assert(!std::is_void_v<R>, "parallelMap needs a result per chunk");
  if (count <= 0) return {};

  struct Shared {
    std::atomic<int64_t> next{0};
    std::mutex lock;
    std::condition_variable allDone;
    int64_t finished = 0;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  std::vector<std::optional<R>> slots(static_cast<size_t>(count));
  auto* bodyPtr = &body;
  auto* slotsPtr = &slots;
  int64_t total = count;

  // A helper touches the caller's frame only through a chunk it claimed, and
  // the caller waits for every claimed chunk: late helpers find nothing left.
  auto drainChunks = [shared, bodyPtr, slotsPtr, total] {
    for (;;) {
      int64_t chunk = shared->next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= total) return;
      std::exception_ptr error;
      try {
        (*slotsPtr)[static_cast<size_t>(chunk)].emplace((*bodyPtr)(chunk));
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard guard(shared->lock);
      if (error && !shared->error) shared->error = error;
      if (++shared->finished == total) shared->allDone.notify_all();
    }
  };

  const int64_t helpers = std::min({count - 1, int64_t{std::max(executor.concurrency() - 1, 0)},
                                    std::max<int64_t>(width - 1, 0)});
  CancelToken token = currentCancel();
  for (int64_t i = 0; i < helpers; ++i) {
    executor.enqueue([drainChunks, token] {
      CancelScope scope(token);
      drainChunks();
    });
  }
  drainChunks();
  {
    std::unique_lock guard(shared->lock);
    shared->allDone.wait(guard, [&] { return shared->finished == total; });
    if (shared->error) std::rethrow_exception(shared->error);
  }
  std::vector<R> results;
  results.reserve(slots.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace tsr
