#pragma once

// The tabs model's value counts for the completion: every count kept under
// the key of the data it counted, and the one count now asked for. A count
// is never cancelled or thrown away: one that lands after its data changed
// is stored under its own key, which nothing looks up any more. Main actor
// only.

#include <optional>
#include <unordered_map>
#include <vector>

#include "core/foundation/task.h"
#include "core/tabs/value_counts.h"

namespace tsr {

class CompletionCounts {
 public:
  // What the count of the key gave; null while none has landed.
  const ValueCounts* find(const ValueCountKey& key) const;
  // A count is pending: the most recent one has not landed.
  bool isCounting() const { return counting_.valid(); }
  const std::optional<ValueCountKey>& countingKey() const { return countingKey_; }
  // The pending count's task; invalid when none is pending.
  const Task<void>& counting() const { return counting_; }

  // The key becomes the pending one, counted by `task`. A count started
  // before runs on and lands under its own key.
  void start(const ValueCountKey& key, Task<void> task);
  // Keeps what a count of the key gave (a key's first result stays), and
  // ends the pending state when the key is still the pending one.
  void landed(const ValueCountKey& key, std::optional<std::vector<ValueCount>> values);

 private:
  std::optional<ValueCountKey> countingKey_;
  std::unordered_map<ValueCountKey, ValueCounts> valueCounts_;
  Task<void> counting_;
};

}  // namespace tsr
