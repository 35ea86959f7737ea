/*
 * Maps positions to base entries through runs, and rebuilds the runs for each edit. An edit
 * gathers slices of the old runs and new pieces through append, which merges neighbours that
 * continue each other, then passes the list to reset, which computes the end positions and swaps
 * the runs in. The old runs stay readable until that swap. Lookups are binary searches over the
 * end positions, so their cost follows the number of runs, not of positions.
 */
#include "core/drafts/axis.h"

#include <algorithm>

namespace tsr {

Axis::Axis(const std::vector<int64_t>& source, const std::vector<int64_t>& moves, int64_t base)
    : base_(base) {
  Segments segments;
  for (size_t i = 0; i < source.size() && i < moves.size(); ++i) {
    append(segments, Segment{1, source[i], moves[i]});
  }
  reset(std::move(segments));
}

Axis Axis::identity(int64_t length) {
  Axis axis;
  axis.base_ = length;
  Segments segments;
  append(segments, Segment{length, 0, 0});
  axis.reset(std::move(segments));
  return axis;
}

void Axis::append(Segments& out, Segment piece) {
  // Without empty segments the ends rise strictly, which the search in segmentAt relies on.
  if (piece.length <= 0) return;
  if (piece.source < 0) piece.source = -1;
  if (!out.empty()) {
    Segment& last = out.back();
    // For example, {3, 0, 0} followed by {2, 3, 0} becomes {5, 0, 0}, while {2, 4, 0} stays apart
    // because 0 + 3 is not 4. Inserted pieces need only equal marks.
    const bool continues = last.move == piece.move &&
                           ((last.source < 0 && piece.source < 0) ||
                            (last.source >= 0 && piece.source >= 0 && last.source + last.length == piece.source));
    if (continues) {
      last.length += piece.length;
      return;
    }
  }
  out.push_back(piece);
}

void Axis::reset(Segments segments) {
  Runs runs;
  runs.segments = std::move(segments);
  runs.ends.reserve(runs.segments.size());
  int64_t end = 0;
  for (const Segment& s : runs.segments) runs.ends.push_back(end += s.length);
  runs_ = std::move(runs);
}

size_t Axis::segmentAt(int64_t position) const {
  // Finds the first end beyond the position: with ends 3 and 5, position 2 is in segment 0 and
  // position 3 in segment 1. A position at or past count() gives an index past the last segment,
  // so callers check the range first.
  return static_cast<size_t>(std::upper_bound(ends().begin(), ends().end(), position) - ends().begin());
}

int64_t Axis::source(int64_t position) const {
  if (position < 0 || position >= count()) return -1;
  const size_t s = segmentAt(position);
  const Segment& seg = segments()[s];
  // The end minus the length is the run's start: in a run of 2 that ends at 5 with source 7,
  // position 4 shows 7 + (4 - 3) = 8.
  return seg.source < 0 ? -1 : seg.source + (position - (ends()[s] - seg.length));
}

int64_t Axis::move(int64_t position) const {
  if (position < 0 || position >= count()) return 0;
  return segments()[segmentAt(position)].move;
}

std::vector<int64_t> Axis::sourceList() const {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(count()));
  for (const Segment& s : segments()) {
    for (int64_t k = 0; k < s.length; ++k) out.push_back(s.source < 0 ? -1 : s.source + k);
  }
  return out;
}

std::vector<int64_t> Axis::movesList() const {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(count()));
  for (const Segment& s : segments()) out.insert(out.end(), static_cast<size_t>(s.length), s.move);
  return out;
}

bool Axis::isIdentity() const {
  if (count() != base_) return false;
  // One segment is enough to check, since append would have merged an identity into a single run.
  return segments().empty() ||
         (segments().size() == 1 && segments()[0].source == 0 && segments()[0].move == 0);
}

bool Axis::inPlaceThrough(int64_t last) const {
  if (last < 0) return true;
  if (last >= count()) return false;
  const Segment& first = segments().front();
  return first.source == 0 && first.move == 0 && first.length > last;
}

