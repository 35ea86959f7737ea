/*
 * Derives a column's sort icon from the view's steps and turns a click into the next state. A
 * click does nothing on a closed document or a column out of range, and is refused until the
 * document is indexed. Sorting goes through apply; going back to unsorted goes through
 * recordSteps.
 */
#include "core/document/sort_icon.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<SortIconState, 3> kStates{{
    {SortIconState::none, "none"},
    {SortIconState::ascending, "ascending"},
    {SortIconState::descending, "descending"},
}};
// Stops the build when the table and the list of states no longer match.
static_assert(casesOf(kStates) == kAllSortIconStates);

SortIconState nextState(SortIconState state) {
  switch (state) {
    case SortIconState::none: return SortIconState::ascending;
    case SortIconState::ascending: return SortIconState::descending;
    case SortIconState::descending: break;
  }
  return SortIconState::none;
}

}  // namespace

std::string_view rawValue(SortIconState state) { return rawValueIn(kStates, state); }
std::optional<SortIconState> sortIconStateFromRawValue(std::string_view raw) {
  return valueIn(kStates, raw);
}

SortIconState DocumentModel::sortIcon(int64_t column) const {
  assertOnMain();
  for (const ViewStep& step : *book_.steps()) {
    const auto* sort = std::get_if<ViewStep::Sort>(&step.step);
    if (sort && sort->column == column) {
      return sort->ascending ? SortIconState::ascending : SortIconState::descending;
    }
  }
  return SortIconState::none;
}

Task<void> DocumentModel::sortIconClicked(int64_t column) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed()) co_return;
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    refuse("sort", "not_indexed");
    co_return;
  }
  if (column < 0 || column >= columnCount()) co_return;
  // With column 2 sorted descending, a click on it gives none, while a click on column 3 gives
  // ascending, because no step sorts by column 3.
  const SortIconState next = nextState(sortIcon(column));
  services_.telemetry->track("sort_icon_clicked", {{"to", std::string(rawValue(next))}});
  if (next != SortIconState::none) {
    Task<void> applied = apply(ViewStep::sort(column, next == SortIconState::ascending),
                               ViewSource::headerIcon);
    co_await applied;
    co_return;
  }
  // Back to unsorted: the sort step goes as a removed chip's would.
  services_.telemetry->track("chip_removed", {{"op", "sort"}});
  std::vector<ViewStep> steps = *book_.steps();
  // Takes out the sort steps whatever their column; the other steps stay in their order.
  std::erase_if(steps, [](const ViewStep& s) { return s.op() == ViewOp::sort; });
  if (std::optional<Task<void>> job = recordSteps("sort", std::move(steps), std::nullopt, false)) {
    co_await *job;
  }
}

}  // namespace tsr
