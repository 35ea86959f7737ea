#pragma once

// The one edit a rectangle of pasted or cleared values becomes. Pure; any
// thread.

#include <cstdint>
#include <vector>

#include "core/drafts/edit.h"

namespace tsr {

// One edit for a rectangle of values whose row i goes to file row rows[i]
// and value j to file column columns[j]; origin (row, column) when a list
// is empty. Runs of consecutive file rows (in file order) and columns
// become one block each; values are moved out.
Edit cellsEdit(const std::vector<int64_t>& rows, const std::vector<int64_t>& columns,
               CellLines values, int64_t row, int64_t column);

}  // namespace tsr
