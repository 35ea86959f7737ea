/*
 * Turns a job's filter and sort steps into the list of rows a view shows. It scans the columns the
 * steps use, narrows a working list filter by filter, then reads the last sort's order through a
 * mask of the rows that are left. Column data and sorted orders that come with the job are reused,
 * and new ones are handed back in the result for a later run. With no filter or sort to apply, the
 * result has no row list.
 */
#include "core/view/view_run.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/foundation/log.h"
#include "core/view/filter_predicates.h"
#include "core/view/key_sort.h"
#include "core/view/text_collation.h"
#include "core/view/text_order.h"
#include "core/view/view_engine.h"

namespace tsr::ViewEngine {
namespace {

// Row numbers are held in 32 bits. The largest table taken has 4,294,967,295 rows, the last of
// them numbered 4,294,967,294.
constexpr int64_t kMaxRows = int64_t{1} << 32;

std::optional<int64_t> stepColumn(const ViewStep& step) {
  if (const auto* s = std::get_if<ViewStep::Sort>(&step.step)) return s->column;
  if (const auto* f = std::get_if<Filter>(&step.step)) return f->column;
  return std::nullopt;
}

// The rows of positions 0 ..< m (the working list, or every row) that pass
// the test, one chunk inline or many through the bounded map.
std::vector<uint32_t> filterRows(const std::optional<std::vector<uint32_t>>& working, int64_t n,
                                 const Test& test, const ColumnData& data, const CSVTable& table,
                                 const Overlay::ColumnLookup& lookup, Executor& executor) {
  // An absent list means no filter has run and every row is tested; an empty one means nothing
  // passed, so later filters have no row to test.
  const std::vector<uint32_t>* rows = working ? &*working : nullptr;
  const int64_t m = rows ? static_cast<int64_t>(rows->size()) : n;
  return keptRows(
      m,
      [&](const Chunk& chunk) {
        return filterChunk(chunk, rows, test, data, table, lookup.cells, lookup.baseColumn, lookup.rowSources);
      },
      executor);
}

}  // namespace

std::vector<int64_t> dataColumns(const std::vector<ViewStep>& steps) {
  std::vector<int64_t> columns;
  for (const ViewStep& step : steps) {
    const auto column = stepColumn(step);
    // Each column is listed once, in order of first use: steps on columns 3, 1 and 3 give 3, 1.
    if (column && std::find(columns.begin(), columns.end(), *column) == columns.end()) columns.push_back(*column);
  }
  return columns;
}

Task<Result> run(Job job, Executor& executor) {
  co_await resumeOn(executor);
  Result result;
  // Taken as they are, without comparing them to the job's overrides or chosen types, so the
  // entries must already match them.
  result.data = std::move(job.data);
  result.sorted = std::move(job.sorted);
  const int64_t n = job.overlay.rowCount(job.table);
  if (n >= kMaxRows) {
    Log::logg("ViewEngine: a table of " + std::to_string(n) +
              " rows is too large to filter or sort; the view shows every row");
    co_return result;
  }
  const TextCollation collation(job.locale);
  const int64_t columnCount = job.overlay.columnLimit(job.table);
  auto inView = [&](int64_t column) { return column >= 0 && column < columnCount; };

  for (const int64_t column : dataColumns(job.steps)) {
    if (!inView(column) || result.data.count(column)) continue;
    std::optional<DateOrder> override;
    if (auto it = job.overrides.find(column); it != job.overrides.end()) override = it->second;
    std::optional<ColumnType> chosen;
    if (auto it = job.chosen.find(column); it != job.chosen.end()) chosen = it->second;
    const Task<std::shared_ptr<const ColumnData>> scan =
        sharedColumnData(job.table, job.overlay, column, override, chosen, job.localeOrder, executor);
    // Awaited inside the loop, so columns are scanned one after another, each with the executor's
    // width to itself.
    result.data[column] = co_await scan;
  }

  std::optional<std::vector<uint32_t>> working;
  for (const ViewStep& step : job.steps) {
    const auto* filter = std::get_if<Filter>(&step.step);
    if (!filter || !inView(filter->column)) continue;
    const auto found = result.data.find(filter->column);
    if (found == result.data.end() || !found->second) continue;
    const ColumnData& data = *found->second;
    const Test test = makeTest(*filter, data, job.localeOrder, collation);
    // Each filter tests only the rows the ones before it kept, so a row must pass them all.
    working = filterRows(working, n, test, data, job.table, job.overlay.columnLookup(filter->column), executor);
  }

  // Only the last sort step counts. If its column is out of view, no earlier sort takes its place.
  const ViewStep::Sort* sort = nullptr;
  for (auto it = job.steps.rbegin(); it != job.steps.rend() && !sort; ++it) {
    sort = std::get_if<ViewStep::Sort>(&it->step);
  }
  const auto sortData = sort && inView(sort->column) ? result.data.find(sort->column) : result.data.end();
  if (sortData == result.data.end() || !sortData->second) {
    if (working) result.rows = std::make_shared<std::vector<uint32_t>>(std::move(*working));
    co_return result;
  }
  const int64_t c = sort->column;
  // The order is built over all n rows, not the filtered ones, so it stays usable when the filters
  // change.
  if (!result.sorted[c]) {
    const ColumnData& data = *sortData->second;
    SortedColumn built;
    if (usesKeys(data.info.type)) {
      built = sortedColumn(data, n, executor);
    } else if (data.info.type == ColumnType::text) {
      const Task<SortedColumn> ordering = textOrder(job.table, job.overlay, c, collation, executor);
      built = co_await ordering;
    } else {
      built.blanks.reserve(static_cast<size_t>(n));
      // A column with neither keys nor text has nothing to compare, so every row goes in as blank,
      // in table order.
      for (int64_t row = 0; row < n; ++row) built.blanks.push_back(static_cast<uint32_t>(row));
    }
    result.sorted[c] = std::make_shared<const SortedColumn>(std::move(built));
  }
  std::optional<std::vector<bool>> mask;
  if (working) {
    // Indexed by row number: with n = 5 and rows 1 and 3 kept, it reads false, true, false, true,
    // false.
    mask.emplace(static_cast<size_t>(n), false);
    for (const uint32_t row : *working) {
      if (row < n) (*mask)[row] = true;
    }
  }
  // The direction is applied only here, so one stored order serves both ascending and descending.
  // A null mask means no filter ran.
  result.rows = std::make_shared<std::vector<uint32_t>>(
      rows(*result.sorted[c], sort->ascending, mask ? &*mask : nullptr, executor));
  co_return result;
}

}  // namespace tsr::ViewEngine
