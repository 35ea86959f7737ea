#pragma once

// Walks over the raw fields of a table's data rows, straight from the mapped
// text. Fields are found as CSVTable::recordFieldSpan finds them. A field is
// handed over in place, undecoded, when it is unquoted or when its content
// stands whole between its quotes; only a field with doubled quotes or bytes
// after its closing quote is unquoted into a scratch copy.
//
// A cell visitor is called as visitor(row, bytes, count) and returns whether
// the walk goes on. bytes is null for a missing field (a row past the data
// rows, a record with fewer fields); the bytes are valid only during the call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/csv/field_cursor.h"

namespace tsr {

struct FieldBytes {
  const uint8_t* bytes = nullptr;  // null: missing
  int64_t count = 0;
};

// The content of one field of the text: in place where it can be, else
// unquoted into scratch.
FieldBytes fieldContent(const uint8_t* text, const FieldSpan& span, uint8_t quote,
                        std::vector<uint8_t>& scratch);

// Reads fields of one table for one thread; holds the scratch copy.
class FieldWalk {
 public:
  // A table without a source (one only assigned later) has no rows.
  explicit FieldWalk(const CSVTable& table)
      : table_(table),
        text_(table.source() ? table.source()->text().data() : nullptr),
        first_(table.source() ? table.firstDataRecord() : 0),
        rows_(table.source() ? table.dataRecordCount() : 0) {}

  int64_t dataRows() const { return rows_; }

  // Field `column` of data row `row`; valid until the next call.
  FieldBytes field(int64_t row, int64_t column) {
    if (row < 0 || row >= rows_ || column < 0) return {};
    const auto span = table_.recordFieldSpan(first_ + row, column);
    if (!span) return {};
    return fieldContent(text_, *span, table_.dialect().quote, scratch_);
  }

  // The span of field `column` of data row `row`, null when the record lacks
  // it. Reads of one row, in any column order, split its record once and
  // only as far as the widest column asked, so a row of n cells costs O(n);
  // valid until the next call.
  const FieldSpan* span(int64_t row, int64_t column);
  // table.cell(row, column), through span: the same decoded text.
  std::string cell(int64_t row, int64_t column);

  // Calls visit(column, bytes, count) for the fields 0, 1, ... of data row
  // `row` below `limit`, in one pass over the record, until it returns false.
  // Columns the record lacks are not visited.
  template <class F>
  void fields(int64_t row, int64_t limit, F&& visit) {
    if (row < 0 || row >= rows_) return;
    const auto [from, to] = table_.recordRange(first_ + row);
    const uint8_t quote = table_.dialect().quote;
    FieldCursor cursor(text_, from, to, table_.dialect().delimiter, quote);
    FieldSpan span;
    for (int64_t column = 0; column < limit && cursor.next(span); ++column) {
      const FieldBytes field = fieldContent(text_, span, quote, scratch_);
      if (!visit(column, field.bytes, field.count)) return;
    }
  }

 private:
  const CSVTable& table_;
  const uint8_t* text_;
  int64_t first_;
  int64_t rows_;
  std::vector<uint8_t> scratch_;
  // The record being split by span: its row, its fields so far and the
  // cursor that finds the next ones.
  int64_t splitRow_ = -1;
  std::vector<FieldSpan> spans_;
  std::optional<FieldCursor> split_;
};

// Field `column` of the data rows [from, to) in ascending order.
template <class Visitor>
void visitFields(const CSVTable& table, int64_t column, int64_t from, int64_t to, Visitor&& visitor) {
  FieldWalk walk(table);
  for (int64_t row = from; row < to; ++row) {
    const FieldBytes f = walk.field(row, column);
    if (!visitor(row, f.bytes, f.count)) return;
  }
}

// Field `column` of the listed data rows, in list order.
template <class Rows, class Visitor>
void visitFields(const CSVTable& table, int64_t column, const Rows& rows, Visitor&& visitor) {
  FieldWalk walk(table);
  for (const auto r : rows) {
    const int64_t row = static_cast<int64_t>(r);
    const FieldBytes f = walk.field(row, column);
    if (!visitor(row, f.bytes, f.count)) return;
  }
}

}  // namespace tsr
