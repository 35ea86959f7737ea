#pragma once

// The type scan of one column, straight from a table's text bytes: each cell
// is classified where it stands (only quoted cells with doubled quotes or
// bytes after the closing quote are copied), counted into a tally, and the
// scan polls cancellation every 8,192 cells of its running count.

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "core/csv/csv_table.h"
#include "core/csv/type_tally.h"
#include "core/foundation/thread_pool.h"

namespace tsr {

struct ColumnScanOptions {
  // Data rows read as UTF-8 even in a Windows-1252 table; null for none.
  const std::unordered_set<int64_t>* utf8Rows = nullptr;
  // No early stop once the column can only be text.
  bool scanAll = false;
};

// Counts column `column` of data rows [fromRow, toRow) into `into`; `scanned`
// is the caller's running count of cells across calls, blank cells included.
// Rows past the records and short records give blank cells. Ends early when
// the current task is cancelled (at a multiple of 8,192 of `scanned`) or,
// unless scanAll, when the column can only be text.
void tally(const CSVTable& table, int64_t column, int64_t fromRow, int64_t toRow, TypeTally& into,
           int64_t& scanned, const ColumnScanOptions& options = {});

// The tally of every row of a column, scanned in runs of consecutive rows on
// the executor (the caller works too) and merged in row order. Absent chunks
// means four per usable processor. Nothing when the current task was
// cancelled, as a partial tally must be dropped.
std::optional<TypeTally> tallyColumn(const CSVTable& table, int64_t column,
                                     std::optional<int64_t> chunks = std::nullopt,
                                     const ColumnScanOptions& options = {},
                                     Executor& executor = ThreadPool::shared());

}  // namespace tsr
