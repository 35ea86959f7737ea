#pragma once

// Enumerations with stable text raw values keep one table of (case, raw
// value) in declaration order; both directions read it. Decoding is an exact,
// case-sensitive match, and unknown text gives no value.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace tsr {

template <class Enum, size_t N>
using RawValueTable = std::array<std::pair<Enum, std::string_view>, N>;

template <class Enum, size_t N>
constexpr std::string_view rawValueIn(const RawValueTable<Enum, N>& table, Enum value) {
  for (const auto& [v, raw] : table)
    if (v == value) return raw;
  return {};
}

// The same, with `fallback` for a value the table does not hold.
template <class Enum, size_t N>
constexpr std::string_view rawValueIn(const RawValueTable<Enum, N>& table, Enum value,
                                      std::string_view fallback) {
  std::string_view raw = rawValueIn(table, value);
  return raw.empty() ? fallback : raw;
}

template <class Enum, size_t N>
constexpr std::optional<Enum> valueIn(const RawValueTable<Enum, N>& table, std::string_view raw) {
  for (const auto& [v, name] : table)
    if (name == raw) return v;
  return std::nullopt;
}

// The cases in table order.
template <class Enum, size_t N>
constexpr std::array<Enum, N> casesOf(const RawValueTable<Enum, N>& table) {
  std::array<Enum, N> cases{};
  for (size_t i = 0; i < N; ++i) cases[i] = table[i].first;
  return cases;
}

}  // namespace tsr
