#include "core/document/chip_order.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/cell_class.h"
#include "core/view/text_collation.h"

namespace tsr {

std::optional<double> filterKey(std::string_view text, ColumnType type, DateOrder order) {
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

std::vector<std::string> chipOrder(std::vector<KeyedValue> values, const TextCollation& collation) {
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

}  // namespace tsr
