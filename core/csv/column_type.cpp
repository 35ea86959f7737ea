/*
 * Converts column types and date orders to their text names and back. One constant table per enum
 * serves both directions, so a name cannot differ between writing and reading.
 */
#include "core/csv/column_type.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<ColumnType, 5> kTypeNames{{
    {ColumnType::text, "text"},
    {ColumnType::number, "number"},
    {ColumnType::date, "date"},
    {ColumnType::boolean, "boolean"},
    {ColumnType::empty, "empty"},
}};
// Stops the build when the table's cases differ from kAllColumnTypes, for instance after a type is
// added without a name.
static_assert(casesOf(kTypeNames) == kAllColumnTypes);

constexpr RawValueTable<DateOrder, 2> kOrderNames{{
    {DateOrder::dayMonth, "day_month"},
    {DateOrder::monthDay, "month_day"},
}};

}  // namespace

std::string_view rawValue(ColumnType type) { return rawValueIn(kTypeNames, type); }
std::optional<ColumnType> columnTypeFromRawValue(std::string_view raw) { return valueIn(kTypeNames, raw); }
std::string_view rawValue(DateOrder order) { return rawValueIn(kOrderNames, order); }
std::optional<DateOrder> dateOrderFromRawValue(std::string_view raw) { return valueIn(kOrderNames, raw); }

}  // namespace tsr
