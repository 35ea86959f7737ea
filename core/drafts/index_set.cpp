/*
 * Keeps a set of integers as sorted closed ranges. Both ways of building a set end in insertRange,
 * which alone upholds the order and the gaps between ranges that the binary searches and the
 * member count rely on. The ends of the int64_t range are legal members, so the arithmetic near
 * them is guarded.
 */
#include "core/drafts/index_set.h"

#include <algorithm>
#include <limits>

namespace tsr {

int64_t IndexSet::Range::count() const {
  // The full int64_t range has 2^64 members, more than the result can hold.
  const __int128 n = static_cast<__int128>(last) - first + 1;
  return n > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                 : static_cast<int64_t>(n);
}

IndexSet::IndexSet(std::initializer_list<int64_t> members) {
  for (int64_t m : members) insert(m);
}

IndexSet IndexSet::range(int64_t first, int64_t count) {
  IndexSet set;
  if (count >= 1) {
    // A run that would pass INT64_MAX is cut off there.
    const __int128 last = static_cast<__int128>(first) + count - 1;
    set.insertRange(first, last > std::numeric_limits<int64_t>::max()
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(last));
  }
  return set;
}

void IndexSet::insert(int64_t member) { insertRange(member, member); }

void IndexSet::insertRange(int64_t first, int64_t last) {
  if (last < first) return;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Ranges that overlap or touch [first, last] merge into it.
  auto begin = std::lower_bound(ranges_.begin(), ranges_.end(), first, [&](const Range& r, int64_t v) {
    // Skips ranges that end at least one free position before first. The kMax test keeps r.last +
    // 1 from overflowing.
    return r.last != kMax && r.last + 1 < v;
  });
  auto end = begin;
  // Adding 4...6 to 1...3 and 7...9 absorbs both and leaves 1...9.
  while (end != ranges_.end() && (last == kMax || end->first <= last + 1)) {
    first = std::min(first, end->first);
    last = std::max(last, end->last);
    ++end;
  }
  begin = ranges_.erase(begin, end);
  ranges_.insert(begin, Range{first, last});
}

bool IndexSet::contains(int64_t member) const {
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), member,
                             [](const Range& r, int64_t v) { return r.last < v; });
  return it != ranges_.end() && it->first <= member;
}

int64_t IndexSet::count() const {
  int64_t total = 0;
  for (const Range& r : ranges_) {
    if (__builtin_add_overflow(total, r.count(), &total)) return std::numeric_limits<int64_t>::max();
  }
  return total;
}

std::vector<int64_t> IndexSet::members() const {
  std::vector<int64_t> out;
  for (const Range& r : ranges_) {
    for (int64_t v = r.first;; ++v) {
      out.push_back(v);
      // Leaves before ++v, which would overflow in a range ending at INT64_MAX.
      if (v == r.last) break;
    }
  }
  return out;
}

}  // namespace tsr
