#pragma once

// Whether a column's values read as numbers and so sit at the trailing edge
// of the grid. Pure functions and plain values, usable from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

class ColumnAlignment {
 public:
  enum Value : uint8_t { leading, trailing };

  constexpr ColumnAlignment(Value value = leading) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The values of a column, trimmed of horizontal white space: leading
  // without a non-blank one, trailing when at least 90 % of the non-blank
  // ones look numeric.
  static ColumnAlignment guess(const std::vector<std::string>& values);
  // An optional sign, digits grouped by commas in threes or not at all, and
  // an optional fraction of at least one digit: 42, -7, +3.25, 1,234 and
  // 12,345,678.5 are numeric; .5, 5., 1,23, 1234,567, 1e5 and 12 345 are not.
  static bool looksNumeric(std::string_view text);

 private:
  Value value_;
};

// The running count behind ColumnAlignment::guess, for a caller that meets
// the values of a column one at a time.
class AlignmentTally {
 public:
  void add(std::string_view value);
  ColumnAlignment alignment() const;

 private:
  int64_t nonBlank_ = 0;
  int64_t numeric_ = 0;
};

}  // namespace tsr

template <>
struct std::hash<tsr::ColumnAlignment> {
  size_t operator()(tsr::ColumnAlignment a) const noexcept {
    return std::hash<int>()(static_cast<int>(static_cast<tsr::ColumnAlignment::Value>(a)));
  }
};
