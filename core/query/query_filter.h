#pragma once

// Filtering the rows of a query's source by its test tree. Each leaf is the
// view engine's own row test and chunk filter, so a condition keeps exactly
// the rows the same filter keeps in a document's view; chunks of 16384 rows
// run in parallel. An all narrows the rows before each further member; an
// any gives a later member only the rows no earlier one kept.
//
// An any whose members are all equalities (or is empty) on one column, the
// form of an in list, is judged in one pass instead of one pass per value:
// keyed members as merged key ranges searched per key, all-ASCII needles as
// one hash set for all-ASCII cells, the other members in order. It keeps the
// same rows as the member-by-member form.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/query/query_table.h"
#include "core/query/query_where.h"
#include "core/view/text_collation.h"
#include "core/view/view_state.h"

namespace tsr::QueryEngine {

// Key ranges [low, high], merged and searched per key through a directory
// of buckets over their span: a key costs a bucket read and a search among
// the few ranges of its bucket. NaN keys are in no range.
class KeyRanges {
 public:
  explicit KeyRanges(std::vector<std::pair<double, double>> ranges);

  bool contains(double key) const {
    if (!(key >= min_ && key <= max_)) return false;
    size_t bucket = 0;
    if (scale_ > 0) {
      const double at = (key - min_) * scale_;
      bucket = at < static_cast<double>(buckets_) ? static_cast<size_t>(at) : buckets_ - 1;
    }
    return within(bucket, key);
  }
  size_t size() const { return lows_.size(); }

 private:
  bool within(size_t bucket, double key) const;

  std::vector<double> lows_;
  std::vector<double> highs_;
  double min_ = 1;  // no range: nothing is inside [1, 0]
  double max_ = 0;
  double scale_ = 0;
  size_t buckets_ = 1;
  // start_[b]: the first range whose high lies in bucket b or later.
  std::vector<uint32_t> start_;
};

// The rows of `rows` (every snapshot row when null) that pass the test, in
// their order; the list is always present (shared, so awaiting it copies
// no row). Runs off the caller's thread on
// the executor and leaves the snapshot as it is. A leaf on a column without
// column data keeps no row. Polls cancellation before each chunk and each
// member: a cancelled filter ends early with an incomplete list that its
// caller drops. Throws AppError outOfRange for a snapshot of 2^32 rows or
// more when `rows` is null.
Task<RowList> filter(Test test, RowList rows, QuerySnapshot snapshot, TextCollation collation,
                                   Executor& executor = ThreadPool::shared());

}  // namespace tsr::QueryEngine
