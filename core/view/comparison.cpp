/*
 * Names each comparison twice: once as the text people see and once as an event name. Only the
 * first can be turned back into a comparison, so the two tables can change apart from each other.
 */
#include "core/view/comparison.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<Comparison, 12> kRawValues{{
    {Comparison::equal, "="},
    {Comparison::notEqual, "!="},
    {Comparison::less, "<"},
    {Comparison::lessOrEqual, "<="},
    {Comparison::greater, ">"},
    {Comparison::greaterOrEqual, ">="},
    {Comparison::contains, "contains"},
    {Comparison::startsWith, "starts with"},
    {Comparison::endsWith, "ends with"},
    {Comparison::isEmpty, "is empty"},
    {Comparison::isNotEmpty, "is not empty"},
    {Comparison::between, "between"},
}};
// Fails the build if a comparison is in only one of this table and kAllComparisons.
static_assert(casesOf(kRawValues) == kAllComparisons);

// Words in place of symbols and underscores in place of spaces; "contains" and "between" are the
// same in both tables.
constexpr RawValueTable<Comparison, 12> kEventNames{{
    {Comparison::equal, "eq"},
    {Comparison::notEqual, "ne"},
    {Comparison::less, "lt"},
    {Comparison::lessOrEqual, "le"},
    {Comparison::greater, "gt"},
    {Comparison::greaterOrEqual, "ge"},
    {Comparison::contains, "contains"},
    {Comparison::startsWith, "starts_with"},
    {Comparison::endsWith, "ends_with"},
    {Comparison::isEmpty, "is_empty"},
    {Comparison::isNotEmpty, "is_not_empty"},
    {Comparison::between, "between"},
}};

}  // namespace

std::string_view rawValue(Comparison comparison) { return rawValueIn(kRawValues, comparison); }
// Searches the shown texts alone: "starts with" is among them, "starts_with" is not.
std::optional<Comparison> comparisonFromRawValue(std::string_view raw) { return valueIn(kRawValues, raw); }
std::string_view eventName(Comparison comparison) { return rawValueIn(kEventNames, comparison); }

}  // namespace tsr
