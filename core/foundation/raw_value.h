#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace tsr {

// The raw values of an enum, each case beside its text exactly once; both
// directions read the one table, so they cannot drift apart.
template <typename Enum, std::size_t N>
class RawValueTable {
 public:
  using Entry = std::pair<Enum, std::string_view>;

  constexpr explicit RawValueTable(std::array<Entry, N> entries) : entries_(entries) {}

  // The text of a case; `fallback` for a value the table does not hold.
  constexpr std::string_view rawValue(Enum value, std::string_view fallback = {}) const {
    for (const auto& [v, text] : entries_) {
      if (v == value) return text;
    }
    return fallback;
  }
  // Exact, case-sensitive match of the whole text; anything else gives nothing.
  constexpr std::optional<Enum> fromRawValue(std::string_view raw) const {
    for (const auto& [v, text] : entries_) {
      if (text == raw) return v;
    }
    return std::nullopt;
  }
  constexpr const std::array<Entry, N>& entries() const { return entries_; }

 private:
  std::array<Entry, N> entries_;
};

}  // namespace tsr
