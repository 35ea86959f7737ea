#pragma once

// How a document first lays out its columns: a width in points from the
// longest text of each column, and whether its values read as numbers and
// so sit at the trailing edge. Pure functions and plain values, usable from
// any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/csv_table.h"

namespace tsr {

// The measures of the host's grid font, in points.
struct GridMetrics {
  double characterWidth = 0;
  double padding = 0;  // added to a cell's text width

  bool operator==(const GridMetrics&) const = default;
};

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

// One width and one alignment per column name of a table, in column order.
struct ColumnLayout {
  std::vector<double> widths;
  std::vector<ColumnAlignment> alignments;

  bool operator==(const ColumnLayout&) const = default;
};

// The narrowest and widest column, in points.
inline constexpr double kMinimumColumnWidth = 60;
inline constexpr double kMaximumColumnWidth = 320;

// characters × characterWidth + padding, rounded up to a whole point and
// clamped to 60...320.
double columnWidth(int64_t characters, const GridMetrics& metrics);
// The width of a column from its title alone (a column that appears later).
double titleWidth(std::string_view title, const GridMetrics& metrics);

// Over the column names and every data row of the table (a new sheet's empty
// rows included): each width from the most characters (grapheme clusters)
// of the name and of the column's fields, each alignment guessed from the
// column's fields. Fields past the last name are ignored.
ColumnLayout initialColumnLayout(const CSVTable& table, const GridMetrics& metrics);

}  // namespace tsr

template <>
struct std::hash<tsr::ColumnAlignment> {
  size_t operator()(tsr::ColumnAlignment a) const noexcept {
    return std::hash<int>()(static_cast<int>(static_cast<tsr::ColumnAlignment::Value>(a)));
  }
};
