/*
 * Closes a view operation by turning it into a status line, a telemetry event and a refresh of the
 * host. Callers reach it through reportViewOperation, either directly or at the end of a view job,
 * and it takes its numbers from the view as it stands then. It must therefore run after the new
 * steps and rows are in the book.
 */
#include <optional>
#include <string>
#include <variant>

#include "core/document/document_model.h"
#include "core/foundation/telemetry_bucket.h"

namespace tsr {
namespace {

// Number and date columns get their own wording, while text, boolean and empty columns share the
// alphabetical one. A descending number sort reads "largest first".
const char* sortDirection(ColumnType type, bool ascending) {
  switch (type) {
    case ColumnType::date:
      return ascending ? "oldest first" : "newest first";
    case ColumnType::number:
      return ascending ? "smallest first" : "largest first";
    case ColumnType::text:
    case ColumnType::boolean:
    case ColumnType::empty:
      break;
  }
  return ascending ? "A to Z" : "Z to A";
}

}  // namespace

std::optional<std::string> DocumentModel::viewStatusText(ViewOp op) {
  assertOnMain();
  switch (op) {
    case ViewOp::filter:
      return "Showing " + integerText(view().rowCount, services_.locale) + " of " +
             StatusLine::rowsText(rowCount(), services_.locale);
    case ViewOp::sort: {
      const ViewStep::Sort* sort = nullptr;
      // The loop runs to the end, so the last sort among the steps is the one named.
      for (const ViewStep& step : *book_.steps()) {
        if (const auto* s = std::get_if<ViewStep::Sort>(&step.step)) sort = s;
      }
      if (!sort) return std::nullopt;
      return "Sorted by " + overlay_.columnName(sort->column, table_) + ", " +
             sortDirection(columnTypeInfo(sort->column).type, sort->ascending);
    }
    case ViewOp::hide:
      return std::nullopt;
  }
  return std::nullopt;
}

// Without a report, the status line and telemetry are skipped, but the selection summary and the
// host are still refreshed.
void DocumentModel::reportViewOperation(const std::optional<ViewReport>& report) {
  assertOnMain();
  if (report) {
    if (std::optional<std::string> text = viewStatusText(report->op); text && host_.showsStatus()) {
      host_.status(StatusMessage{std::move(*text), StatusKind::done});
    }
    // The time counts from report->started, so for an operation that needed a job it includes the
    // job's run.
    services_.telemetry->track("op_applied",
                               {{"op", std::string(rawValue(report->op))},
                                {"kind", "view"},
                                {"source", std::string(rawValue(report->source))},
                                {"rows_bucket", TelemetryBucket::count(view().rowCount)},
                                {"ms", elapsedMilliseconds(report->started)}});
  }
  refreshSelectionSummary();
  host_.changed();
}

}  // namespace tsr
