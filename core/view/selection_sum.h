#pragma once

// The sum of the numbers of a selection, read from the number columns'
// precomputed keys (never from the cells). Positions are cut into the
// engine's chunks; each chunk sums with Neumaier's compensation and the
// chunk sums merge in chunk order, so the result is the same bit for bit on
// any number of threads, and the same whether summed at once or in the
// background.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/column_data.h"
#include "core/view/view_engine.h"
#include "core/view/view_state.h"

namespace tsr::ViewEngine {

struct Sum {
  double total = 0;         // of the finite numbers
  double compensation = 0;  // the rounding error of total; the sum is total + compensation
  int64_t numbers = 0;      // infinities included
  int64_t decimals = 0;     // the most decimals of a summed number
  bool positive = false;    // a +infinity was seen
  bool negative = false;    // a -infinity was seen
  bool plain = false;       // a column that is not of percentages added a number

  bool operator==(const Sum&) const = default;
};

// The sum of one chunk of view positions (entries of `rows` when given, else
// the rows themselves) over the columns in their order. Columns without data
// or not of type number add nothing; NaN keys and rows past a column's keys
// are skipped. Positions past the row list are the caller's error and are
// left out.
Sum sumChunk(const std::vector<uint32_t>* rows, Chunk positions, const std::vector<int64_t>& columns,
             const ColumnDataMap& data);

// Chunk sums merged in their order.
Sum mergeSums(const std::vector<Sum>& parts);

// The sum of view positions range.lower ..< range.upper, on the calling
// thread (for a small selection whose data is at hand), chunk by chunk as the
// background sum does it.
Sum sumNow(const std::vector<uint32_t>* rows, Chunk range, const std::vector<int64_t>& columns,
           const ColumnDataMap& data);

// The same off the caller's thread, the chunks spread over the executor. The
// table and the overlay travel with the call and are not read.
Task<Sum> sum(const CSVTable& table, const Overlay& overlay, std::optional<std::vector<uint32_t>> rows,
              Chunk range, std::vector<int64_t> columns, ColumnDataMap data,
              Executor& executor = ThreadPool::shared());
// The same over a shared row list (null: every row in order), which a
// view's list of millions of rows reaches without a copy.
Task<Sum> sum(const CSVTable& table, const Overlay& overlay, RowList rows, Chunk range,
              std::vector<int64_t> columns, ColumnDataMap data,
              Executor& executor = ThreadPool::shared());

}  // namespace tsr::ViewEngine