void Axis::appendSlice(Segments& out, int64_t first, int64_t end) const {
  forEachPiece(first, end - 1, [&](int64_t, int64_t length, int64_t source, int64_t move) {
    append(out, Segment{length, source, move});
  });
}

void Axis::insert(int64_t at, int64_t count) {
  Segments out;
  // On an identity of 5, inserting 2 at 3 gives {3, 0, 0}, {2, -1, 0}, {2, 3, 0}. The base length
  // stays, as no base entry was added.
  appendSlice(out, 0, at);
  append(out, Segment{count, -1, 0});
  appendSlice(out, at, this->count());
  reset(std::move(out));
}

void Axis::erase(const IndexSet& positions) {
  Segments out;
  int64_t kept = 0;  // first position not yet copied
  // The ranges must ascend, with an inclusive last: erasing 1 to 2 of 5 copies 0 ..< 1 and then 3
  // ..< 5.
  for (const IndexSet::Range& r : positions.ranges()) {
    appendSlice(out, kept, r.first);
    kept = r.last + 1;
  }
  appendSlice(out, kept, count());
  reset(std::move(out));
}

void Axis::place(std::vector<Placed> runs) {
  std::sort(runs.begin(), runs.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
  Segments out;
  int64_t next = 0;     // next old position to copy
  int64_t written = 0;  // positions written to the new axis
  for (const Placed& run : runs) {
    // Old positions fill the gap before the run. With 3 old positions and a run of 2 placed at 1,
    // take is 1: old 0 comes first, the run fills 1 and 2, and old 1 and 2 follow.
    const int64_t take = run.at - written;
    appendSlice(out, next, next + take);
    next += take;
    int64_t offset = 0;
    auto piece = [&](int64_t from, int64_t to, int64_t move) {
      append(out, Segment{to - from, run.source < 0 ? -1 : run.source + from, move});
    };
    // Each mark splits the run: 4 positions with mark 7 at offset 1 become 0 ..< 1 unmarked, 1 ..<
    // 2 with 7, and 2 ..< 4 unmarked.
    for (const auto& [o, mark] : *run.moves) {
      piece(offset, o, 0);
      piece(o, o + 1, mark);
      offset = o + 1;
    }
    piece(offset, run.count, 0);
    written = run.at + run.count;
  }
  appendSlice(out, next, count());
  reset(std::move(out));
}

void Axis::moveBlock(int64_t from, int64_t count, int64_t destination, int64_t markDelta) {
  Segments block;
  forEachPiece(from, from + count - 1, [&](int64_t, int64_t length, int64_t source, int64_t move) {
    append(block, Segment{length, source, move + markDelta});
  });
  Segments rest;
  appendSlice(rest, 0, from);
  appendSlice(rest, from + count, this->count());
  Axis remaining;
  remaining.reset(std::move(rest));
  Segments out;
  // The destination counts positions with the block already taken out: moving 2 positions from 1
  // to 3 in an axis of 5 gives the order 0, 3, 4, 1, 2.
  remaining.appendSlice(out, 0, destination);
  for (const Segment& s : block) append(out, s);
  remaining.appendSlice(out, destination, remaining.count());
  reset(std::move(out));
}

void Axis::extend(int64_t length) {
  if (base_ >= length) return;
  Segments out = segments();
  // Needs the old base, so it comes before the assignment below.
  append(out, Segment{length - base_, base_, 0});
  base_ = length;
  reset(std::move(out));
}

void Axis::prependBase(int64_t k) {
  Segments out;
  append(out, Segment{k, 0, 0});
  for (Segment s : segments()) {
    if (s.source >= 0) s.source += k;
    append(out, s);
  }
  base_ += k;
  reset(std::move(out));
}

void Axis::dropFront(int64_t k) {
  Segments out;
  forEachPiece(k, count() - 1, [&](int64_t, int64_t length, int64_t source, int64_t move) {
    // The first k positions must be base entries 0 ..< k in place, as inPlaceThrough(k - 1)
    // checks. Otherwise a remaining source below k would turn negative and pass for an inserted
    // position.
    append(out, Segment{length, source >= 0 ? source - k : -1, move});
  });
  base_ -= k;
  reset(std::move(out));
}

}  // namespace tsr
