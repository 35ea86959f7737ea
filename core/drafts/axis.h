#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/drafts/index_set.h"
#include "core/foundation/copy_on_write.h"

namespace tsr {

// Which base row or column is shown at each position of one axis, with each
// position's move mark. Conceptually two lists of one entry per position
// (`source`, `moves`) and a `base` length; stored as runs of positions whose
// sources follow each other (or are all inserted) under one mark, so that an
// axis over ten million rows with a few edits is a handful of runs. Copies
// share the runs; an edit builds new ones.
class Axis {
 public:
  // Positions pos ..< pos + length show source ..< source + length (all -1
  // when source is negative) with the move mark `move`.
  struct Segment {
    int64_t length = 0;
    int64_t source = 0;
    int64_t move = 0;
    bool operator==(const Segment&) const = default;
  };

  Axis() = default;
  // From the two lists; source and moves must have the same length.
  Axis(const std::vector<int64_t>& source, const std::vector<int64_t>& moves, int64_t base);
  static Axis identity(int64_t length);

  // The number of positions (the length of `source`).
  int64_t count() const { return ends().empty() ? 0 : ends().back(); }
  int64_t base() const { return base_; }
  // The source at a position; -1 for an inserted position or one outside.
  int64_t source(int64_t position) const;
  // The move mark at a position; 0 outside.
  int64_t move(int64_t position) const;
  std::vector<int64_t> sourceList() const;
  std::vector<int64_t> movesList() const;
  const std::vector<Segment>& segments() const { return runs_->segments; }
  // The identity over its base: base entries, source i and mark 0 at i.
  bool isIdentity() const;
  // Positions 0 through last all show their own base index, unmoved.
  bool inPlaceThrough(int64_t last) const;

  // Calls fn(position, length, source, move) for the pieces of segments that
  // cover first ... last (inclusive), in order; source is -1 or the piece's
  // first source.
  template <class F>
  void forEachPiece(int64_t first, int64_t last, F fn) const;

  // The edits below are checked by the overlay before they are called.
  void insert(int64_t at, int64_t count);
  void erase(const IndexSet& positions);
  // One restored run: its first position in the new axis, first source
  // (negative: inserted), length and non-zero marks by offset.
  struct Placed {
    int64_t at;
    int64_t source;
    int64_t count;
    const std::map<int64_t, int64_t>* moves;
  };
  // Places runs at their new positions (ascending, disjoint, fitting); the
  // old positions fill the remaining ones in order.
  void place(std::vector<Placed> runs);
  // Moves from ..< from + count so that it starts at destination, adding
  // markDelta to the marks of the moved positions.
  void moveBlock(int64_t from, int64_t count, int64_t destination, int64_t markDelta);
  // Appends base ..< length as new unmoved positions when the base grew.
  void extend(int64_t length);
  // Layout changes: k base positions come in front (sources shift up), or
  // the first k positions leave (sources shift down).
  void prependBase(int64_t k);
  void dropFront(int64_t k);

  bool operator==(const Axis& other) const {
    return base_ == other.base_ && segments() == other.segments();
  }

 private:
  using Segments = std::vector<Segment>;
  // Appends a piece, merging it into the last segment when it continues it,
  // which keeps the segments canonical (so equal axes have equal segments).
  static void append(Segments& out, Segment piece);
  // The pieces of this axis covering first ..< end, appended to out.
  void appendSlice(Segments& out, int64_t first, int64_t end) const;
  size_t segmentAt(int64_t position) const;
  void reset(Segments segments);

  struct Runs {
    Segments segments;
    std::vector<int64_t> ends;  // end position of each segment
  };
  const std::vector<int64_t>& ends() const { return runs_->ends; }

  CopyOnWrite<Runs> runs_;
  int64_t base_ = 0;
};

template <class F>
void Axis::forEachPiece(int64_t first, int64_t last, F fn) const {
  if (last < first || first >= count() || last < 0) return;
  if (first < 0) first = 0;
  if (last >= count()) last = count() - 1;
  const Segments& segments = runs_->segments;
  const std::vector<int64_t>& ends = runs_->ends;
  for (size_t s = segmentAt(first); s < segments.size(); ++s) {
    const int64_t start = ends[s] - segments[s].length;
    if (start > last) break;
    const int64_t a = std::max(start, first);
    const int64_t b = std::min(ends[s] - 1, last);
    const Segment& seg = segments[s];
    fn(a, b - a + 1, seg.source < 0 ? int64_t{-1} : seg.source + (a - start), seg.move);
  }
}

}  // namespace tsr
