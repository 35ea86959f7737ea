// The structural edits of the overlay: rows and columns inserted, deleted,
// restored and moved, and the re-expression under another header layout.
#include <algorithm>
#include <limits>

#include "core/csv/csv_table.h"
#include "core/drafts/index_map.h"
#include "core/drafts/overlay.h"
#include "core/foundation/utf8.h"
#include "core/foundation/app_error.h"

namespace tsr {
namespace {

// Each edit works on a copy of the row or column axis, refuses bad input before any stored cell
// changes, moves the stored cells and names to their new positions, and puts the axis back as its
// last step. The result is the edit that reverses it: insert answers a delete, remove a restore,
// restore a delete, and move a move. Row edits shift the sparse row store, while column edits
// re-key the cells of the stored rows. The last method stands apart: it builds a second overlay
// and leaves its own unchanged.
constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();
// Above this many ranges one re-keying pass beats shifting per range.
constexpr size_t kShiftedRanges = 64;

void require(bool condition, AppError::Refusal refusal = AppError::Refusal::outsideTable) {
  if (!condition) throw AppError::outOfRange(refusal);
}

// An end too large for int64 counts as outside. An empty span may sit at the limit: fits(5, 0, 5)
// holds, while fits(4, 2, 5) fails because the end is 6.
bool fits(int64_t first, int64_t count, int64_t limit) {
  int64_t end;
  return first >= 0 && count >= 0 && !__builtin_add_overflow(first, count, &end) && end <= limit;
}

// The map is ordered by key, so its first and last keys settle the check for those between; an
// empty map passes.
template <class M>
bool offsetsWithin(const M& map, int64_t count) {
  return map.empty() || (map.begin()->first >= 0 && map.rbegin()->first < count);
}

}  // namespace

// An absent axis stands for the identity over the base table. The caller gets a copy and must hand
// it to store for a change to take hold.
template <bool Rows>
Axis Overlay::workingAxis(const CSVTable& base) const {
  const std::optional<Axis>& axis = Rows ? rowAxis_ : columnAxis_;
  if (axis) return *axis;
  return Axis::identity(Rows ? base.rowCount() : base.columnCount());
}

// An identity axis is stored as an absent one, so edits that cancel out leave the slot empty,
// which adapted tests for columns. The revision goes up either way.
template <bool Rows>
void Overlay::store(Axis axis) {
  std::optional<Axis>& slot = Rows ? rowAxis_ : columnAxis_;
  if (axis.isIdentity()) {
    slot.reset();
  } else {
    slot = std::move(axis);
  }
  ++revision_;
}

// Drops cells and names whose column is outside 0..length-1 or mapped below zero. The map must
// send no two kept columns to one target, because emplace would keep the first and lose the other.
template <class Map>
void Overlay::rekeyColumns(int64_t length, Map map) {
  auto to = [&](int64_t key) { return key < 0 || key >= length ? int64_t{-1} : map(key); };
  bool emptied = false;
  rows_.forEachMutable([&](int64_t, CellRow& cells) {
    // Cells go into a fresh row instead of being renamed in place, since a new column number may
    // equal an old one not yet visited.
    CellRow moved;
    for (auto& [column, text] : cells) {
      const int64_t c = to(column);
      if (c >= 0) moved.emplace(c, std::move(text));
    }
    emptied |= moved.empty();
    cells = std::move(moved);
  });
  if (emptied) rows_.rekey([](int64_t row) { return row; });
  std::map<int64_t, std::string> names;
  for (const auto& [column, name] : *names_) {
    const int64_t c = to(column);
    if (c >= 0) names.emplace(c, name);
  }
  names_ = std::move(names);
}

template <bool Rows>
Edit Overlay::insert(const Edit::Insert<Rows>& edit, const CSVTable& base) {
  Axis axis = workingAxis<Rows>(base);
  const int64_t length = axis.count();
  require(edit.count >= 1, AppError::Refusal::noCount);
  // An insert at length itself is allowed and appends.
  require(edit.count <= kMaxInsertCount && edit.at >= 0 && edit.at <= length);
  // Written as a subtraction so that the test for a too long axis cannot itself overflow.
  require(length <= kNoEnd - edit.count);
  axis.insert(edit.at, edit.count);
  if constexpr (Rows) {
    // Rows held at or past the end of the axis are dropped first; otherwise they would be shifted
    // along with the real ones, perhaps past the top of int64.
    rows_.eraseRange(length, kNoEnd);
    rows_.shiftFrom(edit.at, edit.count);
  } else {
    rekeyColumns(length, IndexMap::insertion(edit.at, edit.count));
  }
  store<Rows>(std::move(axis));
  return Edit(Edit::Delete<Rows>{IndexSet::range(edit.at, edit.count)});
}

// The runs are collected while the axis still holds the removed positions, with their sources,
// marks, cells and names. Only then are the gaps closed and the axis erased.
template <bool Rows>
Edit Overlay::remove(const Edit::Delete<Rows>& edit, const CSVTable& base) {
  Axis axis = workingAxis<Rows>(base);
  const int64_t length = axis.count();
  const IndexSet& removed = edit.indexes;
  require(!removed.empty(), AppError::Refusal::noCount);
  require(removed.min() >= 0 && removed.max() < length);

  // The runs, split where the sources stop following each other.
  std::vector<RestoredRun> runs;
  for (const IndexSet::Range& range : removed.ranges()) {
    // Reset for each range, so a run never spans positions that are kept.
    bool open = false;
    axis.forEachPiece(range.first, range.last, [&](int64_t position, int64_t count, int64_t source, int64_t mark) {
      RestoredRun* run = open ? &runs.back() : nullptr;
      // Positions with a negative source have no place in the base and join each other. Otherwise
      // sources must follow on: removing positions 2..5 with sources 2, 3, 7, 8 gives a run at 2
      // with source 2 and one at 4 with source 7, since 7 is not 2 + 2.
      const bool continues = run && ((run->source < 0 && source < 0) ||
                                     (run->source >= 0 && source == run->source + run->count));
      if (!continues) {
        runs.push_back(RestoredRun{position, source, 0, {}, {}, {}});
        run = &runs.back();
        open = true;
      }
      if (mark != 0) {
        // Marks are keyed by offset in the run. The count does not yet include this piece, so it
        // must grow only after this loop.
        for (int64_t k = 0; k < count; ++k) run->moves.emplace(run->count + k, mark);
      }
      run->count += count;
    });
  }
  // The runs stand in ascending order, so the only candidate is the one before the first run that
  // starts after the position. Answers null for a position that is kept.
  auto runOf = [&](int64_t position) -> RestoredRun* {
    auto it = std::upper_bound(runs.begin(), runs.end(), position,
                               [](int64_t p, const RestoredRun& r) { return p < r.at; });
    if (it == runs.begin()) return nullptr;
    RestoredRun& run = *(it - 1);
    return position < run.at + run.count ? &run : nullptr;
  };

  if constexpr (Rows) {
    rows_.eraseRange(length, kNoEnd);
    for (const IndexSet::Range& range : removed.ranges()) {
      for (auto& [row, cells] : rows_.extractRange(range.first, range.last)) {
        RestoredRun* run = runOf(row);
        run->cells.emplace(row - run->at, std::move(cells));
      }
    }
    const auto& ranges = removed.ranges();
    if (ranges.size() <= kShiftedRanges) {
      // Back to front, so that the ranges still to come keep their numbers. With 2..3 and 6..7
      // removed, row 9 becomes 7 at the first shift and 5 at the second, while row 5 becomes 3.
      // Front to back, row 9 would already be 7 and miss the shift from 8.
      for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) rows_.shiftFrom(it->last + 1, -it->count());
    } else {
      rows_.rekey(IndexMap::deletion(removed));
    }
  } else {
    // A column run is keyed first by column offset, then by row. The texts are copied out before
    // rekeyColumns rewrites the rows.
    rows_.forEach([&](int64_t row, const CellRow& cells) {
      for (const auto& [column, text] : cells) {
        if (RestoredRun* run = runOf(column)) run->cells[column - run->at].emplace(row, text);
      }
    });
    for (const auto& [column, name] : *names_) {
      if (RestoredRun* run = runOf(column)) run->names.emplace(column - run->at, name);
    }
    rekeyColumns(length, IndexMap::deletion(removed));
  }
  axis.erase(removed);
  store<Rows>(std::move(axis));
  return Edit(Edit::Restore<Rows>{std::move(runs)});
}

