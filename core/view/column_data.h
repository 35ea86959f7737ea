#pragma once

// The view engine's records of one column: its type, sort keys and decimals
// per row, and the order of its rows by key.

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/csv/type_tally.h"
#include "core/csv/column_type.h"
#include "core/foundation/faulted_vector.h"

namespace tsr {

struct ColumnData {
  // Two distinct quiet NaNs: a blank cell, and a cell that does not fit the
  // column's type. They sort apart from every real key and from each other.
  static constexpr uint64_t kBlankKeyBits = 0x7ff8000000000000;
  static constexpr uint64_t kMisfitKeyBits = 0x7ff8000000000bad;
  static constexpr double blankKey() { return std::bit_cast<double>(kBlankKeyBits); }
  static constexpr double misfitKey() { return std::bit_cast<double>(kMisfitKeyBits); }
  static constexpr bool isBlankKey(double key) { return std::bit_cast<uint64_t>(key) == kBlankKeyBits; }
  static constexpr bool isMisfitKey(double key) { return std::bit_cast<uint64_t>(key) == kMisfitKeyBits; }

  ColumnTypeInfo info;
  ColumnTypeInfo inferred;
  bool percent = false;
  std::optional<DateOrder> order;
  std::vector<double> keys;
  std::vector<uint8_t> decimals;
  TypeTally tally;

  // Shared and never changed again; the key arrays' pages go back side by
  // side when the last holder lets go.
  static std::shared_ptr<const ColumnData> shared(ColumnData data) {
    return std::shared_ptr<const ColumnData>(new ColumnData(std::move(data)), [](const ColumnData* dying) {
      dropPagesOf(dying->keys);
      dropPagesOf(dying->decimals);
      delete dying;
    });
  }
};

struct SortedColumn {
  std::vector<uint32_t> order;
  std::vector<bool> startsGroup;
  std::vector<uint32_t> misfits;
  std::vector<uint32_t> blanks;
};

// By column, shared and never changed once made: a column's keys and order
// run to tens of megabytes, and a job, its result and the document hold the
// same arrays.
using ColumnDataMap = std::map<int64_t, std::shared_ptr<const ColumnData>>;
using SortedColumnMap = std::map<int64_t, std::shared_ptr<const SortedColumn>>;

}  // namespace tsr
