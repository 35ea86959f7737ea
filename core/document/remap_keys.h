#pragma once

// Per-column maps carried through a column edit.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace tsr {

// A per-column map carried through an old-to-new column map: entries whose
// key lies in 0 ..< map length and whose column survives (map[k] >= 0).
// A map handed over (moved) keeps its nodes: nothing is allocated.
template <typename Value>
std::map<int64_t, Value> remapKeys(std::map<int64_t, Value> entries,
                                   const std::vector<int64_t>& through) {
  std::map<int64_t, Value> result;
  const auto length = static_cast<int64_t>(through.size());
  while (!entries.empty()) {
    auto node = entries.extract(entries.begin());
    const int64_t key = node.key();
    if (key < 0 || key >= length) continue;
    const int64_t to = through[static_cast<size_t>(key)];
    if (to < 0) continue;
    node.key() = to;
    // Inserts and deletes keep the order, so the end is the right place.
    result.insert(result.end(), std::move(node));
  }
  return result;
}

}  // namespace tsr
