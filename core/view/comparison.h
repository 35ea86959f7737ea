#pragma once

// The comparison of a condition filter and of a query condition. The raw
// value is the text chips and the query language show; eventName is what
// telemetry gets.

#include <array>
#include <optional>
#include <string_view>

namespace tsr {

enum class Comparison {
  equal,
  notEqual,
  less,
  lessOrEqual,
  greater,
  greaterOrEqual,
  contains,
  startsWith,
  endsWith,
  isEmpty,
  isNotEmpty,
  between,
};

inline constexpr std::array<Comparison, 12> kAllComparisons = {
    Comparison::equal,      Comparison::notEqual,   Comparison::less,
    Comparison::lessOrEqual, Comparison::greater,   Comparison::greaterOrEqual,
    Comparison::contains,   Comparison::startsWith, Comparison::endsWith,
    Comparison::isEmpty,    Comparison::isNotEmpty, Comparison::between,
};

// "=", "!=", "<", "<=", ">", ">=", "contains", "starts with", "ends with",
// "is empty", "is not empty", "between".
std::string_view rawValue(Comparison comparison);
std::optional<Comparison> comparisonFromRawValue(std::string_view raw);
// "eq", "ne", "lt", "le", "gt", "ge", "contains", "starts_with", "ends_with",
// "is_empty", "is_not_empty", "between".
std::string_view eventName(Comparison comparison);
// Whether the comparison needs an operand (between needs two).
constexpr bool takesValue(Comparison comparison) {
  return comparison != Comparison::isEmpty && comparison != Comparison::isNotEmpty;
}

}  // namespace tsr
