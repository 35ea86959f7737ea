/*
 * Stores value counts by key; start sets the pending key and task, and landed clears both when its
 * key matches.
 */
#include "core/tabs/completion_counts.h"

#include <utility>

namespace tsr {

const ValueCounts* CompletionCounts::find(const ValueCountKey& key) const {
  const auto it = valueCounts_.find(key);
  return it == valueCounts_.end() ? nullptr : &it->second;
}

void CompletionCounts::start(const ValueCountKey& key, Task<void> task) {
  countingKey_ = key;
  counting_ = std::move(task);
}

void CompletionCounts::landed(const ValueCountKey& key, std::optional<std::vector<ValueCount>> values) {
  valueCounts_.try_emplace(key, ValueCounts{std::move(values)});
  // An older count landing late leaves the newer pending one untouched.
  if (countingKey_ != key) return;
  countingKey_.reset();
  counting_ = Task<void>();
}

}  // namespace tsr
