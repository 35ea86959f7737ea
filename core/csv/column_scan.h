#pragma once

// The type scans of columns, straight from a table's text bytes: each cell is
// classified where it stands (see field_walk.h), counted into a tally, and a
// scan polls cancellation every 8,192 cells of its running count.

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/csv/type_tally.h"
#include "core/foundation/thread_pool.h"

namespace tsr {

struct ColumnScanOptions {
  // Data rows read as UTF-8 even in a Windows-1252 table (its edited rows);
  // null for none.
  const std::unordered_set<int64_t>* utf8Rows = nullptr;
  // No early stop once the column can only be text.
  bool scanAll = false;
};

// The class of one cell as the type scans count it, its width rule applied;
// null bytes (a missing field) give a blank cell.
CellClass classifyCell(const uint8_t* bytes, int64_t count, bool windows1252);

// Folds one cell into the tally.
void addCell(TypeTally& into, const uint8_t* bytes, int64_t count, bool windows1252);

// Whether a tally can only be text and currency codes are too rare to go on.
bool onlyText(const TypeTally& tally);

// The counting half of the tally step, for a cell already classified: folds
// it in and counts one more scanned cell; false (stop) when, unless scanAll,
// the tally can only be text, or when `scanned` reaches a multiple of 8,192
// and the current task is cancelled.
bool countCell(TypeTally& into, int64_t& scanned, const CellClass& cell, bool scanAll);

// The tally step of one cell, shared by every type scan: classifyCell, then
// countCell.
bool tallyCell(TypeTally& into, int64_t& scanned, const uint8_t* bytes, int64_t count,
               bool windows1252, bool scanAll);

// Counts column `column` of data rows [fromRow, toRow) into `into`; `scanned`
// is the caller's running count of cells across calls, blank cells included.
// Rows past the records and short records give blank cells. Ends at the first
// stop of tallyCell.
void tally(const CSVTable& table, int64_t column, int64_t fromRow, int64_t toRow, TypeTally& into,
           int64_t& scanned, const ColumnScanOptions& options = {});

// Counts columns [0, into.size()) of data rows [fromRow, toRow), reading each
// record once: every column gets the cells, count and stops that tally() with
// a count from 0 gives it. Ends when every column has stopped.
void tallyRows(const CSVTable& table, int64_t fromRow, int64_t toRow, std::vector<TypeTally>& into,
               const ColumnScanOptions& options = {});

// The tally of every row of a column, scanned in runs of consecutive rows on
// the executor (the caller works too) and merged in row order. Absent chunks
// means four per usable processor. Nothing when the current task was
// cancelled, as a partial tally must be dropped.
std::optional<TypeTally> tallyColumn(const CSVTable& table, int64_t column,
                                     std::optional<int64_t> chunks = std::nullopt,
                                     const ColumnScanOptions& options = {},
                                     Executor& executor = ThreadPool::shared());

// The tallies of columns [0, columns), each what tallyColumn gives with the
// same chunk count, from one pass over each chunk's records. Wide tables get
// fewer chunks, so that the chunk tallies stay within a fixed budget, and
// without a chosen count a chunk holds at least 4,096 rows.
std::optional<std::vector<TypeTally>> tallyColumns(const CSVTable& table, int64_t columns,
                                                   std::optional<int64_t> chunks = std::nullopt,
                                                   const ColumnScanOptions& options = {},
                                                   Executor& executor = ThreadPool::shared());

}  // namespace tsr