// Checks the whole edit before it opens gaps and fills them. The positions of the runs are those
// of the table after the restore, not of the present one.
template <bool Rows>
Edit Overlay::restore(const Edit::Restore<Rows>& edit, const CSVTable& base) {
  Axis axis = workingAxis<Rows>(base);
  const int64_t length = axis.count();
  const auto& runs = edit.runs;
  require(!runs.empty(), AppError::Refusal::noCount);
  // Grows to the length after the restore, which is the limit the runs are measured against below.
  int64_t total = length;
  for (const RestoredRun& run : runs) {
    require(run.count >= 1, AppError::Refusal::noCount);
    require(!__builtin_add_overflow(total, run.count, &total));
  }
  // Everything a run would put back must lie inside the run and the table.
  const int64_t otherLimit = Rows ? columnLimit(base) : rowCount(base);
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const RestoredRun& run : runs) {
    require(fits(run.at, run.count, total));
    require(run.source < 0 || fits(run.source, run.count, axis.base()));
    require(offsetsWithin(run.moves, run.count) && offsetsWithin(run.cells, run.count));
    for (const auto& [offset, cells] : run.cells) {
      require(offsetsWithin(cells, otherLimit));
      for (const auto& [key, text] : cells) require(isValidUTF8(text), AppError::Refusal::notText);
    }
    if constexpr (!Rows) {
      require(offsetsWithin(run.names, run.count));
      for (const auto& [offset, name] : run.names) require(isValidUTF8(name), AppError::Refusal::notText);
    }
    spans.emplace_back(run.at, run.at + run.count);
  }
  std::sort(spans.begin(), spans.end());
  // Sorted by start, so comparing neighbours finds any overlap. Runs that merely touch, such as
  // 2..3 and 4..5, pass.
  for (size_t i = 1; i < spans.size(); ++i) require(spans[i - 1].second <= spans[i].first);

  std::vector<Axis::Placed> placed;
  placed.reserve(runs.size());
  // Placed borrows the address of the run's moves, which the edit owns for the whole call.
  for (const RestoredRun& run : runs) placed.push_back(Axis::Placed{run.at, run.source, run.count, &run.moves});
  axis.place(std::move(placed));

  IndexSet positions;
  for (const auto& [first, end] : spans) positions.insertRange(first, end - 1);
  if constexpr (Rows) {
    rows_.eraseRange(length, kNoEnd);
    if (spans.size() <= kShiftedRanges) {
      // Ascending order is needed because the spans are final positions. With 2..3 and 6..7
      // restored, row 5 becomes 7 and then 9, while row 3 becomes 5 and stays there.
      for (const auto& [first, end] : spans) rows_.shiftFrom(first, end - first);
    } else {
      rows_.rekey(IndexMap::restoration(runs));
    }
    for (const RestoredRun& run : runs) {
      std::vector<std::pair<int64_t, CellRow>> back;
      for (const auto& [offset, cells] : run.cells) {
        // An offset listed without cells is skipped, which keeps empty rows out of the store.
        if (!cells.empty()) back.emplace_back(run.at + offset, cells);
      }
      rows_.insertIntoGap(std::move(back));
    }
  } else {
    // The gaps open first; a cell put back earlier would be re-keyed along with the others.
    rekeyColumns(length, IndexMap::restoration(runs));
    for (const RestoredRun& run : runs) {
      for (const auto& [offset, cells] : run.cells) {
        for (const auto& [row, text] : cells) rows_[row][run.at + offset] = text;
      }
      for (const auto& [offset, name] : run.names) names_.write()[run.at + offset] = name;
    }
  }
  store<Rows>(std::move(axis));
  return Edit(Edit::Delete<Rows>{std::move(positions)});
}

