// The one message the status line shows, chosen by priority each time it
// is read, and the two pills of the title bar.

#include <algorithm>
#include <string>
#include <vector>

#include "core/csv/column_type.h"
#include "core/document/document_model.h"
#include "core/document/status_line.h"
#include "core/query/quick_parser.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

// The first source with something to say wins: a bar error, then the latest action, then the
// history list's keys, then hints for the bar. Nothing is stored here, so a lower message
// reappears once those above it are gone.
std::optional<StatusMessage> TabsModel::statusMessage() const {
  assertOnMain();
  // An error with no words to show gives way to the next source.
  if (const std::optional<QueryError> error = barError(); error && !error->message().empty()) {
    return StatusMessage{error->message(), StatusKind::error};
  }
  if (const std::optional<StatusMessage>& action = action_.message()) return action;
  if (historyList_.isOpen()) {
    return StatusMessage{"\u2191 \u2193 move \u00B7 \u23CE new tab \u00B7 \u2318\u23CE this tab \u00B7 esc close",
                         StatusKind::keys};
  }
  // Only the hints below depend on focus; errors, actions and the history keys show without it.
  if (!barHasFocus_) return std::nullopt;
  if (BarChecker::isBlank(barText_)) return StatusMessage{emptyBarHint(), StatusKind::hint};
  if (std::optional<std::string> hint = barHint()) return StatusMessage{std::move(*hint), StatusKind::hint};
  return std::nullopt;
}

// Builds the example from the first visible number column, or the first visible column when none
// holds numbers. With city as text and price as numbers, it suggests "where price is not empty,
// top 5 by price".
std::string TabsModel::emptyBarHint() const {
  DocumentModel& original = *original_;
  const std::vector<int64_t> shown = visibleColumns(original);
  // Also guards the front() call below, which needs at least one column.
  if (shown.empty()) return "Try select *, limit 10 \u00B7 \u2191 earlier queries";
  const auto number = std::find_if(shown.begin(), shown.end(), [&](int64_t column) {
    return original.columnType(column) == ColumnType::number;
  });
  const std::string name = queryName(original.columnName(number == shown.end() ? shown.front() : *number));
  return "Try where " + name + " is not empty, top 5 by " + name + " \u00B7 \u2191 earlier queries";
}

// There are no pills until the original is indexed, nor for an empty sheet, even if a result tab
// is on show.
std::optional<TitlePills> TabsModel::titlePills() const {
  assertOnMain();
  if (original_->phase().kind() != DocumentPhase::Case::indexed || original_->isEmptySheet()) return std::nullopt;
  const std::shared_ptr<ResultTab> tab = strip_.tab(strip_.shown());
  DocumentModel& document = tab ? *tab->model() : *original_;
  const icu::Locale& locale = original_->locale();
  const int64_t total = document.rowCount();
  const int64_t visible = document.view().rowCount;
  std::string rows = StatusLine::rowsText(total, locale);
  // The visible count is added only when rows are hidden: 300 visible of 1200 puts "300 of "
  // before the total's text. A result tab's title then goes in front of that.
  if (visible < total) rows = integerText(visible, locale) + " of " + rows;
  if (tab) rows = tab->title() + " \u00B7 " + rows;
  return TitlePills{StatusLine::dialectText(document.table().dialect()), std::move(rows)};
}

void TabsModel::barLostFocus() {
  assertOnMain();
  // A repeated call returns early, so observers are told only of a real change.
  if (!barHasFocus_) return;
  barHasFocus_ = false;
  changed();
}

}  // namespace tsr
