/*
 * Splits the columns into runs in list order and the rows into runs in file order, then crosses
 * the two, so that each pair of runs becomes one block of values. Lists without gaps skip this and
 * keep the rectangle whole.
 */
#include "core/document/cells_edit.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/document/clipboard_text.h"

namespace tsr {

namespace {

bool consecutive(const std::vector<int64_t>& list) {
  for (size_t i = 1; i < list.size(); ++i) {
    if (list[i] != list[i - 1] + 1) return false;
  }
  return true;
}

}  // namespace

Edit cellsEdit(const std::vector<int64_t>& rows, const std::vector<int64_t>& columns,
               CellLines values, int64_t row, int64_t column) {
  if (rows.empty() || columns.empty()) return Edit::setCells(row, column, std::move(values));
  if (consecutive(rows) && consecutive(columns)) {
    return Edit::setCells(rows.front(), columns.front(), std::move(values));
  }
  // Column runs in the list's order: [start, end) of positions in a value row.
  std::vector<std::pair<size_t, size_t>> columnRuns;
  for (size_t j = 0; j < columns.size(); ++j) {
    // Columns {2, 3, 5} give the position runs [0, 2) and [2, 3); a step back or a repeated column
    // also starts a new run.
    if (j == 0 || columns[j] != columns[j - 1] + 1) columnRuns.emplace_back(j, j);
    columnRuns.back().second = j + 1;
  }
  // For rows {7, 5, 6} the order is {1, 2, 0}: file rows 5, 6 and 7 form one block although their
  // values came in another order.
  std::vector<int64_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  sortIndexes(order, rows);

  const auto fileRowOf = [&](size_t k) { return rows[static_cast<size_t>(order[k])]; };
  std::vector<CellBlock> blocks;
  for (size_t start = 0; start < order.size();) {
    size_t end = start + 1;
    while (end < order.size() && fileRowOf(end) == fileRowOf(end - 1) + 1) ++end;
    for (const auto& [from, to] : columnRuns) {
      CellBlock cellBlock{fileRowOf(start), columns[from], {}};
      cellBlock.values.reserve(end - start);
      bool any = false;
      for (size_t k = start; k < end; ++k) {
        std::vector<std::string>& line = values[static_cast<size_t>(order[k])];
        std::vector<std::string> part;
        const size_t stop = std::min(to, line.size());
        // A line may be shorter than the column list, so its part can be short or empty. Column
        // runs share no position, so no value is moved twice.
        for (size_t j = from; j < stop; ++j) part.push_back(std::move(line[j]));
        any |= !part.empty();
        cellBlock.values.push_back(std::move(part));
      }
      if (any) blocks.push_back(std::move(cellBlock));
    }
    start = end;
  }
  if (blocks.size() == 1) {
    CellBlock& only = blocks.front();
    return Edit::setCells(only.row, only.column, std::move(only.values));
  }
  return Edit::setBlocks(std::move(blocks));
}

}  // namespace tsr
