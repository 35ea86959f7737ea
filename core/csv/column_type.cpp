#include "core/csv/column_type.h"

#include "core/foundation/raw_value.h"

namespace tsr {
namespace {

constexpr RawValueTable<ColumnType, 5> kTypeNames({{
    {ColumnType::text, "text"},
    {ColumnType::number, "number"},
    {ColumnType::date, "date"},
    {ColumnType::boolean, "boolean"},
    {ColumnType::empty, "empty"},
}});

constexpr RawValueTable<DateOrder, 2> kOrderNames({{
    {DateOrder::dayMonth, "day_month"},
    {DateOrder::monthDay, "month_day"},
}});

}  // namespace

std::string_view rawValue(ColumnType type) { return kTypeNames.rawValue(type); }
std::optional<ColumnType> columnTypeFromRawValue(std::string_view raw) {
  return kTypeNames.fromRawValue(raw);
}
std::string_view rawValue(DateOrder order) { return kOrderNames.rawValue(order); }
std::optional<DateOrder> dateOrderFromRawValue(std::string_view raw) {
  return kOrderNames.fromRawValue(raw);
}

}  // namespace tsr
