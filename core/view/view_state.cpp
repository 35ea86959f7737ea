/*
 * Maps positions in the shown grid to positions in the file and back, using the row and column
 * lists the view state holds; without a list the two positions are the same.
 */
#include "core/view/view_state.h"

#include <algorithm>

namespace tsr {

int64_t ViewState::fileColumn(int64_t viewColumn) const {
  if (!columns) return viewColumn;
  if (viewColumn < 0 || viewColumn >= static_cast<int64_t>(columns->size())) return kOutOfRange;
  return (*columns)[static_cast<size_t>(viewColumn)];
}

int64_t ViewState::fileRow(int64_t viewRow) const {
  if (!rows) return viewRow;
  if (viewRow < 0 || viewRow >= static_cast<int64_t>(rows->size())) return kOutOfRange;
  return static_cast<int64_t>((*rows)[static_cast<size_t>(viewRow)]);
}

std::optional<int64_t> ViewState::viewColumn(int64_t fileColumn) const {
  if (!columns) return fileColumn;
  const auto it = std::find(columns->begin(), columns->end(), fileColumn);
  if (it == columns->end()) return std::nullopt;
  return it - columns->begin();
}

// Row lists are compared by pointer first, so states sharing one list skip the walk over its
// elements. A null list differs from a list that names every row in order.
bool ViewState::operator==(const ViewState& other) const {
  return steps == other.steps && chips == other.chips && rowCount == other.rowCount &&
         columnCount == other.columnCount && needsReapply == other.needsReapply &&
         (rows == other.rows || (rows && other.rows && *rows == *other.rows)) &&
         columns == other.columns;
}

}  // namespace tsr
