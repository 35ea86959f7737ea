#pragma once

// One view job: the rows a view shows, in the order it shows them. Filter
// steps narrow the rows one after another in file order; the last sort step
// orders what is left (earlier sorts only get column data). Hide steps are
// the caller's. The run computes the column data its steps lack and a sorted
// column it lacks, and hands both back so the next job starts from them.
//
// Row lists are 32-bit: a table of 2^32 rows or more is neither filtered nor
// sorted (rows absent, logged). A step on a column outside the view's
// columns, or without column data, is ignored.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <unicode/locid.h>

#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/view/column_data.h"
#include "core/view/view_state.h"
#include "core/view/view_step.h"

namespace tsr::ViewEngine {

struct Job {
  CSVTable table;
  Overlay overlay;
  std::vector<ViewStep> steps;
  ColumnDataMap data;
  SortedColumnMap sorted;
  std::map<int64_t, DateOrder> overrides;  // the user's date order of a column
  std::map<int64_t, ColumnType> chosen;    // the type fixed for a column
  DateOrder localeOrder = DateOrder::monthDay;
  icu::Locale locale;
};

struct Result {
  // Null: every row in file order. Empty: no row passes. A mutable vector
  // shared as const (the document may extend a list it alone holds).
  RowList rows;
  ColumnDataMap data;      // the job's, with what the run computed
  SortedColumnMap sorted;  // the job's, with the one the run built
};

// The columns whose data the steps need: every sort's and filter's column,
// in order of first appearance, each once.
std::vector<int64_t> dataColumns(const std::vector<ViewStep>& steps);

// Runs the job off the caller's thread on the executor. Never fails; polls
// cancellation only in the column scans and before each chunk of a filter,
// and a cancelled run's result may be incomplete (the caller drops it).
Task<Result> run(Job job, Executor& executor = ThreadPool::shared());

}  // namespace tsr::ViewEngine
