// The chips above the grid: remove one, click one, apply the view again.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/document_model.h"

namespace tsr {

std::optional<Task<void>> DocumentModel::recordSteps(std::string op, std::vector<ViewStep> steps,
                                                     std::optional<ViewReport> report, bool force) {
  assertOnMain();
  pushViewUndo(std::move(op), book_.undoSnapshot());
  const ViewSnapshot next{ViewSteps(std::move(steps)), book_.overrides(), book_.typeSettings(),
                          book_.alignSettings(),         book_.kindPicks(), nullptr,
                          false};
  return install(next, std::move(report), force);
}

Task<void> DocumentModel::removeChip(int64_t index) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed()) co_return;
  // The chip's step index, read before anything changes the cache.
  const std::vector<int64_t> chipSteps = view().chipSteps;
  if (index < 0 || index >= static_cast<int64_t>(chipSteps.size())) co_return;
  const auto s = static_cast<size_t>(chipSteps[static_cast<size_t>(index)]);
  const std::string op(rawValue((*book_.steps())[s].op()));
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    refuse(op, "not_indexed");
    co_return;
  }
  std::vector<ViewStep> steps = *book_.steps();
  steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(s));
  services_.telemetry->track("chip_removed", {{"op", op}});
  if (std::optional<Task<void>> job = recordSteps(op, std::move(steps), std::nullopt, false)) {
    co_await *job;
  }
}

Task<ChipAction> DocumentModel::chipClicked(int64_t index) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed()) co_return ChipAction{ChipAction::None{}};
  const std::vector<int64_t> chipSteps = view().chipSteps;
  if (index < 0 || index >= static_cast<int64_t>(chipSteps.size())) {
    co_return ChipAction{ChipAction::None{}};
  }
  const auto s = static_cast<size_t>(chipSteps[static_cast<size_t>(index)]);
  // A copy: the install below replaces the steps it would point into.
  const ViewStep step = (*book_.steps())[s];
  const std::string op(rawValue(step.op()));
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    refuse(op, "not_indexed");
    co_return ChipAction{ChipAction::None{}};
  }
  services_.telemetry->track("chip_edited", {{"op", op}});

  std::vector<ViewStep> steps = *book_.steps();
  std::optional<Task<void>> job;
  ChipAction answer{ChipAction::None{}};
  if (const auto* sort = std::get_if<ViewStep::Sort>(&step.step)) {
    steps[s] = ViewStep::sort(sort->column, !sort->ascending);
    job = recordSteps("sort", std::move(steps),
                      ViewReport{ViewOp::sort, ViewSource::chip, std::chrono::steady_clock::now()},
                      false);
    answer = ChipAction{ChipAction::Flipped{}};
  } else if (std::holds_alternative<ViewStep::Hide>(step.step)) {
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(s));
    job = recordSteps("hide", std::move(steps), std::nullopt, false);
    answer = ChipAction{ChipAction::Shown{}};
  } else {
    // The filter editor opens on it; applying it is the editor's business.
    co_return ChipAction{ChipAction::EditFilter{std::get<Filter>(step.step)}};
  }
  if (job) co_await *job;
  co_return answer;
}

Task<void> DocumentModel::reapply() {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed() || phase_.kind() != DocumentPhase::Case::indexed || book_.steps()->empty()) {
    co_return;
  }
  services_.telemetry->track("view_reapplied", {});
  // Forced: a job runs whenever a sort or filter step exists; its fresh
  // result clears the stale flag, and undo brings the stale rows back.
  if (std::optional<Task<void>> job = recordSteps("reapply", *book_.steps(), std::nullopt, true)) {
    co_await *job;
  }
}

}  // namespace tsr
