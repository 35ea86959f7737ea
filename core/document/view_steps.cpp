/*
 * Turns one requested sort, filter or hide into a new list of view steps for recordSteps, and lets
 * callers wait for the view job that may follow. Both coroutines hop to the main executor before
 * they look at the document's state. Steps are edited in a copy, so an early return leaves the
 * book's list as it was.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/document_model.h"

namespace tsr {
namespace {

// The column a step acts on.
int64_t stepColumn(const ViewStep& step) {
  return std::visit([](const auto& s) { return s.column; }, step.step);
}

}  // namespace

Task<void> DocumentModel::apply(ViewStep step, ViewSource source) {
  // Held from the first line: the caller may let go while this hops over.
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed()) co_return;
  const ViewOp op = step.op();
  const std::string opName(rawValue(op));
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    refuse(opName, "not_indexed");
    co_return;
  }
  const int64_t column = stepColumn(step);
  if (column < 0 || column >= columnCount()) co_return;

  std::vector<ViewStep> steps = *book_.steps();
  switch (op) {
    case ViewOp::sort:
      // One sort at a time: the new one replaces the old and goes to the end of the list.
      std::erase_if(steps, [](const ViewStep& s) { return s.op() == ViewOp::sort; });
      break;
    case ViewOp::filter:
      // Filters on other columns stay: with filters on 2 and 5, a new one on 5 leaves 2 and is
      // appended after it.
      std::erase_if(steps, [column](const ViewStep& s) {
        return s.op() == ViewOp::filter && std::get<Filter>(s.step).column == column;
      });
      break;
    case ViewOp::hide: {
      if (std::find(steps.begin(), steps.end(), step) != steps.end()) co_return;
      const ViewState shown = view();
      if (shown.columns &&
          std::find(shown.columns->begin(), shown.columns->end(), column) == shown.columns->end()) {
        co_return;
      }
      if (shown.columnCount < 2) {
        refuse(opName, "last_column");
        co_return;
      }
      break;
    }
  }
  steps.push_back(std::move(step));

  std::optional<ViewReport> report;
  if (source != ViewSource::undo) {
    report = ViewReport{op, source, std::chrono::steady_clock::now()};
  }
  // Recorded before the install: a step that needs no job keeps its entry.
  if (std::optional<Task<void>> job = recordSteps(opName, std::move(steps), std::move(report), false)) {
    co_await *job;
  }
}

Task<void> DocumentModel::viewSettled() {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  while (book_.job()) {
    // Copied, since the book may replace or drop its job during the wait.
    const Task<void> waited = *book_.job();
    co_await waited;
    // The same token means no newer job has taken over; otherwise the loop waits for the newer
    // one.
    if (!book_.job() || &book_.job()->token() == &waited.token()) co_return;
  }
}

}  // namespace tsr
