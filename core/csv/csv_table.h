#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/csv/dialect.h"
#include "core/foundation/copy_on_write.h"

namespace tsr {

// How the top of a file is read: free-form title lines, then optionally one
// header row, then the data rows.
struct HeaderLayout {
  int64_t titles = 0;
  bool hasHeader = false;

  HeaderLayout() = default;
  HeaderLayout(int64_t titles, bool hasHeader) : titles(titles), hasHeader(hasHeader) {}
  bool operator==(const HeaderLayout&) const = default;
};

// The greatest delimiter count of a record below the detected title lines and
// the record index of the last record with that count; both -1 when none.
struct RecordWidths {
  int64_t delimiters = -1;
  int64_t last = -1;
  bool operator==(const RecordWidths&) const = default;

  // Keeps the widest record offered; a tie goes to the later one.
  void offer(int64_t count, int64_t record) {
    if (count >= delimiters) {
      delimiters = count;
      last = record;
    }
  }
};

class Overlay;
namespace testing {
struct TableAccess;
}

// The indexed view of one opened CSVFile. A value: copies share the file, the
// record starts, the column names and the header values, so copying costs
// nothing in proportion to the file or its width, and
// any number of threads may read cells of one table at once.
//
// Record indexes count every record, title lines and the header included;
// data rows count only the records after them.
class CSVTable {
 public:
  using Starts = std::shared_ptr<const std::vector<int64_t>>;
  using Names = CopyOnWrite<std::vector<std::string>>;

  // No file; only for assigning a table later.
  CSVTable() = default;
  // The table of a record list of the file, under the detected dialect and
  // header layout, its columns set by the column rule.
  CSVTable(std::shared_ptr<const CSVFile> source, std::vector<int64_t> starts,
           bool lastTerminated, RecordWidths widths, bool isComplete);

  const std::shared_ptr<const CSVFile>& source() const { return source_; }
  // The start of every record, then the end of the content; never empty.
  const Starts& starts() const { return starts_; }
  bool lastTerminated() const { return lastTerminated_; }
  const Dialect& dialect() const { return dialect_; }
  const HeaderLayout& layout() const { return layout_; }
  const HeaderLayout& detected() const { return detected_; }
  const RecordWidths& widths() const { return widths_; }
  int64_t recordColumns() const { return recordColumns_; }
  int64_t columnCount() const { return columnCount_; }
  const std::vector<std::string>& columnNames() const { return *columnNames_; }
  const std::vector<std::string>& headerValues() const { return *headerValues_; }
  bool isComplete() const { return isComplete_; }
  int64_t minimumRows() const { return minimumRows_; }
  bool lettered() const { return lettered_; }

  // Record arithmetic.
  int64_t recordCount() const { return static_cast<int64_t>(starts_->size()) - 1; }
  int64_t firstDataRecord() const;
  int64_t dataRecordCount() const { return recordCount() - firstDataRecord(); }
  int64_t rowCount() const;
  // Title lines that exist: min(titles, records).
  int64_t titleLineCount() const;
  // The byte range of record i without its line ending, for 0 <= i < recordCount().
  std::pair<int64_t, int64_t> recordRange(int64_t i) const;
  // The span of field `column` of record i (0 <= i < recordCount()), found
  // as cell(row, column) finds it; nothing when the record has fewer fields.
  std::optional<FieldSpan> recordFieldSpan(int64_t i, int64_t column) const;

  // Cells and fields, decoded from the source's text on every call.
  std::string cell(int64_t row, int64_t column) const;
  // The shown cell under an overlay of edits (defined with the overlay).
  std::string cell(int64_t row, int64_t column, const Overlay& overlay) const;
  // cell(row, column) over text bytes the caller already holds (the source's text).
  std::string field(int64_t row, int64_t column, std::span<const uint8_t> bytes) const;
  std::vector<std::string> fields(int64_t row) const;
  std::vector<std::string> titleFields(int64_t i) const;

  // Derived tables; this table stays as it is.
  CSVTable sheet(int64_t rows, int64_t columns) const;
  CSVTable grown(int64_t rows, int64_t columns) const;
  CSVTable withLayout(int64_t titles, bool hasHeader) const;
  CSVTable prefix(int64_t count) const;

  // Letter names of the column indexes [from, to): A..Z, AA, AB, ...
  static std::vector<std::string> letterNames(int64_t from, int64_t to);
  // count names: header value i where there is one, else "Column " i+1.
  static std::vector<std::string> defaultNames(const std::vector<std::string>& headerValues,
                                               int64_t count);
  // The decoded fields of record i of text, from a bare list of starts.
  static std::vector<std::string> recordFields(std::span<const uint8_t> text, int64_t i,
                                               const std::vector<int64_t>& starts,
                                               bool lastTerminated, const Dialect& dialect);

 private:
  // Tests read a file under a dialect its bytes would not be sniffed as.
  friend struct testing::TableAccess;

  // Sets the columns from the layout in force, given d, the greatest
  // delimiter count of the records from the first record after the title lines.
  void applyColumnRule(int64_t delimiters);
  std::span<const uint8_t> text() const { return source_->text(); }

  std::shared_ptr<const CSVFile> source_;
  Starts starts_;
  bool lastTerminated_ = true;
  Dialect dialect_;
  HeaderLayout layout_;
  HeaderLayout detected_;
  RecordWidths widths_;
  int64_t recordColumns_ = 0;
  int64_t columnCount_ = 0;
  Names columnNames_;
  Names headerValues_;
  bool isComplete_ = false;
  int64_t minimumRows_ = 0;
  bool lettered_ = false;
};

}  // namespace tsr
