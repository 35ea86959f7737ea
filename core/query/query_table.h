#pragma once

// What the query engine reads and returns: a frozen snapshot of a
// document's data with a choice of its rows and columns and the facts a
// query needs of each column. All four are plain values whose copies share
// the file, the overlay's storage, the column data, the sort orders and the
// names, so a table taken on the main thread goes to background work
// without copying text or keys, and nothing done to the document
// afterwards reaches it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "core/csv/column_type.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/copy_on_write.h"
#include "core/view/column_data.h"
#include "core/view/column_settings.h"
#include "core/view/view_state.h"

namespace tsr {

class DocumentModel;

// Columns are positions among the document's current columns (after column
// edits, hidden ones counted); rows are row numbers among its current rows.
struct QuerySnapshot {
  // Row lists hold 32-bit row numbers: a snapshot of more rows is beyond
  // what a query can read (from kRowLimit rows on), and the engine refuses it
  // before it lists rows.
  static constexpr int64_t kRowLimit = int64_t{1} << 32;

  CSVTable table;
  Overlay overlay;
  // Rows with the edits applied.
  int64_t rowCount = 0;
  // Only these two change after the snapshot is made, in the engine's own
  // copy, by adding entries.
  ColumnDataMap data;
  SortedColumnMap sorted;
  std::map<int64_t, DateOrder> overrides;
  // Types fixed by a setting or kept by a result tab.
  std::map<int64_t, ColumnType> chosen;
  DateOrder localeOrder = DateOrder::dayMonth;
  icu::Locale locale;

  // 0 ..< rowCount, for a table whose rows are absent where a real list is
  // needed. Throws AppError outOfRange from kRowLimit rows on.
  std::vector<uint32_t> allRows() const;
};

struct QueryTable {
  QuerySnapshot snapshot;
  // Snapshot rows in the table's order; null: every row of the snapshot in
  // order.
  RowList rows;
  // Snapshot columns in the table's order; one may appear more than once.
  std::vector<int64_t> columns;
  // Indexes into columns: what a query without select, or select *, gives.
  std::vector<int64_t> shown;
  // As messages show it: the file name; empty for a query result.
  std::string name;
  // One entry per entry of columns, each.
  CopyOnWrite<std::vector<std::string>> columnNames;
  std::vector<ColumnType> columnTypes;
  std::vector<ColumnTypeSetting> typeSettings;
  std::vector<ColumnAlignSetting> alignSettings;
  // Absent for columns that are not dates.
  std::vector<std::optional<DateOrder>> dateOrders;

  int64_t rowCount() const;
  int64_t columnCount() const { return static_cast<int64_t>(columns.size()); }
  // The shown text of a cell, its edit when there is one; the empty text
  // for a row or column outside the table.
  std::string cell(int64_t row, int64_t column) const;
  // cell(row, c) of every column c in order, reading the row's record once:
  // a row of n cells costs O(n). Empty for a row outside the table.
  std::vector<std::string> rowCells(int64_t row) const;
};

// The document's table at this moment, main thread only: every row with its
// edits (rows null, whatever the view filters or sorts), every column in
// order, shown as the view shows them (hidden columns can still be named),
// named after the file or the untitled sheet. Fills the view's cache when
// empty and changes nothing else.
QueryTable queryTable(DocumentModel& document);

// The name a document goes by in queries and in the tab strip: its untitled
// name when it is untitled, else its file's last path component.
std::string displayName(const DocumentModel& document);

// An open result tab as the engine sees it.
struct QueryTab {
  int64_t number = 0;  // 1 and up, tab-N in queries and messages
  std::optional<std::string> name;
  QueryTable table;
};

struct QueryResult {
  QueryTable table;
  // One compact JSON text per applied step.
  std::vector<std::string> operations;
};

}  // namespace tsr
