#pragma once

// The rows of a view ordered by one column. A number, date or boolean column
// (by its effective type) is ordered by its keys, any other by the locale's
// case-insensitive text order; either way ties keep row order, and cells
// that do not fit the type, then blank cells, come last in row order in
// both directions.

#include <cstdint>
#include <vector>

#include "core/csv/column_type.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/text_collation.h"

namespace tsr::ViewEngine {

struct ColumnOrder {
  ColumnType type = ColumnType::text;
  std::vector<uint32_t> rows;  // shown rows in view order
};

// Whether a column of the type is ordered by its keys rather than its text.
bool sortsByKey(ColumnType type);

// Column `column` (a position the overlay shows) ordered off the caller's
// thread. `localeOrder` reads day/month dates the column leaves open.
Task<ColumnOrder> columnOrder(CSVTable table, Overlay overlay, int64_t column, bool ascending,
                              TextCollation collation, DateOrder localeOrder,
                              Executor& executor = ThreadPool::shared());

}  // namespace tsr::ViewEngine
