// The order of a values filter's texts on its chip, and the cells of the
// view by view position.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/cell_class.h"
#include "core/document/document_model.h"
#include "core/view/text_collation.h"

namespace tsr {

std::optional<double> DocumentModel::filterKey(std::string_view text, ColumnType type,
                                               DateOrder order) {
  const CellClass cell(text);
  double key = CellClass::kNaN;
  switch (type) {
    case ColumnType::number:
      if (cell.number) key = cell.key;
      break;
    case ColumnType::date:
      if (cell.date) {
        key = cell.dateKey;
      } else if (cell.dayMonthForm) {
        // A day/month date that fits one reading only has that reading's key.
        if (cell.dayMonthFits && cell.monthDayFits) {
          key = order == DateOrder::dayMonth ? cell.dayMonthKey : cell.monthDayKey;
        } else {
          key = cell.dayMonthFits ? cell.dayMonthKey : cell.monthDayKey;
        }
      }
      break;
    case ColumnType::boolean:
      if (cell.boolean) key = *cell.boolean ? 1.0 : 0.0;
      break;
    case ColumnType::text:
    case ColumnType::empty:
      break;
  }
  if (std::isnan(key)) return std::nullopt;
  return key;
}

std::vector<std::string> DocumentModel::chipOrder(std::vector<KeyedValue> values,
                                                  const TextCollation& collation) {
  // A NaN key would make the order no strict weak order (NaN is neither
  // below nor above a key), which std::stable_sort may not be given.
  for (KeyedValue& value : values) {
    if (value.key && std::isnan(*value.key)) value.key.reset();
  }
  std::stable_sort(values.begin(), values.end(), [&](const KeyedValue& a, const KeyedValue& b) {
    if (a.key.has_value() != b.key.has_value()) return a.key.has_value();
    if (a.key && *a.key != *b.key) return *a.key < *b.key;
    return collation.compare(a.text, b.text) < 0;
  });
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (KeyedValue& value : values) texts.push_back(std::move(value.text));
  return texts;
}

std::vector<std::string> DocumentModel::orderedFilterValues(const std::vector<std::string>& values,
                                                            int64_t column) const {
  assertOnMain();
  if (values.empty()) return {};
  const ColumnType type = columnType(column);
  const DateOrder order = dateOrder(column).value_or(localeOrder_);
  std::vector<KeyedValue> keyed;
  keyed.reserve(values.size());
  for (const std::string& value : values) keyed.push_back({value, filterKey(value, type, order)});
  return chipOrder(std::move(keyed), TextCollation(locale_));
}

const ViewState& DocumentModel::currentView() {
  assertOnMain();
  if (!book_.cache) book_.cache = makeViewState();
  return *book_.cache;
}

std::optional<std::pair<int64_t, int64_t>> DocumentModel::viewCellPosition(int64_t row,
                                                                          int64_t column) {
  const ViewState& v = currentView();
  if (row < 0 || row >= v.rowCount || column < 0 || column >= v.columnCount) return std::nullopt;
  return std::pair{v.fileRow(row), v.fileColumn(column)};
}

std::string DocumentModel::viewCell(int64_t row, int64_t column) {
  const auto at = viewCellPosition(row, column);
  if (!at) return {};
  return table_.cell(at->first, at->second, overlay_);
}

bool DocumentModel::viewCellEdited(int64_t row, int64_t column) {
  const auto at = viewCellPosition(row, column);
  return at && overlay_.value(at->first, at->second).has_value();
}

}  // namespace tsr
