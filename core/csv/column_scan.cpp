/*
 * Tallies the cell types of table columns, one at a time or many in one pass. The rows are split
 * into consecutive chunks, each chunk fills tallies of its own on the executor, and the calling
 * thread merges them in row order, so workers share no tally. A column's scan stops early once
 * onlyText holds, unless scanAll is set. Cancellation ends a chunk early without an error, so the
 * callers check it again before they merge.
 */
#include "core/csv/column_scan.h"

#include <algorithm>

#include "core/csv/field_walk.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/parallel_map.h"

namespace tsr {
namespace {

constexpr int64_t kCancelInterval = 8192;
// Chunk tallies one scan of many columns may hold at once (about 100 B each).
constexpr int64_t kChunkTallyBudget = int64_t{1} << 20;
constexpr int64_t kRowsPerChunk = 4096;

bool readsAsWindows1252(const CSVTable& table, const ColumnScanOptions& options, int64_t row) {
  if (table.dialect().encoding != Dialect::Encoding::windows1252) return false;
  // Edited rows listed in utf8Rows are the exception within a Windows-1252 table; in other
  // encodings the set is not consulted.
  return !(options.utf8Rows && !options.utf8Rows->empty() && options.utf8Rows->count(row));
}

int64_t chunkCount(std::optional<int64_t> chunks, int64_t rows, int64_t columns) {
  // Gives at least one chunk, even for an empty table, and no more chunks than rows when there are
  // rows. The callers divide by this count, so it must not be zero.
  int64_t count = std::clamp<int64_t>(chunks.value_or(4 * int64_t{usableProcessorCount()}), 1,
                                      std::max<int64_t>(rows, 1));
  // With 1,000 columns the budget allows 1048576 / 1000 = 1048 chunks. Past the budget itself, one
  // chunk remains.
  if (columns > 0) count = std::min(count, std::max<int64_t>(kChunkTallyBudget / columns, 1));
  return count;
}

}  // namespace

CellClass classifyCell(const uint8_t* bytes, int64_t count, bool windows1252) {
  if (!bytes) return CellClass();
  CellClass cell(bytes, count, windows1252);
  cell.applyWidthRule(bytes, count, windows1252);
  return cell;
}

void addCell(TypeTally& into, const uint8_t* bytes, int64_t count, bool windows1252) {
  if (bytes) into.add(classifyCell(bytes, count, windows1252));
}

bool onlyText(const TypeTally& t) {
  // Currency codes keep a scan going while they are common enough. With no codes, one other value
  // is not enough to stop (9 < 9 fails) but two are (9 < 18); with nine codes and two others, 18 <
  // 18 fails and the scan goes on.
  return t.values > 0 && !t.number && !t.date && !t.boolean && t.codes + 9 < 9 * (t.values - t.codes);
}

bool countCell(TypeTally& into, int64_t& scanned, const CellClass& cell, bool scanAll) {
  into.add(cell);
  ++scanned;
  if (!scanAll && onlyText(into)) return false;
  // The cell is already counted when the poll happens. False does not tell the two stops apart, so
  // a caller that needs to know asks currentCancel itself.
  return !(scanned % kCancelInterval == 0 && currentCancel().isCancelled());
}

bool tallyCell(TypeTally& into, int64_t& scanned, const uint8_t* bytes, int64_t count,
               bool windows1252, bool scanAll) {
  return countCell(into, scanned, classifyCell(bytes, count, windows1252), scanAll);
}

void tally(const CSVTable& table, int64_t column, int64_t fromRow, int64_t toRow, TypeTally& into,
           int64_t& scanned, const ColumnScanOptions& options) {
  FieldWalk walk(table);
  for (int64_t row = fromRow; row < toRow; ++row) {
    const FieldBytes f = walk.field(row, column);
    if (!tallyCell(into, scanned, f.bytes, f.count, readsAsWindows1252(table, options, row),
                   options.scanAll)) {
      return;
    }
  }
}

void tallyRows(const CSVTable& table, int64_t fromRow, int64_t toRow, std::vector<TypeTally>& into,
               const ColumnScanOptions& options) {
  // One flag per column, as columns reach their early stop at different rows.
  std::vector<char> active(into.size(), 1);
  // One past the last column still scanned: a record is read no further.
  int64_t limit = static_cast<int64_t>(into.size());
  FieldWalk walk(table);
  // Rows past the records are blank: they change no tally, so the scan ends
  // there (only a cancellation poll could have stopped it, with the same result).
  toRow = std::min(toRow, walk.dataRows());
  int64_t scanned = 0;
  for (int64_t row = fromRow; row < toRow && limit > 0; ++row) {
    const bool windows1252 = readsAsWindows1252(table, options, row);
    walk.fields(row, limit, [&](int64_t column, const uint8_t* bytes, int64_t count) {
      const size_t c = static_cast<size_t>(column);
      // A stopped column left of the limit is still walked past to reach the later ones, but its
      // tally no longer changes.
      if (active[c]) {
        addCell(into[c], bytes, count, windows1252);
        if (!options.scanAll && onlyText(into[c])) active[c] = 0;
      }
      return true;
    });
    while (limit > 0 && !active[static_cast<size_t>(limit - 1)]) --limit;
    // Counts rows, which is also the number of cells met in a column, so the poll falls where
    // tally() has it when it starts from 0.
    if (++scanned % kCancelInterval == 0 && currentCancel().isCancelled()) return;
  }
}

std::optional<TypeTally> tallyColumn(const CSVTable& table, int64_t column,
                                     std::optional<int64_t> chunks, const ColumnScanOptions& options,
                                     Executor& executor) {
  const int64_t rows = table.rowCount();
  // Zero columns switches the tally budget off, since a chunk holds a single tally here.
  const int64_t count = chunkCount(chunks, rows, 0);
  const auto parts = parallelMap(
      count,
      [&](int64_t chunk) {
        TypeTally part;
        int64_t scanned = 0;
        // Neighbouring chunks share their bound, so no row is lost or read twice: 10 rows in 4
        // chunks split at 0, 2, 5, 7 and 10.
        tally(table, column, rows * chunk / count, rows * (chunk + 1) / count, part, scanned, options);
        return part;
      },
      executor);
  if (currentCancel().isCancelled()) return std::nullopt;
  TypeTally whole;
  for (const auto& part : parts) whole.merge(part);
  return whole;
}

std::optional<std::vector<TypeTally>> tallyColumns(const CSVTable& table, int64_t columns,
                                                   std::optional<int64_t> chunks,
                                                   const ColumnScanOptions& options,
                                                   Executor& executor) {
  // A negative count becomes zero before it is cast to a vector size.
  columns = std::max<int64_t>(columns, 0);
  const int64_t rows = table.rowCount();
  int64_t count = chunkCount(chunks, rows, columns);
  // Without a chosen count, a chunk is worth its tallies only over many rows.
  if (!chunks) count = std::min(count, std::max<int64_t>(rows / kRowsPerChunk, 1));
  auto parts = parallelMap(
      count,
      [&](int64_t chunk) {
        std::vector<TypeTally> part(static_cast<size_t>(columns));
        tallyRows(table, rows * chunk / count, rows * (chunk + 1) / count, part, options);
        return part;
      },
      executor);
  if (currentCancel().isCancelled()) return std::nullopt;
  std::vector<TypeTally> whole(static_cast<size_t>(columns));
  for (const auto& part : parts) {
    for (size_t c = 0; c < whole.size(); ++c) whole[c].merge(part[c]);
  }
  return whole;
}

}  // namespace tsr
