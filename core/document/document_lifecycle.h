#pragma once

// Where a document stands in its life: the generation that every read raises
// (a background result is applied only under the generation it began with),
// the load task that reads the file, the callers waiting for the load to
// settle, and the end. Main actor only.

#include <cstdint>
#include <optional>

#include "core/foundation/main_actor.h"
#include "core/foundation/task.h"
#include "core/foundation/waiter_list.h"

namespace tsr {

class DocumentLifecycle {
 public:
  explicit DocumentLifecycle(MainActor& main) : loadWaiters_(main) {}
  DocumentLifecycle(const DocumentLifecycle&) = delete;
  DocumentLifecycle& operator=(const DocumentLifecycle&) = delete;

  bool isClosed() const { return isClosed_; }
  int64_t generation() const { return generation_; }
  bool isCurrent(int64_t generation) const { return generation_ == generation; }
  // A read begins: what earlier ones still compute is dropped. Its generation.
  int64_t beginRead() { return ++generation_; }
  // The end: reads under way come back to nothing, the load is cancelled.
  void close();
  // Only the flag, for tests of what a closed document refuses.
  void markClosed() { isClosed_ = true; }

  // Cancels the load task before make() starts the next one; that one.
  template <typename Make>
  Task<void> startLoad(Make make) {
    if (loadTask_) loadTask_->cancel();
    loadTask_ = make();
    return *loadTask_;
  }
  // Cancels the load task, keeping its handle (the document's end).
  void cancelLoad();
  WaiterList& loadWaiters() { return loadWaiters_; }

 private:
  WaiterList loadWaiters_;
  bool isClosed_ = false;
  int64_t generation_ = 0;
  std::optional<Task<void>> loadTask_;
};

}  // namespace tsr
