#pragma once

// The summary of the selected numbers, and one entry of the filter editor's
// list of distinct values.

#include <cstdint>
#include <optional>
#include <string>

#include <unicode/locid.h>

namespace tsr {

namespace ViewEngine {
struct Sum;
}

struct SelectionSummary {
  std::optional<double> sum;      // absent when no sum is shown
  std::optional<double> average;  // absent when no average is shown
  int64_t count = 0;              // the numbers summed
  std::string text;               // the status text

  // The summary of a sum in the locale; none below two numbers.
  static std::optional<SelectionSummary> of(const ViewEngine::Sum& sum, const icu::Locale& locale);
  // The value grouped, with least to most fraction digits, rounded half up.
  static std::string decimalText(double value, int least, int most, const icu::Locale& locale);
  // "Summing 123,456 cells…"
  static std::string summingText(int64_t cells, const icu::Locale& locale);

  bool operator==(const SelectionSummary&) const = default;
};

struct DistinctValue {
  std::string value;
  int64_t count = 0;  // rows that hold it

  bool operator==(const DistinctValue&) const = default;
};

}  // namespace tsr
