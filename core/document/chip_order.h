#pragma once

// The order of a values filter's texts on its chip: pure functions of the
// texts, the column's type and the collation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/column_type.h"

namespace tsr {

class TextCollation;

// A value of a values filter with its order key; no key (a NaN counts as
// none) sorts after every key.
struct KeyedValue {
  std::string text;
  std::optional<double> key;
};

// The key of a text in a column of the type: a number's value, a date's
// key (a day/month date that fits both readings under `order`), 1 or 0
// for a yes or no word; none for text and empty columns.
std::optional<double> filterKey(std::string_view text, ColumnType type, DateOrder order);

// Keyed values first by key, then the rest; ties and the rest in the
// collation's case-insensitive order; a stable sort.
std::vector<std::string> chipOrder(std::vector<KeyedValue> values, const TextCollation& collation);

}  // namespace tsr
