// The query bar's check and what is read from it, the example queries of an
// empty bar, and the two actions that write column names into the bar.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/column_type.h"
#include "core/document/document_model.h"
#include "core/query/query_source.h"
#include "core/query/query_text.h"
#include "core/query/quick_parser.h"
#include "core/tabs/bar_names.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

namespace {

std::string columnName(int64_t column, const DocumentModel& document) {
  return document.overlay().columnName(column, document.table());
}

}  // namespace

// Turns positions on show into column indexes for commandK and insertColumnFromHeader. Without a
// chosen set of columns, each column stands at its own index; a negative count is raised to 0
// first, as the cast to size_t would make it huge.
std::vector<int64_t> TabsModel::visibleColumns(DocumentModel& document) {
  const ViewState view = document.view();
  if (view.columns) return *view.columns;
  std::vector<int64_t> all(static_cast<size_t>(std::max<int64_t>(document.columnCount(), 0)));
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int64_t>(i);
  return all;
}

BarCheck TabsModel::barCheck() const {
  assertOnMain();
  return barChecker_.check(barText_, cursor_, [this](const std::optional<ParsedSource>& from) {
    return barSourceColumns(from);
  });
}

// No from means the original's columns. Number 0 finds no tab in the strip and so falls back to
// the original too; a source that can't be resolved gives an error built with the numbers and
// names of the open tabs.
std::variant<std::vector<std::string>, QueryError> TabsModel::barSourceColumns(
    const std::optional<ParsedSource>& from) const {
  if (!from) return original_->columnNames();
  const std::optional<int64_t> number = resolveSource(from->source);
  if (!number) {
    QueryEngine::TabNames names;
    names.reserve(strip_.tabs().size());
    for (const auto& tab : strip_.tabs()) names.emplace_back(tab->number(), tab->name());
    return QueryEngine::unknownTab(from->written, from->range, title(0), names);
  }
  const auto tab = strip_.tab(*number);
  return (tab ? tab->model() : original_)->columnNames();
}

std::optional<std::string> TabsModel::barHint() const { return BarChecker::hint(barCheck()); }

// A run error or an error of the check takes precedence, so the text counts as unfinished only
// when neither is there.
bool TabsModel::barUnfinished() const {
  if (runError_) return false;
  const BarCheck check = barCheck();
  return !check.error && check.unfinished;
}

std::set<int64_t> TabsModel::selectListColumns(const std::vector<std::string>& columns, int64_t start) const {
  return barChecker_.selectListColumns(barText_, columns, start);
}

std::vector<std::string> TabsModel::placeholders() const {
  DocumentModel& original = *original_;
  return BarChecker::placeholders(
      visibleColumns(original), [&](int64_t column) { return columnName(column, original); },
      [&](int64_t column) { return original.columnType(column) == ColumnType::number; });
}

std::string TabsModel::barColumnName(int64_t column, const DocumentModel& document) {
  return barName(columnName(column, document));
}

// Without a stored cursor the end of the text counts, and a stored one past the end is pulled back
// to it.
int64_t TabsModel::barCursor() const {
  const int64_t length = queryLength(barText_);
  return cursor_ ? std::min(*cursor_, length) : length;
}

void TabsModel::barCursorMoved(int64_t position) {
  assertOnMain();
  // A report of the position the cursor already has leaves an open completion alone; only a real
  // move closes it.
  if (position == barCursor()) return;
  cursor_ = std::clamp<int64_t>(position, 0, queryLength(barText_));
  completion_.reset();
}

// selectedColumns are positions among the visible columns: with columns 0, 2 and 5 visible, a
// selection of 1 and 9 keeps column 2 and drops the 9. The bar is filled in only when it is blank
// and a column is left, so a query already typed is not overwritten.
void TabsModel::commandK(const std::vector<int64_t>& selectedColumns) {
  assertOnMain();
  const std::shared_ptr<DocumentModel> document = shownModel();
  const std::vector<int64_t> visible = visibleColumns(*document);
  std::vector<int64_t> kept;
  for (const int64_t selected : selectedColumns) {
    if (selected >= 0 && selected < static_cast<int64_t>(visible.size())) {
      kept.push_back(visible[static_cast<size_t>(selected)]);
    }
  }
  const bool prefill = BarChecker::isBlank(barText_) && !kept.empty();
  TelemetryProperties properties{{"via", "key"}};
  if (prefill) {
    std::string text = "select ";
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) text += ", ";
      text += barColumnName(kept[i], *document);
    }
    // Without a from the query reads the original, so only a result tab on show needs one.
    if (const auto tab = strip_.shown() != 0 ? strip_.tab(strip_.shown()) : nullptr) {
      // A tab's name is always quoted, whatever its characters.
      text += " from " + (tab->name() ? quotedName(*tab->name()) : tab->label());
    }
    setBarText(text + " ");
    properties.emplace("prefilled_columns", static_cast<int64_t>(kept.size()));
  }
  original_->telemetry().track("query_bar_focused", properties);
  barHasFocus_ = true;
  if (!prefill) {
    changed();
    return;
  }
  showAction("Started the query from " +
                 (kept.size() == 1 ? std::string("1 selected column")
                                   : std::to_string(kept.size()) + " selected columns"),
             StatusKind::done);
}

void TabsModel::insertColumnFromHeader(int64_t column) {
  assertOnMain();
  if (!barHasFocus_) return;
  const std::shared_ptr<DocumentModel> document = shownModel();
  const std::vector<int64_t> visible = visibleColumns(*document);
  if (column < 0 || column >= static_cast<int64_t>(visible.size())) return;
  const std::string name = barColumnName(visible[static_cast<size_t>(column)], *document);

  // The insertion point rounds a cursor inside a pair to the pair's start,
  // so the bar text never splits a character.
  const int64_t at = BarChecker::checkPosition(barText_, cursor_);
  // Positions in the bar are not byte offsets, so the point is converted before the text is cut.
  const auto byte = static_cast<size_t>(queryByteOffset(barText_, at));
  const std::string inserted = BarChecker::insertion(std::string_view(barText_).substr(0, byte), name);
  editingBar_ = true;
  setBarText(barText_.substr(0, byte) + inserted + barText_.substr(byte));
  editingBar_ = false;
  // Measured on inserted rather than on name, since insertion builds its text from both the name
  // and what precedes it.
  cursor_ = at + queryLength(inserted);
  completion_.reset();
  original_->telemetry().track("query_column_inserted", {{"via", "header_option_click"}});
  changed();
}

}  // namespace tsr
