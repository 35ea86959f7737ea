/*
 * Holds the grid's column widths and alignments as two lists indexed by column, and changes them
 * without knowing the document. Callers pass functions that answer the alignment or width for an
 * index. Shrinking takes two calls: truncate cuts the widths alone, and realignAll with a count
 * then brings the alignments to that length.
 */
#include "core/document/grid_column_layout.h"

#include <utility>

namespace tsr {

void GridColumnLayout::replace(std::vector<double> widths,
                               std::vector<ColumnAlignment> alignments) {
  widths_ = std::move(widths);
  alignments_ = std::move(alignments);
}

bool GridColumnLayout::resize(int64_t column, double width) {
  if (column < 0 || column >= static_cast<int64_t>(widths_.size())) return false;
  widths_[static_cast<size_t>(column)] = width;
  return true;
}

void GridColumnLayout::realign(int64_t column, const Alignment& alignment) {
  if (column >= 0 && column < static_cast<int64_t>(alignments_.size())) {
    alignments_[static_cast<size_t>(column)] = alignment(column);
  }
}

void GridColumnLayout::realignAll(const Alignment& alignment) {
  for (size_t column = 0; column < alignments_.size(); ++column) {
    alignments_[column] = alignment(static_cast<int64_t>(column));
  }
}

void GridColumnLayout::realignAll(int64_t count, const Alignment& alignment) {
  alignments_.resize(static_cast<size_t>(count));
  realignAll(alignment);
}

void GridColumnLayout::truncate(int64_t count) {
  if (static_cast<int64_t>(widths_.size()) > count) widths_.resize(static_cast<size_t>(count));
}

void GridColumnLayout::extend(int64_t count, const Width& width, const Alignment& alignment) {
  // The list's size is the index of the next new column, so existing widths stay. Widths grow
  // first because their final size bounds the alignment loop below.
  while (static_cast<int64_t>(widths_.size()) < count) {
    widths_.push_back(width(static_cast<int64_t>(widths_.size())));
  }
  while (alignments_.size() < widths_.size()) {
    alignments_.push_back(alignment(static_cast<int64_t>(alignments_.size())));
  }
}

}  // namespace tsr
