/*
 * Answers a cell from the overlay's edited rows first, and otherwise maps the shown position to
 * its base cell and reads that.
 */
#include "core/drafts/shown_cells.h"

namespace tsr {

std::string ShownCells::cell(int64_t row, int64_t column) {
  if (const CellRow* cells = overlay_.rows().find(row)) {
    if (auto it = cells->find(column); it != cells->end()) return it->second;
  }
  return baseValue(row, column);
}

std::string ShownCells::baseValue(int64_t row, int64_t column) {
  const auto [r, c] = overlay_.baseCell(row, column);
  // A position without a base cell reads as empty text.
  if (r < 0 || c < 0) return {};
  return walk_.cell(r, c);
}

}  // namespace tsr
