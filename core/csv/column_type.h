#pragma once

// A column's value type and the reading of day/month dates: produced by type
// inference, kept in column settings and saved views.

#include <array>
#include <optional>
#include <string_view>

namespace tsr {

enum class ColumnType { text, number, date, boolean, empty };

// Every case, in declaration order.
inline constexpr std::array<ColumnType, 5> kAllColumnTypes = {
    ColumnType::text, ColumnType::number, ColumnType::date, ColumnType::boolean, ColumnType::empty};

enum class DateOrder { dayMonth, monthDay };

// The raw values: "text", "number", "date", "boolean", "empty".
std::string_view rawValue(ColumnType type);
std::optional<ColumnType> columnTypeFromRawValue(std::string_view raw);

// The raw values: "day_month", "month_day".
std::string_view rawValue(DateOrder order);
std::optional<DateOrder> dateOrderFromRawValue(std::string_view raw);

// Number, date and boolean rows compare through their float keys; text and
// empty columns do not.
constexpr bool usesKeys(ColumnType type) {
  return type == ColumnType::number || type == ColumnType::date || type == ColumnType::boolean;
}

}  // namespace tsr
