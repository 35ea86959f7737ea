// Keeping the view side in step with edits: what the book computed per
// column follows its column or is dropped, a row list that no longer names
// the table's rows goes, and the column widths and alignments follow their
// columns. Everything here is main-thread work proportional to the columns
// and the maps' entries, never to the rows (except appending new rows to a
// row list).

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/view/view_run.h"

namespace tsr {
namespace {

// The base column shown at each position of an overlay's columns: the
// axis's sources (negative for an inserted column), else the positions.
std::vector<int64_t> baseColumns(const Overlay& overlay, int64_t count) {
  if (const std::optional<Axis>& axis = overlay.columnAxis()) return axis->sourceList();
  std::vector<int64_t> bases(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (size_t i = 0; i < bases.size(); ++i) bases[i] = static_cast<int64_t>(i);
  return bases;
}

bool isRowEdit(Edit::Case kind) {
  return kind == Edit::Case::insertRows || kind == Edit::Case::deleteRows ||
         kind == Edit::Case::restoreRows || kind == Edit::Case::moveRows;
}

bool hasKeyedStep(const std::vector<ViewStep>& steps) {
  return std::any_of(steps.begin(), steps.end(),
                     [](const ViewStep& step) { return step.op() != ViewOp::hide; });
}

}  // namespace

void DocumentModel::adjustView(const Edit& after, const Overlay& overlay) {
  assertOnMain();
  book_.raiseTableGeneration();
  cancelColumnChecks();
  const Edit::Case kind = after.kind();
  if (isRowEdit(kind)) {
    book_.forgetComputed(kind == Edit::Case::deleteRows || kind == Edit::Case::restoreRows);
    book_.dropRows();
  }
  const int64_t before = overlay.columnLimit(table_);
  if (const std::optional<std::vector<int64_t>> map = after.indexMap(false, before)) {
    book_.remapComputed(*map);
    remapColumnLayout(*map, overlay);
  }
  book_.forgetCache();
}

void DocumentModel::remapColumnLayout(const std::vector<int64_t>& through,
                                      const Overlay& oldOverlay) {
  assertOnMain();
  const int64_t count = columnCount();
  std::vector<std::optional<double>> slots(static_cast<size_t>(count));
  const std::vector<double>& widths = columnLayout_.widths();
  const size_t carried = std::min(widths.size(), through.size());
  const std::vector<int64_t> oldBases =
      baseColumns(oldOverlay, static_cast<int64_t>(through.size()));
  for (size_t i = 0; i < carried; ++i) {
    const int64_t to = through[i];
    if (to >= 0) {
      if (to < count) slots[static_cast<size_t>(to)] = widths[i];
    } else if (i < oldBases.size() && oldBases[i] >= 0) {
      // Gone: kept for the restore (an undo) of the same base column.
      book_.keepWidth(oldBases[i], widths[i]);
    }
  }
  layColumnsOut(slots, baseColumns(overlay_, count));
}

void DocumentModel::layColumnsOut(const std::vector<std::optional<double>>& slots,
                                  const std::vector<int64_t>& keptKeys) {
  const int64_t count = static_cast<int64_t>(slots.size());
  std::vector<double> widths(static_cast<size_t>(count));
  std::vector<ColumnAlignment> alignments(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const auto at = static_cast<size_t>(i);
    if (slots[at]) {
      widths[at] = *slots[at];
    } else if (const auto kept = at < keptKeys.size() && keptKeys[at] >= 0
                                     ? book_.keptWidths().find(keptKeys[at])
                                     : book_.keptWidths().end();
               kept != book_.keptWidths().end()) {
      widths[at] = kept->second;
    } else {
      widths[at] = titleWidth(overlay_.columnName(i, table_), services_.metrics);
    }
    alignments[at] = typeAlignment(i);
  }
  columnLayout_.replace(std::move(widths), std::move(alignments));
}

void DocumentModel::columnsEdited(const std::set<int64_t>& columns) {
  assertOnMain();
  for (const int64_t column : columns) {
    forgetColumnData(column);
    book_.forgetInferred(column);
  }
  book_.forgetDetectedKinds();
  const std::vector<int64_t> used = ViewEngine::dataColumns(*book_.steps());
  for (const int64_t column : used) {
    if (columns.count(column)) book_.setNeedsReapply(true);
  }
  book_.forgetCache();
  refreshSelectionSummary();
  prepareNumberKindLabels();
}

void DocumentModel::rowsAppended(int64_t from) {
  assertOnMain();
  forgetAllColumnData();
  // The cached state holds the list too; dropped first so that the book
  // may be the list's one holder.
  book_.forgetCache();
  const int64_t count = rowCount();
  if (book_.rows() && count > from) {
    book_.appendRows(static_cast<uint32_t>(std::max<int64_t>(from, 0)),
                     static_cast<uint32_t>(count));
    const std::vector<ViewStep>& steps = *book_.steps();
    if (std::any_of(steps.begin(), steps.end(),
                    [](const ViewStep& step) { return step.op() == ViewOp::filter; })) {
      book_.setNeedsReapply(true);
    }
  }
}

void DocumentModel::remapView(const Overlay& from) {
  assertOnMain();
  const int64_t before = from.columnLimit(table_);
  const std::vector<int64_t> map = baseColumns(from, before);

  book_.install(remapView(book_.snapshot(), map));
  // Computed under the dropped positions: no column's data may decide an
  // alignment below (resetViewData, which follows, drops the rest).
  book_.forgetComputed(true);
  book_.forgetCache();

  const int64_t count = table_.columnCount();
  std::vector<std::optional<double>> slots(static_cast<size_t>(count));
  const std::vector<double>& widths = columnLayout_.widths();
  const size_t carriedWidths = std::min(widths.size(), map.size());
  for (size_t i = 0; i < carriedWidths; ++i) {
    if (map[i] >= 0 && map[i] < count) slots[static_cast<size_t>(map[i])] = widths[i];
  }
  // The dropped overlay's kept widths are keyed by base column, as these are.
  std::vector<int64_t> keys(static_cast<size_t>(count));
  std::iota(keys.begin(), keys.end(), int64_t{0});
  layColumnsOut(slots, keys);
  book_.forgetKeptWidths();
  scheduleViewSave();
}

void DocumentModel::resetViewData() {
  assertOnMain();
  forgetAllColumnData();
  book_.setNeedsReapply(false);
  book_.forgetCache();
  if (hasKeyedStep(*book_.steps())) {
    if (phase_.kind() == DocumentPhase::Case::indexed) {
      (void)startViewJob(std::nullopt);
    } else {
      // Its rows belong to the overlay just dropped; the job after the
      // read orders the table afresh.
      book_.dropRows();
    }
  } else {
    book_.dropRows();
  }
  prepareNumberKindLabels();
}

}  // namespace tsr
