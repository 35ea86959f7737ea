#pragma once

// How a document first lays out its columns: a width in points from the
// longest text of each column, and whether its values read as numbers and
// so sit at the trailing edge (ColumnAlignment, which the view room holds
// beside the type badges). Pure functions and plain values, usable from any
// thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/view/column_alignment.h"

namespace tsr {

// The measures of the host's grid font, in points.
struct GridMetrics {
  double characterWidth = 0;
  double padding = 0;  // added to a cell's text width

  bool operator==(const GridMetrics&) const = default;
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
