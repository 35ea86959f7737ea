#pragma once

#include <cstdint>
#include <vector>

#include "core/drafts/edit.h"
#include "core/drafts/index_set.h"

namespace tsr {

// Where an old position of one axis lands after a structural edit (-1 when
// the edit removes it). The edit model's index maps and the overlay's
// re-keying share this one definition. Results saturate instead of
// overflowing, so any edit values are safe to ask about.
class IndexMap {
 public:
  static IndexMap insertion(int64_t at, int64_t count);
  static IndexMap deletion(const IndexSet& removed);
  static IndexMap restoration(const std::vector<RestoredRun>& runs);
  // destination: the new position of the block's first item.
  static IndexMap move(int64_t from, int64_t count, int64_t destination);

  // The new first position of a block moved before the item at `to`
  // (counted before the move).
  static int64_t moveDestination(int64_t from, int64_t count, int64_t to);

  int64_t operator()(int64_t position) const;
  // The entries for old positions 0 ..< length.
  std::vector<int64_t> entries(int64_t length) const;

 private:
  enum class Kind { insertion, deletion, restoration, move };
  explicit IndexMap(Kind kind) : kind_(kind) {}

  Kind kind_;
  int64_t at_ = 0;
  int64_t count_ = 0;
  int64_t destination_ = 0;
  // deletion: the removed ranges with the members below each;
  // restoration: the merged restored ranges with the restored length below each.
  std::vector<int64_t> firsts_;
  std::vector<int64_t> lasts_;
  std::vector<__int128> before_;
};

}  // namespace tsr
