#include "core/csv/csv_table.h"

#include <algorithm>
#include <cstring>

#include "core/csv/record_scanner.h"

namespace tsr {
namespace {

// Record i of a bare list of starts, less its line ending (a last record
// without one keeps all its bytes).
std::pair<int64_t, int64_t> rangeOf(std::span<const uint8_t> text, const std::vector<int64_t>& starts,
                                    bool lastTerminated, int64_t i) {
  const int64_t from = starts[static_cast<size_t>(i)];
  int64_t to = starts[static_cast<size_t>(i) + 1];
  const bool last = i + 2 == static_cast<int64_t>(starts.size());
  if (to > from && !(last && !lastTerminated)) {
    if (text[to - 1] == '\n') {
      --to;
      if (to > from && text[to - 1] == '\r') --to;
    } else {
      --to;
    }
  }
  return {from, to};
}

// The span of field `column` of the record [from, to), split as
// Dialect::fields splits it, scanning no further than that field.
bool findField(const uint8_t* text, int64_t from, int64_t to, int64_t column, uint8_t delimiter,
               uint8_t quote, FieldSpan& span) {
  int64_t p = from;
  for (int64_t k = 0;; ++k) {
    const FieldSpan here = fieldSpanAt(text, p, to, delimiter, quote);
    if (k == column) {
      span = here;
      return true;
    }
    if (here.end == to) return false;
    p = here.end + 1;
  }
}

}  // namespace

FieldSpan fieldSpanAt(const uint8_t* text, int64_t at, int64_t to, uint8_t delimiter, uint8_t quote) {
  int64_t close = -1;
  int64_t q = at;
  if (at < to && text[at] == quote) {
    q = at + 1;
    close = to;
    while (q < to) {
      const void* hit = std::memchr(text + q, quote, static_cast<size_t>(to - q));
      if (!hit) break;
      q = static_cast<const uint8_t*>(hit) - text;
      if (q + 1 < to && text[q + 1] == quote) {
        q += 2;
        continue;
      }
      close = q;
      break;
    }
    q = close;
  }
  const void* hit = q < to ? std::memchr(text + q, delimiter, static_cast<size_t>(to - q)) : nullptr;
  return FieldSpan{at, hit ? static_cast<const uint8_t*>(hit) - text : to, close};
}

int64_t CSVTable::firstDataRecord() const {
  const int64_t n = recordCount();
  const int64_t t = std::max<int64_t>(layout.titles, 0);
  int64_t first = std::min(t, n);
  if (t < n && layout.hasHeader) ++first;
  return first;
}

int64_t CSVTable::rowCount() const {
  return std::max({dataRecordCount(), minimumRows, int64_t{0}});
}

int64_t CSVTable::titleLineCount() const {
  return std::min(std::max<int64_t>(layout.titles, 0), recordCount());
}

std::pair<int64_t, int64_t> CSVTable::recordRange(int64_t i) const {
  return rangeOf(text(), *starts, lastTerminated, i);
}

std::optional<FieldSpan> CSVTable::recordFieldSpan(int64_t i, int64_t column) const {
  auto [from, to] = recordRange(i);
  FieldSpan span;
  if (!findField(text().data(), from, to, column, dialect.delimiter, dialect.quote, span)) return std::nullopt;
  return span;
}

std::string CSVTable::cell(int64_t row, int64_t column) const {
  if (row < 0 || row >= dataRecordCount() || column < 0) return {};
  return field(row, column, text());
}

std::string CSVTable::field(int64_t row, int64_t column, std::span<const uint8_t> bytes) const {
  if (row < 0 || row >= dataRecordCount() || column < 0) return {};
  auto [from, to] = rangeOf(bytes, *starts, lastTerminated, firstDataRecord() + row);
  FieldSpan span;
  if (!findField(bytes.data(), from, to, column, dialect.delimiter, dialect.quote, span)) return {};
  return span.text(bytes, dialect.quote, dialect.encoding.textForm());
}

std::vector<std::string> CSVTable::fields(int64_t row) const {
  if (row < 0 || row >= dataRecordCount()) return {};
  auto [from, to] = recordRange(firstDataRecord() + row);
  return dialect.fields(text(), from, to);
}

std::vector<std::string> CSVTable::titleFields(int64_t i) const {
  if (i < 0 || i >= titleLineCount()) return {};
  auto [from, to] = recordRange(i);
  return dialect.fields(text(), from, to);
}

std::vector<std::string> CSVTable::recordFields(std::span<const uint8_t> text, int64_t i,
                                                const std::vector<int64_t>& starts,
                                                bool lastTerminated, const Dialect& dialect) {
  auto [from, to] = rangeOf(text, starts, lastTerminated, i);
  return dialect.fields(text, from, to);
}

std::vector<std::string> CSVTable::letterNames(int64_t from, int64_t to) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(std::max<int64_t>(to - from, 0)));
  for (int64_t k = from; k < to; ++k) {
    std::string letters;
    int64_t v = k + 1;
    int64_t g;
    do {
      g = v - 1;
      letters.push_back(static_cast<char>('A' + g % 26));
      v = g / 26;
    } while (g > 25);
    std::reverse(letters.begin(), letters.end());
    names.push_back(std::move(letters));
  }
  return names;
}

