#pragma once

// The widths and alignments the grid draws a document's columns with, one
// of each per column (the alignments never outnumber the widths once laid
// out). What a column's alignment or a new column's width is, the document
// decides and hands in. Main actor only.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/document/column_layout_values.h"
#include "core/view/column_alignment.h"

namespace tsr {

class GridColumnLayout {
 public:
  using Alignment = std::function<ColumnAlignment(int64_t column)>;
  using Width = std::function<double(int64_t column)>;

  const std::vector<double>& widths() const { return widths_; }
  const std::vector<ColumnAlignment>& alignments() const { return alignments_; }

  void replace(std::vector<double> widths, std::vector<ColumnAlignment> alignments);
  void replaceWidths(std::vector<double> widths) { widths_ = std::move(widths); }
  // The user's width for one column; false outside the columns.
  bool resize(int64_t column, double width);
  // One column's alignment worked out again; nothing outside the columns.
  void realign(int64_t column, const Alignment& alignment);
  // Every alignment there is worked out again.
  void realignAll(const Alignment& alignment);
  // Exactly `count` alignments, each worked out again.
  void realignAll(int64_t count, const Alignment& alignment);
  // Drops widths past `count`.
  void truncate(int64_t count);
  // Widths for columns up to `count` and alignments up to the widths; the
  // lists only grow here.
  void extend(int64_t count, const Width& width, const Alignment& alignment);

 private:
  std::vector<double> widths_;
  std::vector<ColumnAlignment> alignments_;
};

}  // namespace tsr
