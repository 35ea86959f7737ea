#pragma once

// How a number column is shown: money, price, count, scientific or as
// written. The cell itself never changes, only its displayed text.

#include <array>
#include <optional>
#include <string_view>

namespace tsr {

enum class NumberKind { money, price, count, scientific, asWritten };

inline constexpr std::array<NumberKind, 5> kAllNumberKinds = {
    NumberKind::money, NumberKind::price, NumberKind::count, NumberKind::scientific,
    NumberKind::asWritten};

// "money", "price", "count", "scientific", "as_written"; exact match only.
std::string_view rawValue(NumberKind kind);
std::optional<NumberKind> numberKindFromRawValue(std::string_view raw);

}  // namespace tsr