// The target is a gap in the present order: to = 0 is before the first position, to = length after
// the last.
template <bool Rows>
Edit Overlay::move(const Edit::Move<Rows>& edit, const CSVTable& base) {
  Axis axis = workingAxis<Rows>(base);
  const int64_t length = axis.count();
  const int64_t f = edit.from, k = edit.count, t = edit.to;
  require(k >= 1, AppError::Refusal::noCount);
  require(fits(f, k, length) && t >= 0 && t <= length);
  // Gaps f to f + k are the block's own edges or lie inside it.
  require(t < f || t > f + k, AppError::Refusal::ontoItself);
  // The block's start once it has been lifted out. Moving 2..4 to gap 8 gives d = 5: the block
  // lands on 5..7 and the former 5..7 close up to 2..4.
  const int64_t d = t < f ? t : t - k;
  axis.moveBlock(f, k, d, edit.back ? -1 : 1);
  if constexpr (Rows) {
    rows_.eraseRange(length, kNoEnd);
    auto block = rows_.extractRange(f, f + k - 1);
    rows_.shiftFrom(f + k, -k);
    // Opens the gap at d only after the old one is closed, because d counts positions without the
    // block.
    rows_.shiftFrom(d, k);
    for (auto& entry : block) entry.first = d + (entry.first - f);
    rows_.insertIntoGap(std::move(block));
  } else {
    rekeyColumns(length, IndexMap::move(f, k, d));
  }
  store<Rows>(std::move(axis));
  // The way back also names a gap in the new order. After moving 2..4 to gap 8 it is gap 2; after
  // moving 5..7 to gap 2 it is 5 + 3 = 8, from which the count is taken off again to give 5.
  return Edit(Edit::Move<Rows>{d, k, f < d ? f : f + k, !edit.back});
}

