/*
 * Captures a document as a table for queries and reads its cells. queryTable copies the document's
 * state into a snapshot and sets up the columns; the readers then turn a table position into a
 * snapshot position through rows and columns before asking for the text. Row and column positions
 * are therefore table positions for callers, and are translated just once, at the point of
 * reading.
 */
#include "core/query/query_table.h"

#include <numeric>
#include <string>
#include <vector>

#include "core/document/document_model.h"
#include "core/drafts/shown_cells.h"
#include "core/foundation/app_error.h"

namespace tsr {

std::vector<uint32_t> QuerySnapshot::allRows() const {
  // Tested before the allocation, so that each number iota writes fits in 32 bits.
  if (rowCount >= kRowLimit) throw AppError::outOfRange();
  std::vector<uint32_t> rows(static_cast<size_t>(rowCount));
  std::iota(rows.begin(), rows.end(), uint32_t{0});
  return rows;
}

int64_t QueryTable::rowCount() const {
  // A null list and an empty one differ: null stands for the whole snapshot, while an empty list
  // is a table of no rows.
  return rows ? static_cast<int64_t>(rows->size()) : snapshot.rowCount;
}

std::string QueryTable::cell(int64_t row, int64_t column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
  // With rows {7, 2}, table row 1 is snapshot row 2. The bounds test above must come first, as
  // neither list is checked here.
  const int64_t snapshotRow = rows ? int64_t{(*rows)[static_cast<size_t>(row)]} : row;
  return snapshot.table.cell(snapshotRow, columns[static_cast<size_t>(column)], snapshot.overlay);
}

std::vector<std::string> QueryTable::rowCells(int64_t row) const {
  std::vector<std::string> cells;
  if (row < 0 || row >= rowCount()) return cells;
  const int64_t snapshotRow = rows ? int64_t{(*rows)[static_cast<size_t>(row)]} : row;
  // One reader serves the whole row, and it is given snapshot positions just as cell gives them,
  // so repeated or reordered columns come out in table order.
  ShownCells reader(snapshot.table, snapshot.overlay);
  cells.reserve(columns.size());
  for (const int64_t column : columns) cells.push_back(reader.cell(snapshotRow, column));
  return cells;
}

QueryTable queryTable(DocumentModel& document) {
  const int64_t count = document.columnCount();
  QueryTable table;
  QuerySnapshot& snapshot = table.snapshot;
  snapshot.table = document.table();
  snapshot.overlay = document.overlay();
  snapshot.rowCount = document.rowCount();
  const ViewBook& book = document.book();
  snapshot.data = book.data();
  snapshot.sorted = book.sorted();
  snapshot.overrides = book.overrides();
  snapshot.chosen = document.chosenColumnTypes();
  snapshot.localeOrder = document.localeOrder();
  snapshot.locale = document.locale();

  // Filled into the book's cache when empty: the one change reading the
  // table makes to the document.
  const ViewState view = document.view();
  table.columns.resize(static_cast<size_t>(count));
  std::iota(table.columns.begin(), table.columns.end(), int64_t{0});
  // A query reads every row with its edits, whatever the view's filters and
  // order; hidden columns leave select * but can still be named.
  table.shown = view.columns ? *view.columns : table.columns;
  table.name = displayName(document);
  table.columnNames = CopyOnWrite<std::vector<std::string>>(document.columnNames());
  table.columnTypes.reserve(static_cast<size_t>(count));
  table.typeSettings.reserve(static_cast<size_t>(count));
  table.alignSettings.reserve(static_cast<size_t>(count));
  table.dateOrders.reserve(static_cast<size_t>(count));
  // The four lists are read by column index, so each pass appends one entry to every one of them,
  // in column order.
  for (int64_t column = 0; column < count; ++column) {
    table.columnTypes.push_back(document.columnType(column));
    table.typeSettings.push_back(document.columnTypeSetting(column));
    table.alignSettings.push_back(document.columnAlignSetting(column));
    table.dateOrders.push_back(document.dateOrder(column));
  }
  return table;
}

std::string displayName(const DocumentModel& document) {
  return document.isUntitled() ? document.untitledName() : document.url().filename().string();
}

}  // namespace tsr
