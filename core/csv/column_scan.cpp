#include "core/csv/column_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/foundation/cancel_token.h"
#include "core/foundation/parallel_map.h"

namespace tsr {
namespace {

constexpr int64_t kCancelInterval = 8192;

bool onlyText(const TypeTally& t) {
  return t.values > 0 && !t.number && !t.date && !t.boolean && t.codes + 9 < 9 * (t.values - t.codes);
}

}  // namespace

void tally(const CSVTable& table, int64_t column, int64_t fromRow, int64_t toRow, TypeTally& into,
           int64_t& scanned, const ColumnScanOptions& options) {
  const uint8_t* text = table.source()->text().data();
  const uint8_t quote = table.dialect().quote;
  const int64_t first = table.firstDataRecord();
  const int64_t records = table.recordCount();
  const bool tableWindows1252 = table.dialect().encoding == Dialect::Encoding::windows1252;
  const bool someRowsUTF8 = tableWindows1252 && options.utf8Rows && !options.utf8Rows->empty();
  std::vector<uint8_t> unquoted;
  for (int64_t row = fromRow; row < toRow; ++row) {
    const int64_t record = first + row;
    std::optional<FieldSpan> span;
    if (record < records && column >= 0) span = table.recordFieldSpan(record, column);
    if (span) {
      const uint8_t* bytes = text + span->start;
      int64_t count = span->end - span->start;
      if (span->closeQuote >= 0) {
        // Content that stands whole between the quotes is read in place.
        const int64_t inside = span->closeQuote - span->start - 1;
        if (span->end <= span->closeQuote + 1 && !std::memchr(text + span->start + 1, quote, inside)) {
          bytes = text + span->start + 1;
          count = inside;
        } else {
          unquoted = span->bytes(table.source()->text(), quote);
          bytes = unquoted.data();
          count = static_cast<int64_t>(unquoted.size());
        }
      }
      const bool windows1252 = tableWindows1252 && !(someRowsUTF8 && options.utf8Rows->count(row));
      CellClass cell(bytes, count, windows1252);
      cell.applyWidthRule(bytes, count, windows1252);
      into.add(cell);
    }
    ++scanned;
    if (!options.scanAll && onlyText(into)) return;
    if (scanned % kCancelInterval == 0 && currentCancel().isCancelled()) return;
  }
}

std::optional<TypeTally> tallyColumn(const CSVTable& table, int64_t column,
                                     std::optional<int64_t> chunks, const ColumnScanOptions& options,
                                     Executor& executor) {
  const int64_t rows = table.rowCount();
  const int64_t count = std::clamp<int64_t>(chunks.value_or(4 * int64_t{usableProcessorCount()}), 1,
                                            std::max<int64_t>(rows, 1));
  const auto parts = parallelMap(
      count,
      [&](int64_t chunk) {
        TypeTally part;
        int64_t scanned = 0;
        tally(table, column, rows * chunk / count, rows * (chunk + 1) / count, part, scanned, options);
        return part;
      },
      executor);
  if (currentCancel().isCancelled()) return std::nullopt;
  TypeTally whole;
  for (const auto& part : parts) whole.merge(part);
  return whole;
}

}  // namespace tsr
