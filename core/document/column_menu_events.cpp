// The column menu and the filter editor: their events go to telemetry; the
// editor's result becomes a filter step, in place when it came from a chip.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/document_model.h"

namespace tsr {

// The type sent is what is known now, from a finished scan, a choice or a guess; opening the menu
// starts no scan.
void DocumentModel::columnMenuShown(ColumnMenuVia via, int64_t column) {
  assertOnMain();
  services_.telemetry->track("column_menu_shown",
                             {{"via", std::string(rawValue(via))},
                              {"type", std::string(rawValue(columnTypeInfo(column).type))}});
}

void DocumentModel::columnMenuChosen(ColumnMenuItem item) {
  assertOnMain();
  services_.telemetry->track("column_menu_chosen", {{"item", std::string(rawValue(item))}});
}

void DocumentModel::columnMenuChosen(ColumnEditItem item) {
  assertOnMain();
  services_.telemetry->track("column_menu_chosen", {{"item", std::string(rawValue(item))}});
}

void DocumentModel::filterEditorShown(FilterEditorMode mode) {
  assertOnMain();
  services_.telemetry->track("filter_editor_shown", {{"mode", std::string(rawValue(mode))}});
}

void DocumentModel::filterEditorModeSwitched(FilterEditorMode mode) {
  assertOnMain();
  services_.telemetry->track("filter_editor_mode_switched",
                             {{"mode", std::string(rawValue(mode))}});
}

void DocumentModel::filterEditorValueToggled(bool on) {
  assertOnMain();
  services_.telemetry->track("filter_editor_value_toggled", {{"on", on}});
}

void DocumentModel::filterEditorSearched() {
  assertOnMain();
  services_.telemetry->track("filter_editor_searched", {});
}

void DocumentModel::filterEditorComparisonChosen(Comparison comparison) {
  assertOnMain();
  services_.telemetry->track("filter_editor_cmp_chosen",
                             {{"cmp", std::string(eventName(comparison))}});
}

void DocumentModel::filterEditorCancelled(FilterEditorMode mode) {
  assertOnMain();
  services_.telemetry->track("filter_editor_cancelled", {{"mode", std::string(rawValue(mode))}});
}

// Runs on the main thread and ends in one of two ways: a filter that came from a live chip
// replaces that chip's step, and one without goes through apply as a new filter from the header.
// The event is sent before either way is chosen, so it also counts results that are refused later.
Task<void> DocumentModel::filterEditorApplied(Filter filter, std::optional<int64_t> chip) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed()) co_return;
  const FilterEditorMode mode = std::holds_alternative<Filter::Values>(filter.mode)
                                    ? FilterEditorMode::values
                                    : FilterEditorMode::condition;
  services_.telemetry->track("filter_editor_applied", {{"mode", std::string(rawValue(mode))},
                                                       {"cmp", std::string(filter.eventName())}});

  // The chip is resolved against the view as it is now, before any wait.
  const std::vector<int64_t> chipSteps = view().chipSteps;
  std::optional<size_t> edited;
  // The chip's position is looked up in chipSteps to get an index into the steps, which can
  // differ: with steps sort, filter and chipSteps holding 1, chip 0 means step 1. A position
  // outside the list leaves edited empty.
  if (chip && *chip >= 0 && *chip < static_cast<int64_t>(chipSteps.size())) {
    const auto s = static_cast<size_t>(chipSteps[static_cast<size_t>(*chip)]);
    if ((*book_.steps())[s].op() == ViewOp::filter && filter.column >= 0 &&
        filter.column < columnCount()) {
      edited = s;
    }
  }
  // No chip, a chip that is gone, a step that is not a filter, or a column out of range all end
  // here.
  if (!edited) {
    Task<void> applied = apply(ViewStep::filter(std::move(filter)), ViewSource::header);
    co_await applied;
    co_return;
  }
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    refuse("filter", "not_indexed");
    co_return;
  }
  // The column is read before the filter is moved into the steps, as the loop below still compares
  // with it.
  const int64_t column = filter.column;
  std::vector<ViewStep> steps = *book_.steps();
  steps[*edited] = ViewStep::filter(std::move(filter));
  // Other filters on the column go; the edited one keeps its place among
  // the steps that stay.
  for (size_t i = steps.size(); i-- > 0;) {
    // Going from the back keeps the remaining indexes valid. With filters on this column at 0, 1
    // and 3 and step 1 edited, 3 is erased, 1 is skipped and 0 is erased, leaving the edited step
    // at 0. It is not met again, since the loop only moves to lower indexes.
    if (i == *edited) continue;
    const auto* other = std::get_if<Filter>(&steps[i].step);
    if (other && other->column == column) steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
  }
  const ViewReport report{ViewOp::filter, ViewSource::chip, std::chrono::steady_clock::now()};
  // There may be no job to wait for, in which case the method simply ends.
  if (std::optional<Task<void>> job = recordSteps("filter", std::move(steps), report, false)) {
    co_await *job;
  }
}

}  // namespace tsr
