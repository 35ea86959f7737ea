#pragma once

// The summary of the selected numbers, and one entry of the filter editor's
// list of distinct values.

#include <cstdint>
#include <optional>
#include <string>

namespace tsr {

struct SelectionSummary {
  std::optional<double> sum;      // absent when no sum is shown
  std::optional<double> average;  // absent when no average is shown
  int64_t count = 0;              // the numbers summed
  std::string text;               // the status text

  bool operator==(const SelectionSummary&) const = default;
};

struct DistinctValue {
  std::string value;
  int64_t count = 0;  // rows that hold it

  bool operator==(const DistinctValue&) const = default;
};

}  // namespace tsr
