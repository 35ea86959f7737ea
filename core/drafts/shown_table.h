#pragma once

#include <cstdint>
#include <string>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"

namespace tsr {

// A table as the user sees it under its overlay of edits, read-only: the
// shown rows and columns, their cell texts and names, and which row and
// column of the file each shown position comes from. The one way the writer
// and the background readers walk a table under edits.
//
// A value: the table and overlay are held as their own cheap copies, so a
// shown table can be handed to background work while the model edits on.
class ShownTable {
 public:
  ShownTable(CSVTable table, Overlay overlay) : table_(std::move(table)), overlay_(std::move(overlay)) {}

  const CSVTable& table() const { return table_; }
  const Overlay& overlay() const { return overlay_; }

  int64_t rowCount() const { return overlay_.rowCount(table_); }
  int64_t columnCount() const { return overlay_.columnLimit(table_); }

  std::string cell(int64_t row, int64_t column) const { return table_.cell(row, column, overlay_); }
  std::string columnName(int64_t column) const { return overlay_.columnName(column, table_); }
  std::string headerName(int64_t column) const { return overlay_.headerName(column, table_); }

  // The table's data row shown at a shown row, or -1 for an inserted row
  // and for one outside the shown rows.
  int64_t sourceRow(int64_t row) const { return source(overlay_.rowAxis(), row, rowCount()); }
  // The table's column shown at a shown column, or -1 likewise.
  int64_t sourceColumn(int64_t column) const { return source(overlay_.columnAxis(), column, columnCount()); }
  // The edited texts of a shown row by shown column, or null when none.
  const CellRow* editedCells(int64_t row) const { return overlay_.rows().find(row); }

 private:
  static int64_t source(const std::optional<Axis>& axis, int64_t position, int64_t count) {
    if (axis) return axis->source(position);
    return position >= 0 && position < count ? position : -1;
  }

  CSVTable table_;
  Overlay overlay_;
};

}  // namespace tsr
