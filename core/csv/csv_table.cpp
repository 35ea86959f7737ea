/*
 * Presents a file's records as rows and columns. The list of starts locates each record, the
 * layout separates title lines and header from data, and cells are decoded from the text on
 * demand. Column count, names and header values all come from applyColumnRule(), which the
 * constructor, withLayout() and prefix() run after setting the state it reads. The deriving
 * methods change a copy and leave the original table alone; sheet() and grown() set the columns
 * themselves and can add rows that have no record behind them.
 */
#include "core/csv/csv_table.h"

#include <algorithm>

#include "core/csv/field_cursor.h"
#include "core/csv/record_scanner.h"
#include "core/foundation/faulted_vector.h"

namespace tsr {
namespace {

// Record i of a bare list of starts, less its line ending (a last record
// without one keeps all its bytes).
std::pair<int64_t, int64_t> rangeOf(std::span<const uint8_t> text, const std::vector<int64_t>& starts,
                                    bool lastTerminated, int64_t i) {
  // starts holds one entry more than there are records. With {0, 4, 8}, record 1 is the last one,
  // as 1 + 2 equals the size 3.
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

}  // namespace

// Initialization follows declaration order: source_ comes first because dialect_ and layout_ read
// through it after the parameter was moved from, and detected_ copies the finished layout_. source
// must not be null and starts must not be empty.
CSVTable::CSVTable(std::shared_ptr<const CSVFile> source, std::vector<int64_t> starts,
                   bool lastTerminated, RecordWidths widths, bool isComplete)
    : source_(std::move(source)),
      starts_(sharedArray(std::move(starts))),
      lastTerminated_(lastTerminated),
      dialect_(source_->dialect()),
      layout_(source_->titles().count, dialect_.hasHeader),
      detected_(layout_),
      widths_(widths),
      isComplete_(isComplete) {
  applyColumnRule(widths.delimiters);
}

// The result never exceeds the record count, so dataRecordCount() cannot go negative. Five records
// with two titles and a header give 3; two records with two titles give 2, as no record is left to
// be the header.
int64_t CSVTable::firstDataRecord() const {
  const int64_t n = recordCount();
  const int64_t t = std::max<int64_t>(layout_.titles, 0);
  int64_t first = std::min(t, n);
  if (t < n && layout_.hasHeader) ++first;
  return first;
}

// minimumRows_ can raise this above the number of data records. cell() returns an empty string for
// the extra rows.
int64_t CSVTable::rowCount() const {
  return std::max({dataRecordCount(), minimumRows_, int64_t{0}});
}

int64_t CSVTable::titleLineCount() const {
  return std::min(std::max<int64_t>(layout_.titles, 0), recordCount());
}

std::pair<int64_t, int64_t> CSVTable::recordRange(int64_t i) const {
  return rangeOf(text(), *starts_, lastTerminated_, i);
}

std::optional<FieldSpan> CSVTable::recordFieldSpan(int64_t i, int64_t column) const {
  auto [from, to] = recordRange(i);
  FieldSpan span;
  FieldCursor cursor(text().data(), from, to, dialect_.delimiter, dialect_.quote);
  if (!cursor.seek(column, span)) return std::nullopt;
  return span;
}

std::string CSVTable::cell(int64_t row, int64_t column) const {
  if (row < 0 || row >= dataRecordCount() || column < 0) return {};
  return field(row, column, text());
}

// The record starts are applied to bytes directly, so bytes must have the same offsets as the
// source's text. A missing field and an empty one both give an empty string; recordFieldSpan()
// tells them apart.
std::string CSVTable::field(int64_t row, int64_t column, std::span<const uint8_t> bytes) const {
  if (row < 0 || row >= dataRecordCount() || column < 0) return {};
  auto [from, to] = rangeOf(bytes, *starts_, lastTerminated_, firstDataRecord() + row);
  FieldSpan span;
  FieldCursor cursor(bytes.data(), from, to, dialect_.delimiter, dialect_.quote);
  if (!cursor.seek(column, span)) return {};
  return span.text(bytes, dialect_.quote, dialect_.encoding.textForm());
}

// The list has as many fields as the record itself, which can differ from columnCount().
std::vector<std::string> CSVTable::fields(int64_t row) const {
  if (row < 0 || row >= dataRecordCount()) return {};
  auto [from, to] = recordRange(firstDataRecord() + row);
  return dialect_.fields(text(), from, to);
}

std::vector<std::string> CSVTable::titleFields(int64_t i) const {
  if (i < 0 || i >= titleLineCount()) return {};
  auto [from, to] = recordRange(i);
  return dialect_.fields(text(), from, to);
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
    // Letters come out last first, and taking one off in each round makes Z roll over to AA. For k
    // = 27, g is 27 and gives B, then g is 0 and gives A, which reverses to "AB".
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

// Header values beyond count are dropped, and an empty header value stays an empty name. With two
// header values and a count of 3, the third name is "Column 3".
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

// Reads layout_, starts_, lastTerminated_ and dialect_, so callers set those first. A count of -1
// gives no columns. It also resets minimumRows_ and lettered_, undoing any growth.
void CSVTable::applyColumnRule(int64_t delimiters) {
  const int64_t t = std::max<int64_t>(layout_.titles, 0);
  if (recordCount() <= t) {
    recordColumns_ = 0;
    headerValues_ = std::vector<std::string>();
  } else {
    recordColumns_ = std::max<int64_t>(delimiters + 1, 0);
    headerValues_ = layout_.hasHeader
                        ? recordFields(text(), t, *starts_, lastTerminated_, dialect_)
                        : std::vector<std::string>{};
  }
  columnCount_ = recordColumns_;
  columnNames_ = defaultNames(*headerValues_, recordColumns_);
  minimumRows_ = 0;
  lettered_ = false;
}

// With no titles and no header in the layout, every record becomes a data row. The column count
// does not go below recordColumns_, whatever the caller asks for.
CSVTable CSVTable::sheet(int64_t rows, int64_t columns) const {
  CSVTable t = *this;
  t.dialect_ = Dialect(Dialect::Encoding::utf8, false, 44, 34, Dialect::LineEnding::lf, false, false);
  t.layout_ = HeaderLayout(0, false);
  t.detected_ = HeaderLayout(0, false);
  t.columnCount_ = std::max(columns, recordColumns_);
  t.columnNames_ = letterNames(0, t.columnCount_);
  t.headerValues_ = std::vector<std::string>();
  t.minimumRows_ = rows;
  t.lettered_ = true;
  return t;
}

// Only enlarges, each dimension on its own: a table of 10 rows and 3 columns grown to (5, 6) has
// 10 rows and 6 columns. A lettered table gets further letters; others get "Column " names past
// the header values.
CSVTable CSVTable::grown(int64_t rows, int64_t columns) const {
  if (rowCount() >= rows && columnCount_ >= columns) return *this;
  CSVTable t = *this;
  t.minimumRows_ = std::max({minimumRows_, std::max<int64_t>(dataRecordCount(), 0), rows});
  t.columnCount_ = std::max({columns, columnCount_, recordColumns_});
  if (!dialect_.hasHeader) t.headerValues_ = std::vector<std::string>();
  if (lettered_) {
    t.layout_ = HeaderLayout(0, false);
    t.detected_ = HeaderLayout(0, false);
    t.columnNames_ = letterNames(0, t.columnCount_);
  } else {
    t.columnNames_ = defaultNames(*t.headerValues_, t.columnCount_);
  }
  return t;
}

CSVTable CSVTable::withLayout(int64_t titles, bool hasHeader) const {
  const HeaderLayout wanted(titles, hasHeader);
  if (wanted == layout_ || lettered_) return *this;
  const int64_t t = std::max<int64_t>(titles, 0);
  const int64_t detectedTitles = detected_.titles;
  const int64_t n = recordCount();
  // widths_ describes the records below the detected titles, so it serves as the starting point
  // for any other title count.
  int64_t d = widths_.delimiters;
  if (t >= detectedTitles) {
    // widths_.last is the latest record of the greatest width. If it lies at or after t, the known
    // width still holds and no scan is needed.
    if (t > detectedTitles && widths_.last < t && t < n) {
      // The widest record is now a title line: find the widest from record t on.
      const CSVFile& file = *source_;
      const RecordAutomaton automaton(CSVFile::transitions().data(), file.classes().data());
      ScanPosition at;
      d = -1;
      scanRecords(automaton, text().data(), (*starts_)[static_cast<size_t>(t)], starts_->back(), at,
                  [&](int64_t, int64_t count) {
                    d = std::max(d, count);
                    return true;
                  });
      d = std::max(d, at.count);  // the last record, unterminated or ended by a bare CR
    }
  } else {
    const auto& lineDelimiters = source_->titles().delimiters;
    // Fewer titles turn some title lines back into records, so their delimiters count too. With
    // line delimiters 0, 0, 5, a change from three titles to one and a width of 3 delimiters, d
    // becomes 5 and the table has six columns.
    const int64_t stop = std::min<int64_t>(detectedTitles, static_cast<int64_t>(lineDelimiters.size()));
    for (int64_t i = t; i < stop; ++i) d = std::max(d, lineDelimiters[static_cast<size_t>(i)]);
  }
  // detected_ and widths_ are carried over unchanged, so a later withLayout() on the result starts
  // from the same basis. Layout and header flag must be set before the column rule runs.
  CSVTable out = *this;
  out.layout_ = wanted;
  out.dialect_.hasHeader = hasHeader;
  out.applyColumnRule(d);
  return out;
}

CSVTable CSVTable::prefix(int64_t count) const {
  const int64_t e = firstDataRecord() + std::max<int64_t>(count, 0);
  if (e >= recordCount() || lettered_) return *this;
  CSVTable out = *this;
  // Keeps e records plus the end of the last one. With the first data record at 1 and a count of
  // 100, e is 101 and 102 starts are copied.
  out.starts_ = std::make_shared<const std::vector<int64_t>>(starts_->begin(),
                                                             starts_->begin() + e + 1);
  // Another record follows the cut, so the last one kept must have ended with a line ending.
  out.lastTerminated_ = true;
  out.isComplete_ = false;
  // Passes the existing width back in as a delimiter count, so the prefix has the same record
  // columns as the full table even if its own rows are narrower.
  out.applyColumnRule(recordColumns_ - 1);
  return out;
}

}  // namespace tsr
