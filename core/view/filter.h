#pragma once

// One filter step: a file column and what the filter keeps of it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "core/view/comparison.h"

namespace tsr {

struct Filter {
  // Keep the rows whose cell text is one of the set (the set has no order).
  struct Values {
    std::set<std::string> texts;
    bool operator==(const Values&) const = default;
  };
  // Keep the rows whose cell passes the comparison; `second` is the upper
  // operand of between and absent otherwise.
  struct Condition {
    Comparison comparison = Comparison::equal;
    std::string value;
    std::optional<std::string> second;
    bool operator==(const Condition&) const = default;
  };
  using Mode = std::variant<Values, Condition>;

  int64_t column = 0;
  Mode mode;

  Filter() = default;
  Filter(int64_t column, Mode mode) : column(column), mode(std::move(mode)) {}

  // The condition filter; an empty operand (length 0, blanks are not empty)
  // turns equal into isEmpty and notEqual into isNotEmpty, with no operands.
  static Filter condition(int64_t column, Comparison comparison, std::string value,
                          std::optional<std::string> second = std::nullopt);
  static Filter values(int64_t column, std::set<std::string> texts);

  // "in" for a values filter, else the comparison's event name.
  std::string_view eventName() const;

  bool operator==(const Filter&) const = default;
};

}  // namespace tsr
