/*
 * Names a result tab and measures how far its document has moved from its last save. hasEdits and
 * editedCells read the model's overlay anew at each call and compare it with savedOverlay_, so no
 * count is kept that could go stale. The free functions do the comparing and need only the
 * overlays and the table, not a tab.
 */
#include "core/tabs/result_tab.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/document/document_model.h"
#include "core/drafts/change_summary.h"

namespace tsr {

ResultTab::ResultTab(int64_t number, std::shared_ptr<DocumentModel> model)
    : number_(number), model_(std::move(model)) {}

std::string ResultTab::label() const { return "tab-" + std::to_string(number_); }

std::string ResultTab::title() const { return name_ ? *name_ : label(); }

namespace {

int64_t structureDifference(const AxisCounts& current, const AxisCounts& saved) {
  // Compares totals, not positions, and counts both directions: 5 rows added at the save and 3 now
  // differ by 2.
  return std::abs(current.added - saved.added) + std::abs(current.deleted - saved.deleted) +
         std::abs(current.moved - saved.moved);
}

}  // namespace

bool hasEditsSince(const Overlay& current, const std::optional<Overlay>& saved) {
  return saved ? !(current == *saved) : !current.isEmpty();
}

int64_t editedCellsSince(const Overlay& current, const std::optional<Overlay>& saved, const CSVTable& table) {
  if (!hasEditsSince(current, saved)) return 0;
  static const Overlay kNone;
  // A tab never saved is compared with an empty overlay, so all its edits count.
  const Overlay& then = saved ? *saved : kNone;
  int64_t cells = 0;
  // The first loop counts cells that are new or changed, the second only those gone since the
  // save, so no cell counts twice. With columns 1 and 2 edited now, and 2 (to another text) and 3
  // at the save, the row gives 3.
  current.rows().forEachDifference(then.rows(), [&](int64_t, const CellRow* mine, const CellRow* theirs) {
    if (mine) {
      for (const auto& [column, text] : *mine) {
        if (!theirs) {
          ++cells;
          continue;
        }
        const auto at = theirs->find(column);
        if (at == theirs->end() || at->second != text) ++cells;
      }
    }
    if (theirs) {
      for (const auto& entry : *theirs) {
        if (!mine || !mine->contains(entry.first)) ++cells;
      }
    }
    return true;
  });
  for (const auto& [column, name] : current.names()) {
    const auto at = then.names().find(column);
    if (at == then.names().end() || at->second != name) ++cells;
  }
  for (const auto& entry : current.titles()) cells += static_cast<int64_t>(entry.second.size());
  // Two added rows across 5 columns count as 10 cells. The factor is at least 1, so a structural
  // change still counts where there is nothing to cross.
  cells += structureDifference(countsOf(current.rowAxis()), countsOf(then.rowAxis())) *
           std::max<int64_t>(1, current.columnLimit(table));
  cells += structureDifference(countsOf(current.columnAxis()), countsOf(then.columnAxis())) *
           std::max<int64_t>(1, current.rowCount(table));
  // A difference no term counts (a rename taken back) is still one cell.
  return std::max<int64_t>(1, cells);
}

bool ResultTab::hasEdits() const { return hasEditsSince(model_->overlay(), savedOverlay_); }

int64_t ResultTab::editedCells() const {
  return editedCellsSince(model_->overlay(), savedOverlay_, model_->table());
}

std::optional<std::filesystem::path> ResultTab::draftFolder() const {
  if (!baseWritten_ || !model_->draft()) return std::nullopt;
  return model_->draft()->folder;
}

}  // namespace tsr
