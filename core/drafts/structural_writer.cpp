// The planner for overlays that change the table's shape: rows or columns
// inserted, deleted or moved, or columns renamed. It walks the shown rows in
// order, copies every record that needs no change as a range of the original
// with its own line ending, and trims the blank padding of grown tables.

#include <algorithm>

#include "core/drafts/csv_writer_plan.h"
#include "core/drafts/shown_table.h"

namespace tsr::CSVWriter::plan {

namespace {

// How many shown rows and columns reach the output once blank padding at the end is cut off.
struct WrittenExtent {
  int64_t rows = 0;
  int64_t columns = 0;
};

// 1 + the last shown row below `count` that shows a data record; 0 when none.
int64_t lastDataRow(const std::optional<Axis>& axis, int64_t count, int64_t dataRecords) {
  // Without an axis the shown rows are the data rows in order, so the smaller count is the answer.
  if (!axis) return std::min(count, dataRecords);
  int64_t last = 0;
  int64_t position = 0;
  for (const Axis::Segment& segment : axis->segments()) {
    if (position >= count) break;
    if (segment.source >= 0 && segment.source < dataRecords) {
      // A segment may run on from data records into padding, and only its data part counts. With
      // 10 data records, a segment of length 5 from source 8 at position 3 shows 2 records, so
      // last becomes 5.
      const int64_t shown = std::min(segment.length, dataRecords - segment.source);
      last = std::max(last, std::min(position + shown, count));
    }
    position += segment.length;
  }
  return last;
}

WrittenExtent writtenExtent(const ShownTable& shown) {
  const CSVTable& table = shown.table();
  const Overlay& overlay = shown.overlay();
  const int64_t dataRecords = std::max<int64_t>(table.dataRecordCount(), 0);
  WrittenExtent extent{shown.rowCount(), shown.columnCount()};
  // Rows are trimmed only when the table was grown past its records; otherwise every shown row is
  // written, blank inserted ones included.
  if (table.minimumRows() > dataRecords) {
    int64_t rows = lastDataRow(overlay.rowAxis(), extent.rows, dataRecords);
    overlay.rows().forEach([&](int64_t row, const CellRow& cells) {
      if (row >= extent.rows) return;
      for (const auto& [column, value] : cells) {
        // An edit to empty text does not keep a padding row, but a row with text keeps all the
        // rows above it.
        if (!value.empty()) rows = std::max(rows, row + 1);
      }
    });
    extent.rows = rows;
  }
  if (table.recordColumns() < table.columnCount()) {
    int64_t columns = 0;
    // Walks from the right and stops at the first column that comes from the records. A hit sets
    // columns to at least 1, so 0 means none found yet.
    for (int64_t j = extent.columns - 1; j >= 0 && columns == 0; --j) {
      const int64_t source = shown.sourceColumn(j);
      if (source >= 0 && source < table.recordColumns()) columns = j + 1;
    }
    for (const auto& [column, name] : overlay.names()) {
      if (!name.empty() && column < extent.columns) columns = std::max(columns, column + 1);
    }
    overlay.rows().forEach([&](int64_t, const CellRow& cells) {
      for (const auto& [column, value] : cells) {
        if (!value.empty()) columns = std::max(columns, column + 1);
      }
    });
    extent.columns = columns;
  }
  return extent;
}

// The edits of one row that fall inside the written columns, or null.
const CellRow* writtenEdits(const CellRow* edits, int64_t columns, CellRow& trimmed) {
  if (!edits || edits->empty()) return nullptr;
  // The map is ordered by column, so its last key tells whether anything must be cut; usually the
  // edits are returned without a copy.
  if (edits->rbegin()->first < columns) return edits;
  trimmed.clear();
  for (const auto& [column, value] : *edits) {
    if (column < columns) trimmed.emplace(column, value);
  }
  // The result may point into the caller's scratch map, so it holds only until the next call with
  // the same map. Null tells the planner that the record has no edits to apply.
  return trimmed.empty() ? nullptr : &trimmed;
}

}  // namespace

// Plans the title lines first, then the header and data rows in one loop. There j below h is the
// header, and the other values stand for shown row j - h. With a header and 3 rows, last is 3 and
// j = 1 is shown row 0. Each record is either copied as a byte range or rebuilt, and then gets its
// line ending.
Pieces structural(const WriteSettings& s, const Overlay& given, bool delimiterChanges) {
  const ShownTable shown(*s.table, given);
  const CSVTable& table = shown.table();
  const Overlay& overlay = shown.overlay();
  const auto& starts = *table.starts();
  const int64_t n = table.recordCount();
  const int64_t t = table.titleLineCount();
  const int64_t f = table.firstDataRecord();
  const int64_t dataRecords = table.dataRecordCount();
  const WrittenExtent extent = writtenExtent(shown);
  const bool columnAxis = overlay.columnAxis().has_value();

  // The table column behind each written column, or -1 for one without a source, worked out once
  // instead of for every record.
  std::vector<int64_t> sources(static_cast<size_t>(extent.columns));
  for (int64_t j = 0; j < extent.columns; ++j) sources[static_cast<size_t>(j)] = shown.sourceColumn(j);
  // Nonzero only when the output is wider than the file's records; zero is one of the conditions
  // for copying a record unchanged.
  const int64_t m = table.recordColumns() < extent.columns ? extent.columns : 0;
  const std::vector<uint8_t> lineEndingD = lineEnding(table.dialect());
  std::vector<uint8_t> finalEnding;
  if (n == 0) {
    finalEnding = lineEndingD;
  } else if (table.lastTerminated()) {
    // The output ends as the file did: with the last record's own terminator, or with none when
    // that record had none. This reads starts at n, one past the last record's start.
    s.appendText(table.recordRange(n - 1).second, starts[static_cast<size_t>(n)], finalEnding);
  }

  Pieces pieces;
  for (int64_t i = 0; i < t; ++i) appendTitleLine(s, overlay, i, delimiterChanges, true, pieces);

  const int64_t h = t < n && table.layout().hasHeader ? 1 : 0;
  CellRow renames;
  // Renamed columns are treated as edits of the header record, keyed by shown column like the
  // cells of any other row.
  if (h == 1) renames = CellRow(overlay.names().begin(), overlay.names().end());
  const int64_t last = extent.rows + h - 1;
  CellRow trimmed;
  for (int64_t j = 0; j <= last; ++j) {
    int64_t record = -1;
    const CellRow* edits = nullptr;
    if (j < h) {
      record = t;
      edits = writtenEdits(&renames, extent.columns, trimmed);
    } else {
      const int64_t r = j - h;
      const int64_t source = shown.sourceRow(r);
      // The record stays -1 for inserted rows and for padding past the data, and those are written
      // as new records.
      if (source >= 0 && source < dataRecords) record = f + source;
      edits = writtenEdits(shown.editedCells(r), extent.columns, trimmed);
    }
    const std::vector<uint8_t>& ending = j == last ? finalEnding : lineEndingD;
    if (record < 0) {
      pieces.emplace_back(newRecord(s, edits, extent.columns));
      if (!ending.empty()) pieces.emplace_back(ending);
      continue;
    }
    const auto [from, to] = table.recordRange(record);
    const int64_t next = starts[static_cast<size_t>(record) + 1];
    // A record is copied as it stands only when its columns, delimiter, texts and width all stay
    // the same.
    if (!columnAxis && !delimiterChanges && !edits && m == 0) {
      appendJoined(pieces, from, to);
    } else if (columnAxis) {
      // Tested before the delimiter because this call takes both the column sources and the
      // delimiter change.
      pieces.emplace_back(mapped(s, record, edits, sources, delimiterChanges));
    } else if (delimiterChanges) {
      pieces.emplace_back(reencoded(s, record, edits, m, false));
    } else {
      pieces.emplace_back(inPlace(s, record, edits, m, false));
    }
    // A record keeps its own line ending unless it is written last. The file's unterminated last
    // record has to == next, so when it moves up it gets the dialect's ending and does not run
    // into the following record.
    if (j != last && to < next) {
      appendJoined(pieces, to, next);
    } else if (!ending.empty()) {
      pieces.emplace_back(ending);
    }
  }
  return pieces;
}

}  // namespace tsr::CSVWriter::plan
