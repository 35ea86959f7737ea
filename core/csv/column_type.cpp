#include "core/csv/column_type.h"

#include <array>
#include <utility>

namespace tsr {
namespace {

constexpr std::array<std::pair<ColumnType, std::string_view>, 5> kTypeNames{{
    {ColumnType::text, "text"},
    {ColumnType::number, "number"},
    {ColumnType::date, "date"},
    {ColumnType::boolean, "boolean"},
    {ColumnType::empty, "empty"},
}};

constexpr std::array<std::pair<DateOrder, std::string_view>, 2> kOrderNames{{
    {DateOrder::dayMonth, "day_month"},
    {DateOrder::monthDay, "month_day"},
}};

template <typename Enum, size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [v, name] : names)
    if (v == value) return name;
  return {};
}

template <typename Enum, size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& names,
                            std::string_view raw) {
  for (const auto& [v, name] : names)
    if (name == raw) return v;
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(ColumnType type) { return nameOf(kTypeNames, type); }
std::optional<ColumnType> columnTypeFromRawValue(std::string_view raw) { return valueOf(kTypeNames, raw); }
std::string_view rawValue(DateOrder order) { return nameOf(kOrderNames, order); }
std::optional<DateOrder> dateOrderFromRawValue(std::string_view raw) { return valueOf(kOrderNames, raw); }

}  // namespace tsr
