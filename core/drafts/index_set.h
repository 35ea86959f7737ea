#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tsr {

// An ordered set of integers kept as ascending, disjoint, non-adjacent closed
// ranges, so that a set of millions of consecutive rows costs one entry.
class IndexSet {
 public:
  struct Range {
    int64_t first;
    int64_t last;  // inclusive, so that a range may end at INT64_MAX
    int64_t count() const;  // saturates at INT64_MAX
    bool operator==(const Range&) const = default;
  };

  IndexSet() = default;
  IndexSet(std::initializer_list<int64_t> members);
  // The members first ..< first + count; empty when count < 1.
  static IndexSet range(int64_t first, int64_t count);

  void insert(int64_t member);
  // Inserts first ... last (inclusive); nothing when last < first.
  void insertRange(int64_t first, int64_t last);

  bool empty() const { return ranges_.empty(); }
  bool contains(int64_t member) const;
  // The number of members, saturating at INT64_MAX.
  int64_t count() const;
  // Smallest and largest member; only asked of a set that is not empty.
  int64_t min() const { return ranges_.front().first; }
  int64_t max() const { return ranges_.back().last; }
  // The ascending runs of consecutive members.
  const std::vector<Range>& ranges() const { return ranges_; }
  // Every member in ascending order.
  std::vector<int64_t> members() const;

  bool operator==(const IndexSet&) const = default;

 private:
  std::vector<Range> ranges_;
};

}  // namespace tsr
