// The order of a values filter's texts on its chip, and the cells of the
// view by view position.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/cell_class.h"
#include "core/document/chip_order.h"
#include "core/document/document_model.h"
#include "core/view/text_collation.h"

namespace tsr {

// The column's type and date order decide the key each text is paired with. A column without a
// date order of its own takes the book's locale order. The keyed texts then go to chipOrder with
// the locale's collation.
std::vector<std::string> DocumentModel::orderedFilterValues(const std::vector<std::string>& values,
                                                            int64_t column) const {
  assertOnMain();
  if (values.empty()) return {};
  const ColumnType type = columnType(column);
  const DateOrder order = dateOrder(column).value_or(book_.localeOrder());
  std::vector<KeyedValue> keyed;
  keyed.reserve(values.size());
  for (const std::string& value : values) keyed.push_back({value, filterKey(value, type, order)});
  return chipOrder(std::move(keyed), TextCollation(services_.locale));
}

// Built on the first call after the cache is forgotten, then reused. The reference points at what
// the cache holds, so use it before anything forgets the cache.
const ViewState& DocumentModel::currentView() {
  assertOnMain();
  if (!book_.cache()) book_.keepCache(makeViewState());
  return *book_.cache();
}

// Both bounds are half open: with a rowCount of 3, row 2 maps to a file row and row 3 gives
// nullopt.
std::optional<std::pair<int64_t, int64_t>> DocumentModel::viewCellPosition(int64_t row,
                                                                          int64_t column) {
  const ViewState& v = currentView();
  if (row < 0 || row >= v.rowCount || column < 0 || column >= v.columnCount) return std::nullopt;
  return std::pair{v.fileRow(row), v.fileColumn(column)};
}

// A position outside the view reads as an empty text; viewCellPosition tells that apart from an
// empty cell.
std::string DocumentModel::viewCell(int64_t row, int64_t column) {
  const auto at = viewCellPosition(row, column);
  if (!at) return {};
  return table_.cell(at->first, at->second, overlay_);
}

// The overlay is asked by file position, so the mark follows a cell when sorting moves it.
bool DocumentModel::viewCellEdited(int64_t row, int64_t column) {
  const auto at = viewCellPosition(row, column);
  return at && overlay_.value(at->first, at->second).has_value();
}

}  // namespace tsr
