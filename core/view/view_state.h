#pragma once

// What the grid shows after a view change: the steps and chips, the counts,
// and the mapping between view positions and file positions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "core/view/view_step.h"

namespace tsr {

// Rows of the edited table in view order. Shared and never changed, so a
// view state copies in constant time; null stands for every row in order.
using RowList = std::shared_ptr<const std::vector<uint32_t>>;

struct ViewState {
  // Past every row and column a table can have; what a position outside the
  // mapping gives (neither -1 nor an optional, as callers compare with it).
  static constexpr int64_t kOutOfRange = 0x3FFF'FFFF'FFFF'FFFF;

  std::vector<ViewStep> steps;
  // One per step: filters first, then the sort, then the hides.
  std::vector<ViewChip> chips;
  int64_t rowCount = 0;
  int64_t columnCount = 0;
  bool needsReapply = false;
  std::string rowCountLabel;
  RowList rows;
  // The visible file columns in order; absent: every column.
  std::optional<std::vector<int64_t>> columns;
  // For each chip, the index in steps of its step.
  std::vector<int64_t> chipSteps;

  // A row count in the locale: grouped up to 999,999, then millions with one
  // fraction digit and "M".
  static std::string countText(int64_t count, const icu::Locale& locale);

  // Without a list the position itself, unchecked.
  int64_t fileColumn(int64_t viewColumn) const;
  int64_t fileRow(int64_t viewRow) const;
  // The first view column that shows the file column.
  std::optional<int64_t> viewColumn(int64_t fileColumn) const;

  // Compares steps, chips, counts, needsReapply, rows and columns (lists by
  // their elements); the label and chipSteps play no part.
  bool operator==(const ViewState& other) const;
};

}  // namespace tsr
