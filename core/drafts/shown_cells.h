#pragma once

// Reads the cells of a table under its overlay of edits the way a row is
// printed or copied: one row after another, its cells in any order. The
// reads of one row split its record once, so a row of n cells costs O(n)
// however wide the file; each text equals table.cell(row, column, overlay).
//
// Holds the table and the overlay by reference for one thread: both outlive
// the reader, and neither the table nor the overlay's axes change while it
// reads (edited texts may, as an edit that reads its old values does).

#include <cstdint>
#include <string>

#include "core/csv/csv_table.h"
#include "core/csv/field_walk.h"
#include "core/drafts/overlay.h"

namespace tsr {

class ShownCells {
 public:
  ShownCells(const CSVTable& table, const Overlay& overlay) : overlay_(overlay), walk_(table) {}

  // The shown text: the cell's edit when there is one, else its base value.
  std::string cell(int64_t row, int64_t column);
  // overlay.baseValue(row, column, table): the text behind any edit.
  std::string baseValue(int64_t row, int64_t column);

 private:
  const Overlay& overlay_;
  FieldWalk walk_;
};

}  // namespace tsr
