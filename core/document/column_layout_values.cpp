/*
 * Turns text lengths into column widths and field values into alignments. The initial layout makes
 * one pass over the names and one over the rows, gathering the longest text and a tally per
 * column, then converts both at the end.
 */
#include "core/document/column_layout_values.h"

#include <algorithm>
#include <cmath>

#include "core/foundation/character_counter.h"

namespace tsr {

double columnWidth(int64_t characters, const GridMetrics& metrics) {
  // With characterWidth 7 and padding 12, 10 characters give 82 points; 3 characters give 33,
  // raised to 60; 50 give 362, cut to 320.
  const double width =
      std::ceil(static_cast<double>(characters) * metrics.characterWidth + metrics.padding);
  return std::clamp(width, kMinimumColumnWidth, kMaximumColumnWidth);
}

double titleWidth(std::string_view title, const GridMetrics& metrics) {
  CharacterCounter counter;
  return columnWidth(counter.count(title), metrics);
}

ColumnLayout initialColumnLayout(const CSVTable& table, const GridMetrics& metrics) {
  const std::vector<std::string>& names = table.columnNames();
  const size_t columns = names.size();
  CharacterCounter counter;
  std::vector<int64_t> longest(columns);
  for (size_t j = 0; j < columns; ++j) longest[j] = counter.count(names[j]);

  std::vector<AlignmentTally> tallies(columns);
  // rowCount() counts the data records, raised to a new sheet's minimum;
  // rows that are not records yet have no fields.
  const int64_t rows = table.rowCount();
  for (int64_t row = 0; row < rows; ++row) {
    const std::vector<std::string> fields = table.fields(row);
    // A record may have fewer or more fields than there are names: missing ones leave their
    // column's width and tally untouched.
    const size_t shared = std::min(fields.size(), columns);
    for (size_t j = 0; j < shared; ++j) {
      longest[j] = std::max(longest[j], counter.count(fields[j]));
      tallies[j].add(fields[j]);
    }
  }

  ColumnLayout layout;
  layout.widths.reserve(columns);
  layout.alignments.reserve(columns);
  for (size_t j = 0; j < columns; ++j) {
    layout.widths.push_back(columnWidth(longest[j], metrics));
    layout.alignments.push_back(tallies[j].alignment());
  }
  return layout;
}

}  // namespace tsr