std::vector<std::string> CSVTable::defaultNames(const std::vector<std::string>& headerValues,
                                                int64_t count) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (int64_t i = 0; i < count; ++i) {
    if (i < static_cast<int64_t>(headerValues.size())) {
      names.push_back(headerValues[static_cast<size_t>(i)]);
    } else {
      names.push_back("Column " + std::to_string(i + 1));
    }
  }
  return names;
}

void CSVTable::applyColumnRule(int64_t delimiters) {
  const int64_t t = std::max<int64_t>(layout.titles, 0);
  if (recordCount() <= t) {
    recordColumns = 0;
    headerValues = std::vector<std::string>();
  } else {
    recordColumns = std::max<int64_t>(delimiters + 1, 0);
    headerValues = layout.hasHeader
                       ? recordFields(text(), t, *starts, lastTerminated, dialect)
                       : std::vector<std::string>{};
  }
  columnCount = recordColumns;
  columnNames = defaultNames(*headerValues, recordColumns);
  minimumRows = 0;
  lettered = false;
}

CSVTable CSVTable::sheet(int64_t rows, int64_t columns) const {
  CSVTable t = *this;
  t.dialect = Dialect(Dialect::Encoding::utf8, false, 44, 34, Dialect::LineEnding::lf, false, false);
  t.layout = HeaderLayout(0, false);
  t.detected = HeaderLayout(0, false);
  t.columnCount = std::max(columns, recordColumns);
  t.columnNames = letterNames(0, t.columnCount);
  t.headerValues = std::vector<std::string>();
  t.minimumRows = rows;
  t.lettered = true;
  return t;
}

CSVTable CSVTable::grown(int64_t rows, int64_t columns) const {
  if (rowCount() >= rows && columnCount >= columns) return *this;
  CSVTable t = *this;
  t.minimumRows = std::max({minimumRows, std::max<int64_t>(dataRecordCount(), 0), rows});
  t.columnCount = std::max({columns, columnCount, recordColumns});
  if (!dialect.hasHeader) t.headerValues = std::vector<std::string>();
  if (lettered) {
    t.layout = HeaderLayout(0, false);
    t.detected = HeaderLayout(0, false);
    t.columnNames = letterNames(0, t.columnCount);
  } else {
    t.columnNames = defaultNames(*t.headerValues, t.columnCount);
  }
  return t;
}

CSVTable CSVTable::withLayout(int64_t titles, bool hasHeader) const {
  const HeaderLayout wanted(titles, hasHeader);
  if (wanted == layout || lettered) return *this;
  const int64_t t = std::max<int64_t>(titles, 0);
  const int64_t detectedTitles = detected.titles;
  const int64_t n = recordCount();
  int64_t d = widths.delimiters;
  if (t >= detectedTitles) {
    if (t > detectedTitles && widths.last < t && t < n) {
      // The widest record is now a title line: find the widest from record t on.
      const CSVFile& file = *source;
      const RecordAutomaton automaton(CSVFile::transitions().data(), file.classes().data());
      ScanPosition at;
      d = -1;
      scanRecords(automaton, text().data(), (*starts)[static_cast<size_t>(t)], starts->back(), at,
                  [&](int64_t, int64_t count) {
                    d = std::max(d, count);
                    return true;
                  });
      d = std::max(d, at.count);  // the last record, unterminated or ended by a bare CR
    }
  } else {
    const auto& lineDelimiters = source->titles().delimiters;
    const int64_t stop = std::min<int64_t>(detectedTitles, static_cast<int64_t>(lineDelimiters.size()));
    for (int64_t i = t; i < stop; ++i) d = std::max(d, lineDelimiters[static_cast<size_t>(i)]);
  }
  CSVTable out = *this;
  out.layout = wanted;
  out.dialect.hasHeader = hasHeader;
  out.applyColumnRule(d);
  return out;
}

CSVTable CSVTable::prefix(int64_t count) const {
  const int64_t e = firstDataRecord() + std::max<int64_t>(count, 0);
  if (e >= recordCount() || lettered) return *this;
  CSVTable out = *this;
  out.starts = std::make_shared<const std::vector<int64_t>>(starts->begin(),
                                                            starts->begin() + e + 1);
  out.lastTerminated = true;
  out.isComplete = false;
  out.applyColumnRule(recordColumns - 1);
  return out;
}

}  // namespace tsr
