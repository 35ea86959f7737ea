#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/drafts/axis.h"
#include "core/drafts/edit.h"
#include "core/drafts/row_store.h"
#include "core/foundation/copy_on_write.h"

namespace tsr {

class CSVTable;
class ShownCells;

// The layer of unsaved edits over an indexed table. The table is never
// changed: the overlay records only what differs from it, keyed by shown
// positions, and every read takes the table as an argument.
//
// Edits are checked in full before anything changes, then applied in place:
// a refused edit throws AppError outOfRange and leaves the overlay exactly as
// it was, so callers need no copy per edit.
//
// A value: copies share the edited rows (block by block), the axes, the
// renamed names and the title edits, so a snapshot costs a few counters
// whatever the number of edits, and an edit after it copies only what it
// changes. A snapshot may be read on another thread while the original is
// edited.
class Overlay {
 public:
  // Edits arrive from the journal too; an insert beyond this many rows or
  // columns at once is refused.
  static constexpr int64_t kMaxInsertCount = 10'000'000;

  struct ColumnLookup {
    std::map<int64_t, std::string> cells;  // edited texts by shown row
    std::optional<int64_t> baseColumn;     // absent for an inserted column
    // The row axis: shown row r reads base row rowSources->source(r).
    std::optional<Axis> rowSources;
  };

  Overlay() = default;

  bool isEmpty() const;
  std::set<int64_t> editedRows() const;
  std::optional<std::string> value(int64_t row, int64_t column) const;
  std::string baseValue(int64_t row, int64_t column, const CSVTable& table) const;
  // The table's data row and column behind a shown cell; either negative
  // where nothing stands behind it (an inserted row or column).
  std::pair<int64_t, int64_t> baseCell(int64_t row, int64_t column) const {
    return {rowAxis_ ? rowAxis_->source(row) : row, columnAxis_ ? columnAxis_->source(column) : column};
  }
  int64_t rowCount(const CSVTable& table) const;
  // The column axis's length when present, else the table's column count.
  int64_t columnLimit(const CSVTable& table) const;
  std::string columnName(int64_t column, const CSVTable& table) const;
  std::string headerName(int64_t column, const CSVTable& table) const;
  ColumnLookup columnLookup(int64_t column) const;
  bool rowsInPlace(int64_t through) const;
  std::vector<std::pair<int64_t, CellRow>> sortedRows() const { return rows_.sorted(); }
  std::vector<std::pair<int64_t, CellRow>> sortedTitles() const;
  std::vector<std::pair<int64_t, std::string>> sortedNames() const;

  // Grows the present axes to a table that has grown since they were made.
  void extendAxes(const CSVTable& table);
  // Applies one edit and returns its inverse; throws AppError outOfRange,
  // changing nothing, when the edit does not fit.
  Edit apply(const Edit& edit, const CSVTable& base);
  Operation apply(const Operation& operation, const CSVTable& base);
  // The overlay for the same file under another header layout; absent when
  // the edits cannot be carried over. This overlay stays as it is.
  std::optional<Overlay> adapted(const CSVTable& from, const CSVTable& to) const;

  const RowStore& rows() const { return rows_; }
  const std::optional<Axis>& rowAxis() const { return rowAxis_; }
  const std::optional<Axis>& columnAxis() const { return columnAxis_; }
  const std::map<int64_t, std::string>& names() const { return *names_; }
  const std::map<int64_t, CellRow>& titles() const { return *titles_; }
  int64_t revision() const { return revision_; }

  // Equal edits; the revision plays no part.
  bool operator==(const Overlay& other) const {
    return rows_ == other.rows_ && rowAxis_ == other.rowAxis_ && columnAxis_ == other.columnAxis_ &&
           *names_ == *other.names_ && *titles_ == *other.titles_;
  }

 private:
  // Throws outOfRange unless every line of values fits from (row, column).
  void checkRectangle(int64_t row, int64_t column, const CellLines& values, const CSVTable& base) const;
  // Sets a checked rectangle, reading the base texts through `cells` (a
  // reader of this overlay over base); returns the old texts in its shape.
  CellLines setRectangle(int64_t row, int64_t column, const CellLines& values, ShownCells& cells);
  // Stores text at a checked cell whose base text is baseText and returns
  // the text shown there before.
  std::string setChecked(int64_t row, int64_t column, std::string text, const std::string& baseText);
  Edit rename(const Edit::RenameColumn& edit, const CSVTable& base);

  // The structural edits, on the row axis (Rows) or the column axis.
  template <bool Rows>
  Edit insert(const Edit::Insert<Rows>& edit, const CSVTable& base);
  template <bool Rows>
  Edit remove(const Edit::Delete<Rows>& edit, const CSVTable& base);
  template <bool Rows>
  Edit restore(const Edit::Restore<Rows>& edit, const CSVTable& base);
  template <bool Rows>
  Edit move(const Edit::Move<Rows>& edit, const CSVTable& base);

  template <bool Rows>
  Axis workingAxis(const CSVTable& base) const;
  template <bool Rows>
  void store(Axis axis);
  // Re-keys the column keys of every edited row and of names along a map,
  // dropping keys outside 0 ..< length or mapped away.
  template <class Map>
  void rekeyColumns(int64_t length, Map map);

  RowStore rows_;
  std::optional<Axis> rowAxis_;
  std::optional<Axis> columnAxis_;
  CopyOnWrite<std::map<int64_t, std::string>> names_;
  CopyOnWrite<std::map<int64_t, CellRow>> titles_;
  int64_t revision_ = 0;
};

}  // namespace tsr
