// Selection sizes, cell references and the text of copied cells.

#include "core/document/clipboard_text.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/csv/field_walk.h"
#include "core/document/document_model.h"
#include "core/document/status_line.h"
#include "core/drafts/overlay.h"
#include "core/foundation/utf8.h"

namespace tsr {

namespace {

constexpr int64_t kMaxCount = std::numeric_limits<int64_t>::max();

// The number of positions lower ... upper shows of 0 ..< count; the host's
// ends may lie anywhere, so both are clipped before subtracting.
int64_t shownLength(const ClosedRange& range, int64_t count) {
  const int64_t first = std::max<int64_t>(range.lower(), 0);
  const int64_t last = std::min<int64_t>(range.upper(), count - 1);
  return last < first ? 0 : last - first + 1;
}

int64_t product(int64_t a, int64_t b) {
  int64_t result = 0;
  return __builtin_mul_overflow(a, b, &result) ? kMaxCount : result;
}

// The bytes that force a value into quotes.
constexpr bool forcesQuotes(uint8_t b) { return b == '\t' || b == '\n' || b == '\r' || b == '"'; }

struct Scan {
  bool quotes = false;
  bool ascii = true;
};

// Eight bytes at a time: a byte equal to one of the four, or one at 0x80 and
// above, shows as its high bit.
constexpr uint64_t kOnes = 0x0101'0101'0101'0101ULL;
constexpr uint64_t kHighs = 0x8080'8080'8080'8080ULL;
constexpr uint64_t zeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
constexpr uint64_t forcingBytes(uint64_t w) {
  return zeroBytes(w ^ (kOnes * '\t')) | zeroBytes(w ^ (kOnes * '\n')) |
         zeroBytes(w ^ (kOnes * '\r')) | zeroBytes(w ^ (kOnes * '"'));
}

Scan scan(std::string_view value) {
  Scan found;
  const char* p = value.data();
  size_t n = value.size();
  uint64_t forcing = 0;
  uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    high |= w & kHighs;
    forcing |= forcingBytes(w & ~kHighs);
  }
  found.ascii = high == 0;
  found.quotes = forcing != 0;
  if (!found.ascii) {
    // Masking the high bits can make a false hit of a byte at 0x80 and
    // above; such values are read again byte by byte.
    found.quotes = false;
    p = value.data();
    n = value.size();
  }
  for (; n > 0; ++p, --n) {
    const auto b = static_cast<uint8_t>(*p);
    found.quotes |= forcesQuotes(b);
    found.ascii &= b < 0x80;
  }
  return found;
}

inline void appendValue(std::string& out, std::string_view value, bool quotes) {
  if (!quotes) {
    out.append(value.data(), value.size());
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendValue(std::string& out, std::string_view value) {
  appendValue(out, value, scan(value).quotes);
}

}  // namespace

int64_t cellCount(const GridSelection& of, const ViewState& in) {
  return product(shownLength(of.rows, in.rowCount), shownLength(of.columns, in.columnCount));
}

std::string DocumentModel::cellCountText(int64_t count) const {
  if (count == 1) return "1 cell";
  return integerText(count, services_.locale) + " cells";
}

std::string cellReference(int64_t row, int64_t column) {
  // letterNames counts from column + 1, so the last index has no name.
  const int64_t letters = std::clamp<int64_t>(column, 0, kMaxCount - 1);
  const uint64_t number = static_cast<uint64_t>(std::max<int64_t>(row, 0)) + 1;
  return CSVTable::letterNames(letters, letters + 1).front() + std::to_string(number);
}

void sortIndexes(std::vector<int64_t>& indexes, const std::vector<int64_t>& keys) {
  assert(std::all_of(indexes.begin(), indexes.end(), [&](int64_t i) {
    return i >= 0 && i < static_cast<int64_t>(keys.size());
  }));
  std::stable_sort(indexes.begin(), indexes.end(), [&](int64_t a, int64_t b) {
    return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
  });
}

std::string clipboardText(ClosedRange rows, ClosedRange columns, const CSVTable& table,
                          const Overlay& overlay, const RowList& shownRows,
                          const std::optional<std::vector<int64_t>>& shownColumns) {
  const int64_t documentRows = overlay.rowCount(table);
  const int64_t documentColumns = overlay.columnLimit(table);
  const int64_t viewRows = shownRows ? static_cast<int64_t>(shownRows->size()) : documentRows;
  const int64_t viewColumns =
      shownColumns ? static_cast<int64_t>(shownColumns->size()) : documentColumns;
  const int64_t firstRow = std::max<int64_t>(rows.lower(), 0);
  const int64_t lastRow = std::min<int64_t>(rows.upper(), viewRows - 1);
  const int64_t firstColumn = std::max<int64_t>(columns.lower(), 0);
  const int64_t lastColumn = std::min<int64_t>(columns.upper(), viewColumns - 1);
  if (lastRow < firstRow || lastColumn < firstColumn) return {};

  // Each copied column once: its document column and the table column behind
  // it (-1 for an inserted column or a list entry outside the document).
  struct Column {
    int64_t shown;
    int64_t base;
  };
  std::vector<Column> copied;
  copied.reserve(static_cast<size_t>(lastColumn - firstColumn + 1));
  for (int64_t v = firstColumn; v <= lastColumn; ++v) {
    const int64_t shown = shownColumns ? (*shownColumns)[static_cast<size_t>(v)] : v;
    int64_t base = -1;
    if (shown >= 0 && shown < documentColumns) {
      base = overlay.columnAxis() ? overlay.columnAxis()->source(shown) : shown;
    }
    copied.push_back({shown, base});
  }

  const std::span<const uint8_t> text =
      table.source() ? table.source()->text() : std::span<const uint8_t>();
  const Dialect& dialect = table.dialect();
  const TextForm form = dialect.encoding.textForm();
  const int64_t dataRecords = table.source() ? table.dataRecordCount() : 0;
  const int64_t firstRecord = table.source() ? table.firstDataRecord() : 0;

  std::string out;
  if (!shownRows && !overlay.rowAxis() && lastRow < dataRecords && lastRow >= firstRow) {
    // Rows in file order: about their records' share of bytes for the columns
    // copied, which saves the copies of a growing text.
    const auto& starts = *table.starts();
    const int64_t bytes = starts[static_cast<size_t>(firstRecord + lastRow + 1)] -
                          starts[static_cast<size_t>(firstRecord + firstRow)];
    const int64_t share = bytes / std::max<int64_t>(documentColumns, 1) *
                          static_cast<int64_t>(copied.size());
    out.reserve(static_cast<size_t>(share + (lastRow - firstRow + 1)));
  }
  FieldWalk walk(table);
  for (int64_t v = firstRow; v <= lastRow; ++v) {
    if (v > firstRow) out += '\n';
    const int64_t row = shownRows ? static_cast<int64_t>((*shownRows)[static_cast<size_t>(v)]) : v;
    const bool inDocument = row >= 0 && row < documentRows;
    const CellRow* edits = inDocument && !overlay.rows().empty() ? overlay.rows().find(row) : nullptr;
    int64_t baseRow = -1;
    if (inDocument) baseRow = overlay.rowAxis() ? overlay.rowAxis()->source(row) : row;
    bool firstCell = true;
    const size_t rowStart = out.size();
    for (const Column& column : copied) {
      if (!firstCell) out += '\t';
      firstCell = false;
      if (!inDocument) continue;
      if (edits) {
        if (auto it = edits->find(column.shown); it != edits->end()) {
          appendValue(out, it->second);
          continue;
        }
      }
      const FieldSpan* found = walk.span(baseRow, column.base);
      if (!found) continue;
      const FieldSpan& span = *found;
      if (span.closeQuote < 0) {
        const std::string_view raw(reinterpret_cast<const char*>(text.data() + span.start),
                                   static_cast<size_t>(span.end - span.start));
        const Scan found = scan(raw);
        // Stored text is the file's bytes wherever they already are UTF-8.
        if (found.ascii || (form != TextForm::windows1252 && isValidUTF8(raw))) {
          appendValue(out, raw, found.quotes);
          continue;
        }
      }
      appendValue(out, span.text(text, dialect.quote, form));
    }
    // Paste drops one trailing line break, so an empty last row of one column
    // would vanish (and one empty cell would read as nothing to paste); as
    // two quotes it reads back as one empty cell.
    if (v == lastRow && copied.size() == 1 && out.size() == rowStart) out += "\"\"";
  }
  return out;
}

}  // namespace tsr
