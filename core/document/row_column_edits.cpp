/*
 * Turns the selection, or for a rename a given column, into edits of the table's rows and columns.
 * An edit method hops to the main thread, checks that the edit is allowed, translates shown
 * positions into file positions and hands the edit to commitTableEdit. That journals it, records
 * the undo entry and installs a view whose column keys follow the edit. After a commit the method
 * reports the event and, except for a rename, selects what was inserted or moved, or a neighbour
 * of what was deleted. A result of false means that no edit was committed.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/document/remap_keys.h"
#include "core/foundation/telemetry_bucket.h"

namespace tsr {

namespace {

constexpr const char* kRowOrderLock = "Remove the sort and filter chips to change the row order.";
constexpr const char* kLastRow = "A sheet keeps at least one row.";
constexpr const char* kLastColumn = "A sheet keeps at least one column.";

struct ViaName {
  TableEditVia via;
  std::string_view raw;
};
// Read in both directions, so a name from rawValue() parses back to the same value. A new
// TableEditVia needs a row here, or it is reported as "menu".
constexpr ViaName kVias[] = {
    {TableEditVia::menu, "menu"},
    {TableEditVia::contextMenu, "context_menu"},
    {TableEditVia::drag, "drag"},
    {TableEditVia::doubleClick, "double_click"},
};

// A column or key survives a map when it lies inside it with an entry of 0 or
// more.
std::optional<int64_t> carried(int64_t column, const std::vector<int64_t>& map) {
  // With the map {0, 2, -1}, column 1 goes to 2, column 2 is dropped, and column 3 lies outside
  // and is dropped too.
  if (column < 0 || column >= static_cast<int64_t>(map.size())) return std::nullopt;
  const int64_t to = map[static_cast<size_t>(column)];
  if (to < 0) return std::nullopt;
  return to;
}

}  // namespace

std::string_view rawValue(TableEditVia via) {
  for (const ViaName& entry : kVias) {
    if (entry.via == via) return entry.raw;
  }
  return "menu";
}

// Unlike rawValue(), this has no fallback: an unknown name gives an empty result.
std::optional<TableEditVia> tableEditViaFromRawValue(std::string_view raw) {
  for (const ViaName& entry : kVias) {
    if (entry.raw == raw) return entry.via;
  }
  return std::nullopt;
}

std::string DocumentModel::columnName(int64_t column) const {
  assertOnMain();
  return overlay_.columnName(column, table_);
}

std::string DocumentModel::columnHeader(int64_t column) const {
  assertOnMain();
  return overlay_.headerName(column, table_);
}

bool DocumentModel::canRename() const {
  assertOnMain();
  return table_.dialect().hasHeader && !identity_.isEmptySheet();
}

// Hide steps affect columns and leave the row order alone, so they don't lock. One step of another
// kind is enough, since shown neighbours then need not be neighbours in the file.
std::optional<std::string> DocumentModel::rowOrderLock() const {
  assertOnMain();
  for (const ViewStep& step : *book_.steps()) {
    if (step.op() != ViewOp::hide) return std::string(kRowOrderLock);
  }
  return std::nullopt;
}

// Compares with the document's row count, not the shown one: if a filter shows 3 of 10 rows, all 3
// may be deleted.
std::optional<std::string> DocumentModel::deleteRowsLock() {
  assertOnMain();
  if (!selection_.current()) return std::nullopt;
  const std::optional<IndexSet> rows = fileRows(selection_.current()->rows);
  if (rows && rows->count() >= rowCount()) return std::string(kLastRow);
  return std::nullopt;
}

std::optional<std::string> DocumentModel::deleteColumnsLock() {
  assertOnMain();
  if (!selection_.current()) return std::nullopt;
  return deleteColumnsLock(selection_.current()->columns);
}

// Counts shown columns, so hidden ones don't help. With 4 shown, the range 0 to 9 is cut to 0 to 3
// and locked, while 1 to 9 leaves one column and passes.
std::optional<std::string> DocumentModel::deleteColumnsLock(ClosedRange columns) {
  assertOnMain();
  const int64_t shown = view().columnCount;
  const int64_t upper = std::min(columns.upper(), shown - 1);
  if (upper - columns.lower() + 1 >= shown) return std::string(kLastColumn);
  return std::nullopt;
}

// Maps shown rows to a set of file rows. The upper end is cut to the view, and a range with
// nothing left inside gives an empty result.
std::optional<IndexSet> DocumentModel::fileRows(const ClosedRange& viewRows) {
  const ViewState state = view();
  const int64_t lower = viewRows.lower();
  const int64_t upper = std::min(viewRows.upper(), state.rowCount - 1);
  if (lower < 0 || upper < lower) return std::nullopt;
  IndexSet set;
  // Without a row list, shown and file positions are the same, so one range does and nothing is
  // sorted.
  if (!state.rows) {
    set.insertRange(lower, upper);
    return set;
  }
  // Sorted first, then taken as runs: one pass, whatever order the view has.
  std::vector<uint32_t> rows(state.rows->begin() + lower, state.rows->begin() + upper + 1);
  std::sort(rows.begin(), rows.end());
  size_t start = 0;
  // Runs one step past the end so that the last run is closed too; the size test comes first and
  // keeps rows[i] in bounds. Shown rows 7, 2, 3 sort to 2, 3, 7 and give the ranges 2 to 3 and 7
  // to 7.
  for (size_t i = 1; i <= rows.size(); ++i) {
    if (i == rows.size() || rows[i] > rows[i - 1] + 1) {
      set.insertRange(rows[start], rows[i - 1]);
      start = i;
    }
  }
  return set;
}

// The common gate for edits that work on the selected range. The pair holds shown positions, both
// ends included, cut to the view: a selection of 2 to 9 with 5 shown gives 2 to 4. deleteRows
// makes its own checks, as it needs a set of file rows.
std::optional<std::pair<int64_t, int64_t>> DocumentModel::tableEditRange(std::string_view op,
                                                                         bool rows) {
  if (lifecycle_.isClosed()) return std::nullopt;
  if (editRefusal(op)) return std::nullopt;
  if (phase_.kind() != DocumentPhase::Case::indexed || !selection_.current()) return std::nullopt;
  const ViewState state = view();
  const ClosedRange& range = rows ? selection_.current()->rows : selection_.current()->columns;
  const int64_t shown = rows ? state.rowCount : state.columnCount;
  const int64_t lower = range.lower();
  const int64_t upper = std::min(range.upper(), shown - 1);
  if (lower < 0 || upper < lower) return std::nullopt;
  return std::pair{lower, upper};
}

Task<bool> DocumentModel::insertRows(RowSide side, TableEditVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  const auto range = tableEditRange("insert_rows", true);
  if (!range) co_return false;
  // Beyond refusing, this makes the shown positions usable as file rows below: without a sort or
  // filter the two are equal.
  if (rowOrderLock()) {
    refuse("insert_rows", "view_active");
    co_return false;
  }
  const auto [lower, upper] = *range;
  // Inserts as many rows as are selected. For rows 2 to 4, below gives position 5 and above gives
  // 2, with a count of 3 in both cases.
  const int64_t at = side == RowSide::below ? upper + 1 : lower;
  const int64_t count = upper - lower + 1;
  Task<bool> committed = commitTableEdit(Edit::insertRows(at, count), "insert_rows");
  if (!co_await committed) co_return false;
  reportTableEdit("rows_inserted", count, via);
  selectRows(at, at + count);
  co_return true;
}

// Works under a sort or filter as well, because fileRows() finds the rows behind the shown ones,
// wherever they lie in the file.
Task<bool> DocumentModel::deleteRows(TableEditVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed() || editRefusal("delete_rows")) co_return false;
  if (phase_.kind() != DocumentPhase::Case::indexed || !selection_.current()) co_return false;
  // Taken before the commit, which replaces the view; afterwards it tells where the selection was.
  const int64_t oldLowest = selection_.current()->rows.lower();
  std::optional<IndexSet> rows = fileRows(selection_.current()->rows);
  if (!rows || rows->empty()) co_return false;
  if (rows->count() >= rowCount()) {
    refuse("delete_rows", "last_row");
    co_return false;
  }
  const int64_t count = rows->count();
  Task<bool> committed = commitTableEdit(Edit::deleteRows(std::move(*rows)), "delete_rows");
  if (!co_await committed) co_return false;
  reportTableEdit("rows_deleted", count, via);
  const int64_t shown = view().rowCount;
  // A filter can leave nothing to show although the document still has rows; there is then nothing
  // to select.
  if (shown < 1) {
    selection_.moveTo(std::nullopt);
    refreshSelectionSummary();
  } else {
    // Deleting the last two of 10 shown rows leaves 8, so old position 8 becomes 7, the new last
    // row.
    const int64_t row = std::min(oldLowest, shown - 1);
    selectRows(row, row + 1);
  }
  co_return true;
}

// The target is a gap counted before the move, from 0 up to and including the row count, where the
// latter means the end.
Task<bool> DocumentModel::moveRows(int64_t to, TableEditVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  const auto range = tableEditRange("move_rows", true);
  if (!range) co_return false;
  if (rowOrderLock()) {
    refuse("move_rows", "view_active");
    co_return false;
  }
  const auto [lower, upper] = *range;
  const int64_t rows = rowCount();
  const int64_t count = upper - lower + 1;
  if (to < 0 || to > rows || upper + 1 > rows) co_return false;
  if (!(to < lower || to > upper + 1)) co_return false;  // the order would not change
  Task<bool> committed = commitTableEdit(Edit::moveRows(lower, count, to, false), "move_rows");
  if (!co_await committed) {
    co_return false;
  }
  reportTableEdit("rows_moved", count, via);
  // Moving down, the block's own rows vanish from above the gap: rows 2 to 4 moved to 7 start at 7
  // - 3 = 4. Moving up, they start at the gap itself.
  const int64_t start = to < lower ? to : to - count;
  selectRows(start, start + count);
  co_return true;
}

Task<bool> DocumentModel::insertColumns(ColumnSide side, TableEditVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  const ViewState state = view();
  const auto range = tableEditRange("insert_columns", false);
  if (!range) co_return false;
  const auto [lower, upper] = *range;
  const int64_t count = upper - lower + 1;
  // The gap is chosen in file columns, next to the selection's edge. If the shown columns 1 and 2
  // are file columns 1 and 4, right inserts at 5 and left at 1.
  const int64_t at =
      side == ColumnSide::right ? state.fileColumn(upper) + 1 : state.fileColumn(lower);
  Task<bool> committed = commitTableEdit(Edit::insertColumns(at, count), "insert_columns");
  if (!co_await committed) {
    co_return false;
  }
  reportTableEdit("columns_inserted", count, via);
  std::vector<int64_t> inserted;
  for (int64_t column = at; column < at + count; ++column) inserted.push_back(column);
  selectColumns(inserted);
  co_return true;
}

Task<bool> DocumentModel::deleteColumns(TableEditVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  const ViewState state = view();
  const auto range = tableEditRange("delete_columns", false);
  if (!range) co_return false;
  const auto [lower, upper] = *range;
  const int64_t oldLowest = selection_.current()->columns.lower();
  // Both ends are in order here, since tableEditRange() has found a shown column at or after
  // lower, so the range can be dereferenced.
  if (deleteColumnsLock(*ClosedRange::of(lower, selection_.current()->columns.upper()))) {
    refuse("delete_columns", "last_column");
    co_return false;
  }
  IndexSet columns;
  // Goes through the shown columns one by one, so hidden columns between them stay in the file.
  for (int64_t column = lower; column <= upper; ++column) columns.insert(state.fileColumn(column));
  const int64_t count = columns.count();
  Task<bool> committed = commitTableEdit(Edit::deleteColumns(std::move(columns)), "delete_columns");
  if (!co_await committed) {
    co_return false;
  }
  reportTableEdit("columns_deleted", count, via);
  const ViewState after = view();
  if (after.columnCount < 1) {
    selection_.moveTo(std::nullopt);
    refreshSelectionSummary();
  } else {
    // The old lowest position is a shown one, cut to the new last column, and turned into a file
    // column because selectColumns() expects those.
    selectColumns({after.fileColumn(std::min(after.columnCount - 1, oldLowest))});
  }
  co_return true;
}

// Takes a gap between shown columns, while the edit needs one contiguous block and a gap in file
// columns; the steps below translate both.
Task<bool> DocumentModel::moveColumns(int64_t to, TableEditVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  const ViewState state = view();
  const int64_t shown = state.columnCount;
  const auto range = tableEditRange("move_columns", false);
  if (!range) co_return false;
  const auto [lower, upper] = *range;
  if (to < 0 || to > shown || !(to < lower || to > upper + 1)) co_return false;
  const int64_t from = state.fileColumn(lower);
  const int64_t last = state.fileColumn(upper);
  // Spans the file columns from first to last, so hidden columns in between move along: shown
  // columns at file positions 1 and 4 make a block of 4.
  const int64_t count = last - from + 1;
  // The gap before a shown column becomes that column's file position. The gap after the last one
  // has no column to ask: with a column list it lies just behind the last shown column, and
  // without one it is already a file position.
  int64_t target = to;
  if (to < shown) {
    target = state.fileColumn(to);
  } else if (state.columns) {
    target = state.fileColumn(shown - 1) + 1;
  }
  const int64_t columns = columnCount();
  if (last + 1 > columns || target < 0 || target > columns) co_return false;
  if (!(target < from || target > last + 1)) co_return false;
  Task<bool> committed =
      commitTableEdit(Edit::moveColumns(from, count, target, false), "move_columns");
  if (!co_await committed) {
    co_return false;
  }
  // Reports the selected shown columns, not count, which may include hidden ones.
  reportTableEdit("columns_moved", upper - lower + 1, via);
  const int64_t start = target < from ? target : target - count;
  std::vector<int64_t> moved;
  for (int64_t column = start; column < start + count; ++column) moved.push_back(column);
  selectColumns(moved);
  co_return true;
}

// The column is a shown position, independent of the selection, and is translated before the edit
// is made.
Task<bool> DocumentModel::renameColumn(int64_t column, std::string name, TableEditVia via) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  const ViewState state = view();
  if (!canRename()) co_return false;
  if (column < 0 || column >= state.columnCount) co_return false;
  if (editRefusal("rename_column")) co_return false;
  if (phase_.kind() != DocumentPhase::Case::indexed) co_return false;
  const int64_t fileColumn = state.fileColumn(column);
  // An unchanged name ends here, so it leaves no journal or undo entry.
  if (overlay_.headerName(fileColumn, table_) == name) co_return false;
  Task<bool> committed =
      commitTableEdit(Edit::renameColumn(fileColumn, std::move(name)), "rename_column");
  if (!co_await committed) {
    co_return false;
  }
  services_.telemetry->track("column_renamed", {{"via", std::string(rawValue(via))}});
  co_return true;
}

void DocumentModel::columnRenameStarted(TableEditVia via) {
  assertOnMain();
  services_.telemetry->track("column_rename_started", {{"via", std::string(rawValue(via))}});
}

void DocumentModel::columnRenameCancelled(TableEditVia via) {
  assertOnMain();
  services_.telemetry->track("column_rename_cancelled", {{"via", std::string(rawValue(via))}});
}

// Calls refuse() whenever the order is locked, so it belongs to an attempted drag; rowOrderLock()
// answers the same question without that.
std::optional<std::string> DocumentModel::rowDragRefused() {
  assertOnMain();
  std::optional<std::string> lock = rowOrderLock();
  if (lock) refuse("move_rows", "view_active");
  return lock;
}

// Runs on the main thread for an edit already checked. The callers hold the document alive across
// the await in here.
Task<bool> DocumentModel::commitTableEdit(Edit edit, std::string op) {
  // The view and the column count must be taken before apply() changes the table: undo returns to
  // this view, and the index map starts from this count.
  const ViewSnapshot before = book_.undoSnapshot();
  const int64_t columnsBefore = columnCount();
  Applied applied = apply(edit, std::nullopt);
  // Any outcome but a journaled one stops here, with no undo entry and the view untouched.
  if (applied.kind != Applied::Case::journaled) co_return false;
  history_.record(UndoEntry{TableChange{std::move(op), std::move(*applied.inverse), before}});

  const std::optional<std::vector<int64_t>> map = edit.indexMap(false, columnsBefore);
  ViewSnapshot next = map ? remapView(before, *map) : before;
  // The row list belongs to the table before the edit, so it isn't carried over.
  next.rows = nullptr;
  next.needsReapply = false;
  const Edit::Case kind = edit.kind();
  // Row edits change which rows exist or where they lie while the view's steps can stay the same,
  // so they are installed with force; column edits and renames are not.
  const bool force = kind == Edit::Case::insertRows || kind == Edit::Case::deleteRows ||
                     kind == Edit::Case::restoreRows || kind == Edit::Case::moveRows;
  // Waiting for the job lets the callers read the new view when they set the selection.
  if (std::optional<Task<void>> job = install(next, std::nullopt, force)) {
    Task<void> running = std::move(*job);
    co_await running;
    co_await ensureOn(services_.runtime.main());
  }
  co_return true;
}

void DocumentModel::reportTableEdit(std::string_view event, int64_t count, TableEditVia via) {
  services_.telemetry->track(event, {{"count_bucket", TelemetryBucket::count(count)},
                                     {"via", std::string(rawValue(via))}});
}

// Takes a half-open range, while ClosedRange includes its end: 5 and 8 select rows 5 to 7 across
// the shown columns. Equal ends clear the selection.
void DocumentModel::selectRows(int64_t from, int64_t to) {
  const int64_t columns = view().columnCount;
  std::optional<ClosedRange> rows = ClosedRange::of(from, to - 1);
  std::optional<ClosedRange> all = ClosedRange::of(0, columns - 1);
  if (from != to && rows && all) {
    selection_.moveTo(GridSelection(*rows, *all));
  } else {
    selection_.moveTo(std::nullopt);
  }
  refreshSelectionSummary();
}

// Takes file columns and selects the whole shown span from the least to the greatest. Hidden
// columns are passed over; if none is shown, or the view has no rows, the selection is cleared.
void DocumentModel::selectColumns(const std::vector<int64_t>& columns) {
  const ViewState state = view();
  std::optional<int64_t> least;
  std::optional<int64_t> greatest;
  for (const int64_t column : columns) {
    const std::optional<int64_t> shown =
        state.columns ? state.viewColumn(column) : std::optional<int64_t>(column);
    if (!shown) continue;
    least = least ? std::min(*least, *shown) : *shown;
    greatest = greatest ? std::max(*greatest, *shown) : *shown;
  }
  std::optional<ClosedRange> rows = ClosedRange::of(0, state.rowCount - 1);
  if (least && rows) {
    selection_.moveTo(GridSelection(*rows, *ClosedRange::of(*least, *greatest)));
  } else {
    selection_.moveTo(std::nullopt);
  }
  refreshSelectionSummary();
}

// Carries a view through a column change. After deleting column 1 of 3, the map is {0, -1, 1}: a
// sort on column 2 becomes one on 1, and a filter on column 1 goes. The remaining steps keep their
// order.
ViewSnapshot DocumentModel::remapView(const ViewSnapshot& snapshot,
                                      const std::vector<int64_t>& columns) {
  ViewSnapshot result = snapshot;
  std::vector<ViewStep> steps;
  steps.reserve(snapshot.steps->size());
  for (const ViewStep& step : *snapshot.steps) {
    if (const auto* sort = std::get_if<ViewStep::Sort>(&step.step)) {
      if (std::optional<int64_t> to = carried(sort->column, columns)) {
        steps.push_back(ViewStep::sort(*to, sort->ascending));
      }
    } else if (const auto* filter = std::get_if<Filter>(&step.step)) {
      if (std::optional<int64_t> to = carried(filter->column, columns)) {
        // Copied whole and then given its new column, so that the filter's other settings stay.
        ViewStep moved = step;
        std::get<Filter>(moved.step).column = *to;
        steps.push_back(std::move(moved));
      }
    } else if (const auto* hide = std::get_if<ViewStep::Hide>(&step.step)) {
      if (std::optional<int64_t> to = carried(hide->column, columns)) {
        steps.push_back(ViewStep::hide(*to));
      }
    }
  }
  result.steps = ViewSteps(std::move(steps));
  // remapKeys() empties the map it is given, so it gets copies here: the snapshot passed in is
  // also the one kept for undo.
  result.overrides = remapKeys(snapshot.overrides, columns);
  result.types = remapKeys(snapshot.types, columns);
  result.aligns = remapKeys(snapshot.aligns, columns);
  result.kinds = remapKeys(snapshot.kinds, columns);
  return result;
}

}  // namespace tsr
