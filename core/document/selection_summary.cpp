// The count, sum and average of the selected numbers on the status line,
// read from the number columns' keys: at once for a small selection whose
// columns are scanned, else by the book's summary job, which a newer refresh
// cancels and whose late result it drops.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/view/selection_sum.h"

namespace tsr {
namespace {

// The most cells summed on the main thread.
constexpr int64_t kSummedAtOnce = 100'000;

}  // namespace

bool DocumentModel::allHaveColumnData(const std::vector<int64_t>& columns) const {
  return std::all_of(columns.begin(), columns.end(),
                     [this](int64_t column) { return book_.data().count(column) > 0; });
}

void DocumentModel::refreshSelectionSummary() {
  assertOnMain();
  // Only the summing: the column checks it waits for are shared and go on.
  book_.cancelSummary();
  const std::optional<std::string> previous = book_.selectionText();
  book_.clearSummary();

  const ViewState& v = currentView();
  const std::optional<GridSelection>& selection = selection_.current();
  if (selection && !lifecycle_.isClosed() && selection->rows.lower() < v.rowCount &&
      selection->columns.lower() < v.columnCount) {
    // Both ends clipped to the view: a selection reaching before row or
    // column 0 must not read the row list or the keys there, and one that
    // ends before the view begins selects nothing.
    const int64_t lower = std::max<int64_t>(selection->rows.lower(), 0);
    const int64_t upper = std::min(selection->rows.upper(), v.rowCount - 1) + 1;
    const int64_t first = std::max<int64_t>(selection->columns.lower(), 0);
    const int64_t last = std::min(selection->columns.upper(), v.columnCount - 1);
    const int64_t cells = upper > lower && last >= first ? (upper - lower) * (last - first + 1) : 0;

    std::vector<int64_t> numberColumns;
    if (cells >= 2) {
      for (int64_t column = first; column <= last; ++column) {
        const int64_t shown = v.fileColumn(column);
        if (columnType(shown) == ColumnType::number) numberColumns.push_back(shown);
      }
    }
    if (cells >= 2 && !numberColumns.empty()) {
      const bool atOnce = cells <= kSummedAtOnce && allHaveColumnData(numberColumns);
      if (atOnce) {
        const ViewEngine::Sum sum =
            ViewEngine::sumChunk(v.rows.get(), {lower, upper}, numberColumns, book_.data());
        book_.setSummary(SelectionSummary::of(sum, services_.locale));
      } else {
        if (cells > kSummedAtOnce)
          book_.setSummingText(SelectionSummary::summingText(cells, services_.locale));
        // The slot's own token, as a view job has: no caller's cancellation
        // reaches it, only the next refresh's.
        book_.startSummary(
            services_.runtime.main(),
            [weak = weak_from_this(), numberColumns = std::move(numberColumns), rows = v.rows, lower,
             upper] { return runSelectionSummary(weak, numberColumns, rows, lower, upper); },
            [weak = weak_from_this()](std::optional<SelectionSummary> summary) {
              const std::shared_ptr<DocumentModel> self = weak.lock();
              if (!self || self->lifecycle_.isClosed()) return;
              self->book_.setSummary(std::move(summary));
              self->host_.selectionChanged();
            });
      }
    }
  }
  settleSelectionText(previous);
}

Task<std::optional<SelectionSummary>> DocumentModel::runSelectionSummary(
    std::weak_ptr<DocumentModel> weak, std::vector<int64_t> columns, RowList rows, int64_t lower,
    int64_t upper) {
  // What it gives when gone, closed or superseded is dropped by the slot.
  std::shared_ptr<DocumentModel> self = weak.lock();
  if (!self || self->lifecycle_.isClosed()) co_return std::nullopt;
  MainActor& main = self->services_.runtime.main();
  ColumnDataMap data;
  for (const int64_t column : columns) {
    if (data.count(column)) continue;
    const Task<std::shared_ptr<const ColumnData>> loading = self->columnData(column);
    self.reset();
    std::shared_ptr<const ColumnData> loaded = co_await loading;
    if (!co_await retake(weak, self, main)) co_return std::nullopt;
    if (loaded) data.emplace(column, std::move(loaded));
  }
  if (currentCancel().isCancelled()) co_return std::nullopt;

  Executor& compute = self->services_.runtime.compute();
  const Task<ViewEngine::Sum> summing = ViewEngine::sum(self->table_, self->overlay_, std::move(rows),
                                                        {lower, upper}, columns, std::move(data),
                                                        compute);
  const icu::Locale locale = self->services_.locale;
  self.reset();
  const ViewEngine::Sum sum = co_await summing;
  co_return SelectionSummary::of(sum, locale);
}

void DocumentModel::settleSelectionText(const std::optional<std::string>& previous) {
  assertOnMain();
  std::optional<std::string> raw = selectedCellRawText();
  if (previous == book_.selectionText() && raw == book_.rawText()) return;
  book_.setRawText(std::move(raw));
  host_.selectionChanged();
}

Task<std::optional<SelectionSummary>> DocumentModel::selectionSummary() {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  while (book_.summaryJob().valid()) {
    const uint64_t generation = book_.summaryGeneration();
    const Task<void> waited = book_.summaryJob();
    co_await waited;
    if (book_.summaryGeneration() == generation) break;
  }
  co_return book_.summary();
}

}  // namespace tsr