// The templates are defined in this source file, so both axes are instantiated here for callers
// elsewhere to link against.
template Edit Overlay::insert<true>(const Edit::Insert<true>&, const CSVTable&);
template Edit Overlay::insert<false>(const Edit::Insert<false>&, const CSVTable&);
template Edit Overlay::remove<true>(const Edit::Delete<true>&, const CSVTable&);
template Edit Overlay::remove<false>(const Edit::Delete<false>&, const CSVTable&);
template Edit Overlay::restore<true>(const Edit::Restore<true>&, const CSVTable&);
template Edit Overlay::restore<false>(const Edit::Restore<false>&, const CSVTable&);
template Edit Overlay::move<true>(const Edit::Move<true>&, const CSVTable&);
template Edit Overlay::move<false>(const Edit::Move<false>&, const CSVTable&);

namespace {

struct LayoutStart {
  int64_t titles;
  int64_t header;
  int64_t start;
};

// A header counts only if a record is left after the titles. Five records with two titles and a
// header give a start of 3; two records with the same layout give no header and a start of 2.
LayoutStart layoutStart(const CSVTable& table) {
  const int64_t records = table.recordCount();
  const int64_t titles = std::min(records, table.layout().titles);
  const int64_t header = table.layout().titles < records && table.layout().hasHeader ? 1 : 0;
  return {titles, header, titles + header};
}

}  // namespace

// Turns title, name and row edits into edits of records, then deals them out again under the new
// layout. Answers nothing if columns were restructured, if rows that would join the head are not
// in place, or if a name or row cell falls outside the new columns.
std::optional<Overlay> Overlay::adapted(const CSVTable& from, const CSVTable& to) const {
  if (columnAxis_) return std::nullopt;
  const LayoutStart before = layoutStart(from);
  const LayoutStart after = layoutStart(to);

  std::map<int64_t, CellRow> records = *titles_;
  if (before.header == 1 && !names_->empty()) {
    records[before.titles] = CellRow(names_->begin(), names_->end());
  }
  Overlay out;
  out.rowAxis_ = rowAxis_;
  if (after.start <= before.start) {
    // The head shrinks by k records, which become the first rows. With a start going from 3 to 1,
    // row 0 becomes row 2, and records 1 and 2 fill rows 0 and 1 below.
    const int64_t k = before.start - after.start;
    if (out.rowAxis_ && k > 0) {
      out.rowAxis_->prependBase(k);
      if (out.rowAxis_->isIdentity()) out.rowAxis_.reset();
    }
    out.rows_ = rows_;
    out.rows_.shiftFrom(0, k);
  } else {
    // The head grows by u rows. With a start going from 1 to 3, rows 0 and 1 become records 1 and
    // 2, and row 5 becomes row 3.
    const int64_t u = after.start - before.start;
    if (rowAxis_ && !rowAxis_->inPlaceThrough(u - 1)) return std::nullopt;
    if (out.rowAxis_) {
      out.rowAxis_->dropFront(u);
      if (out.rowAxis_->isIdentity()) out.rowAxis_.reset();
    }
    rows_.forEach([&](int64_t row, const CellRow& cells) {
      if (row < u) {
        records[row + before.start] = cells;
      } else {
        out.rows_[row - u] = cells;
      }
    });
  }
  for (auto& [record, cells] : records) {
    if (record < after.titles) {
      out.titles_.write()[record] = std::move(cells);
    } else if (record < after.start) {
      // At most one record gets here, since the start is at most one past the titles.
      out.names_ = std::map<int64_t, std::string>(cells.begin(), cells.end());
    } else {
      out.rows_[record - after.start] = std::move(cells);
    }
  }
  const int64_t columns = to.columnCount();
  if (!out.names_->empty() && out.names_->rbegin()->first >= columns) return std::nullopt;
  bool wide = false;
  out.rows_.forEach([&](int64_t, const CellRow& cells) {
    wide |= !cells.empty() && cells.rbegin()->first >= columns;
  });
  if (wide) return std::nullopt;
  // One more than the source's revision, so the two can be told apart by it.
  out.revision_ = revision_ + 1;
  return out;
}

}  // namespace tsr
