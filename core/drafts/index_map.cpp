/*
 * Computes where a position on one axis lands after an insertion, deletion, restoration or move.
 * The factories store plain numbers for insertions and moves, and sorted arrays with running
 * totals for deletions and restorations. The call operator picks the rule by kind and searches
 * those arrays in binary steps. Sums run in 128 bits and are clamped on the way out.
 */
#include "core/drafts/index_map.h"

#include <algorithm>
#include <limits>

namespace tsr {
namespace {

int64_t clamp64(__int128 v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  return v > kMax ? kMax : v < kMin ? kMin : static_cast<int64_t>(v);
}

}  // namespace

IndexMap IndexMap::insertion(int64_t at, int64_t count) {
  IndexMap map(Kind::insertion);
  map.at_ = at;
  map.count_ = count;
  return map;
}

IndexMap IndexMap::deletion(const IndexSet& removed) {
  IndexMap map(Kind::deletion);
  __int128 below = 0;
  for (const IndexSet::Range& r : removed.ranges()) {
    map.firsts_.push_back(r.first);
    map.lasts_.push_back(r.last);
    // Removing 2...3 and 6 stores 0 and 2 here.
    map.before_.push_back(below);
    below += static_cast<__int128>(r.last) - r.first + 1;
  }
  return map;
}

IndexMap IndexMap::restoration(const std::vector<RestoredRun>& runs) {
  IndexMap map(Kind::restoration);
  std::vector<std::pair<__int128, __int128>> spans;  // [first, end)
  for (const RestoredRun& run : runs) {
    if (run.count >= 1) spans.emplace_back(run.at, static_cast<__int128>(run.at) + run.count);
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<__int128, __int128>> merged;
  for (const auto& s : spans) {
    // Spans that overlap or touch become one, so no position counts twice: 2..<4 and 3..<5 give
    // 2..<5.
    if (!merged.empty() && s.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, s.second);
    } else {
      merged.push_back(s);
    }
  }
  // Old position i lands past every restored span whose first position minus
  // the restored length below it is at most i; that key ascends.
  __int128 below = 0;
  for (const auto& [first, end] : merged) {
    map.firsts_.push_back(clamp64(first - below));
    map.before_.push_back(below);
    below += end - first;
  }
  // One entry more than firsts_, for positions past the last key. Restoring 2..<4 and 6..<7 gives
  // keys 2, 4 and totals 0, 2, 3, so old 3 lands at 5 and old 4 at 7.
  map.before_.push_back(below);
  return map;
}

IndexMap IndexMap::move(int64_t from, int64_t count, int64_t destination) {
  IndexMap map(Kind::move);
  map.at_ = from;
  map.count_ = count;
  map.destination_ = destination;
  return map;
}

int64_t IndexMap::moveDestination(int64_t from, int64_t count, int64_t to) {
  // Taking the block out shifts a later target down: moving 2...3 before 6 puts it at 4.
  return to < from ? to : clamp64(static_cast<__int128>(to) - count);
}

int64_t IndexMap::operator()(int64_t i) const {
  switch (kind_) {
    case Kind::insertion:
      return i < at_ ? i : clamp64(static_cast<__int128>(i) + count_);
    case Kind::deletion: {
      // The first removed range that ends at or after i.
      auto it = std::lower_bound(lasts_.begin(), lasts_.end(), i);
      const size_t k = static_cast<size_t>(it - lasts_.begin());
      if (k < firsts_.size() && firsts_[k] <= i) return -1;
      // Past the last range the total includes that range's own length: with 2...3 and 6 removed,
      // 4 becomes 2 and 7 becomes 4.
      const __int128 below = k < firsts_.size() ? before_[k]
                             : before_.empty()  ? 0
                                                : before_.back() + (static_cast<__int128>(lasts_.back()) -
                                                                    firsts_.back() + 1);
      return clamp64(i - below);
    }
    case Kind::restoration: {
      auto it = std::upper_bound(firsts_.begin(), firsts_.end(), i);
      return clamp64(i + before_[static_cast<size_t>(it - firsts_.begin())]);
    }
    case Kind::move: {
      const __int128 f = at_, k = count_, d = destination_, p = i;
      if (f <= p && p < f + k) return clamp64(d + (p - f));
      // Numbers the item as if the block were gone, then steps over the block's new place. With
      // 2...3 moved to 4, old 4 becomes 2 and old 6 stays 6.
      const __int128 j = p < f ? p : p - k;
      return clamp64(j < d ? j : j + k);
    }
  }
  return -1;
}

std::vector<int64_t> IndexMap::entries(int64_t length) const {
  std::vector<int64_t> out;
  // A negative length would become a huge size_t.
  out.reserve(static_cast<size_t>(std::max<int64_t>(length, 0)));
  for (int64_t i = 0; i < length; ++i) out.push_back((*this)(i));
  return out;
}

}  // namespace tsr
