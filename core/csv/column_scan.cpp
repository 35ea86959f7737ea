#include "core/csv/column_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/foundation/cancel_token.h"
#include "core/foundation/parallel_map.h"

namespace tsr {
namespace {

constexpr int64_t kCancelInterval = 8192;

// Record i less its line ending (a last record without one keeps its bytes).
std::pair<int64_t, int64_t> recordRange(const ColumnScanSource& s, int64_t i) {
  const int64_t from = s.starts[i];
  int64_t to = s.starts[i + 1];
  const bool keepsAll = i == s.recordCount - 1 && !s.lastTerminated;
  if (to > from && !keepsAll) {
    if (s.text[to - 1] == '\n') {
      --to;
      if (to > from && s.text[to - 1] == '\r') --to;
    } else {
      --to;
    }
  }
  return {from, to};
}

// The content bytes of field `column` of the record [from, to), split as a
// record's fields are split; false when the record has fewer fields. A quoted
// field's content stands in place unless it holds doubled quotes or bytes
// after its closing quote; then it is unquoted into `scratch`.
bool fieldBytes(const ColumnScanSource& s, int64_t from, int64_t to, int64_t column,
                std::vector<uint8_t>& scratch, const uint8_t*& bytes, int64_t& count) {
  const uint8_t* text = s.text;
  int64_t p = from;
  for (int64_t k = 0;; ++k) {
    int64_t close = -1;
    bool doubled = false;
    int64_t q = p;
    if (p < to && text[p] == s.quote) {
      close = to;
      for (q = p + 1; q < to; ++q) {
        if (text[q] != s.quote) continue;
        if (q + 1 < to && text[q + 1] == s.quote) {
          doubled = true;
          ++q;
          continue;
        }
        close = q;
        break;
      }
      q = close;
    }
    const void* hit = q < to ? std::memchr(text + q, s.delimiter, static_cast<size_t>(to - q)) : nullptr;
    const int64_t end = hit ? static_cast<const uint8_t*>(hit) - text : to;
    if (k == column) {
      if (close < 0) {
        bytes = text + p;
        count = end - p;
      } else if (!doubled && end <= close + 1) {
        bytes = text + p + 1;
        count = close - p - 1;
      } else {
        scratch.clear();
        for (int64_t i = p + 1; i < close; i += text[i] == s.quote ? 2 : 1) scratch.push_back(text[i]);
        if (end > close) scratch.insert(scratch.end(), text + close + 1, text + end);
        bytes = scratch.data();
        count = static_cast<int64_t>(scratch.size());
      }
      return true;
    }
    if (end == to) return false;
    p = end + 1;
  }
}

bool onlyText(const TypeTally& t) {
  return t.values > 0 && !t.number && !t.date && !t.boolean && t.codes + 9 < 9 * (t.values - t.codes);
}

}  // namespace

void tally(const ColumnScanSource& source, int64_t column, int64_t fromRow, int64_t toRow,
           TypeTally& into, int64_t& scanned, const ColumnScanOptions& options) {
  std::vector<uint8_t> scratch;
  const bool someRowsUTF8 = source.windows1252 && options.utf8Rows && !options.utf8Rows->empty();
  for (int64_t row = fromRow; row < toRow; ++row) {
    const int64_t record = source.firstDataRecord + row;
    if (record < source.recordCount && column >= 0) {
      const auto [from, to] = recordRange(source, record);
      const uint8_t* bytes = nullptr;
      int64_t count = 0;
      if (fieldBytes(source, from, to, column, scratch, bytes, count)) {
        const bool windows1252 = source.windows1252 && !(someRowsUTF8 && options.utf8Rows->count(row));
        CellClass cell(bytes, count, windows1252);
        cell.applyWidthRule(bytes, count, windows1252);
        into.add(cell);
      }
    }
    ++scanned;
    if (!options.scanAll && onlyText(into)) return;
    if (scanned % kCancelInterval == 0 && currentCancel().isCancelled()) return;
  }
}

std::optional<TypeTally> tallyColumn(const ColumnScanSource& source, int64_t column,
                                     int64_t rowCount, int64_t chunks,
                                     const ColumnScanOptions& options, Executor& executor) {
  rowCount = std::max<int64_t>(rowCount, 0);
  chunks = std::clamp<int64_t>(chunks, 1, std::max<int64_t>(rowCount, 1));
  const auto parts = parallelMap(
      chunks,
      [&](int64_t chunk) {
        TypeTally part;
        int64_t scanned = 0;
        tally(source, column, rowCount * chunk / chunks, rowCount * (chunk + 1) / chunks, part, scanned,
              options);
        return part;
      },
      executor);
  if (currentCancel().isCancelled()) return std::nullopt;
  TypeTally whole;
  for (const auto& part : parts) whole.merge(part);
  return whole;
}

}  // namespace tsr
