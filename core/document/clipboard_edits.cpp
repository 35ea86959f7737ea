// Copy, cut, paste and clear of the selected cells.
//
// Each operation that waits takes what it needs on the main thread (the
// selection's bounds, copies of the table and overlay, the view's lists),
// holds the document only weakly while the pool works, and checks its
// refusals again once it is back: the user may have edited, sorted, saved
// or closed meanwhile.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/csv/paste_text.h"
#include "core/document/cells_edit.h"
#include "core/document/clipboard_text.h"
#include "core/document/document_model.h"
#include "core/foundation/log.h"
#include "core/foundation/retake.h"
#include "core/foundation/run_cancellable.h"
#include "core/foundation/telemetry_bucket.h"

namespace tsr {

namespace {

// The last position a closed range shows of 0 ..< count.
int64_t shownUpper(const ClosedRange& range, int64_t count) {
  // The range's end is inclusive and may lie past the view: an end of 9 with a count of 6 gives 5.
  // A count of 0 gives -1, which fileCells then sees as an end below its start.
  return std::min(range.upper(), count - 1);
}

// Asked twice in a paste, before the text is parsed and after, because the view can shrink in
// between.
bool showsCell(int64_t row, int64_t column, const ViewState& state) {
  return row >= 0 && column >= 0 && row < state.rowCount && column < state.columnCount;
}

// Lines may differ in length; lines of 2, 5 and 3 values give 5, and no lines give 0.
int64_t widestLine(const CellLines& lines) {
  size_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, line.size());
  return static_cast<int64_t>(widest);
}

}  // namespace

// Clips the selection first and only then maps it, so view positions outside the view never reach
// fileRow or fileColumn. Rows -2 to 9 in a view of 3 rows become view rows 0, 1 and 2. The two
// lists are independent, one entry per row and one per column, and neither is empty when a value
// is returned; clearFileCells needs that.
std::optional<DocumentModel::FileCells> DocumentModel::fileCells(const GridSelection& selection,
                                                                 const ViewState& state) {
  const int64_t firstRow = std::max<int64_t>(selection.rows.lower(), 0);
  const int64_t lastRow = shownUpper(selection.rows, state.rowCount);
  const int64_t firstColumn = std::max<int64_t>(selection.columns.lower(), 0);
  const int64_t lastColumn = shownUpper(selection.columns, state.columnCount);
  if (lastRow < firstRow || lastColumn < firstColumn) return std::nullopt;
  FileCells cells;
  cells.rows.reserve(static_cast<size_t>(lastRow - firstRow + 1));
  for (int64_t v = firstRow; v <= lastRow; ++v) cells.rows.push_back(state.fileRow(v));
  cells.columns.reserve(static_cast<size_t>(lastColumn - firstColumn + 1));
  for (int64_t v = firstColumn; v <= lastColumn; ++v) cells.columns.push_back(state.fileColumn(v));
  return cells;
}

Task<std::shared_ptr<std::string>> DocumentModel::buildClipboardText(
    const GridSelection& selection, const ViewState& state) const {
  // The lambda captures values by name and not this, so the pool works without the document and
  // its caller can let go of it meanwhile.
  return runCancellable(
      [rows = selection.rows, columns = selection.columns, table = table_, overlay = overlay_,
       shownRows = state.rows, shownColumns = state.columns] {
        return std::make_shared<std::string>(
            clipboardText(rows, columns, table, overlay, shownRows, shownColumns));
      },
      services_.runtime.compute());
}

// Main thread for the checks and the snapshot, pool for the text, main thread again for the status
// message. The text comes from the view as it was at the snapshot, even when an edit lands during
// the build.
Task<CopyResult> DocumentModel::copySelection() {
  const std::weak_ptr<DocumentModel> weak = weak_from_this();
  MainActor& main = services_.runtime.main();
  {
    // This strong reference covers the hop to the main thread only. It ends with the block, so the
    // longer wait for the pool does not keep a closed document alive.
    const auto self = shared_from_this();
    co_await ensureOn(main);
  }
  if (!selection_.current()) co_return CopyResult::nothing();
  const GridSelection kept = *selection_.current();
  // The limit is tested on the selection's own count, which knows nothing of the view. The count
  // in the status message is the clipped one taken below, so the two can differ when the selection
  // reaches past the grid.
  const int64_t count = kept.cellCount();
  if (count > copyCellLimit) {
    Log::logg("DocumentModel: a copy of " + std::to_string(count) + " cells was refused");
    services_.telemetry->track("selection_copy_refused",
                               {{"cells_bucket", TelemetryBucket::count(count)}});
    co_return CopyResult::tooLarge();
  }
  services_.telemetry->track("selection_copied", {{"cells_bucket", TelemetryBucket::count(count)}});
  const ViewState state = view();
  const int64_t shown = cellCount(kept, state);
  Task<std::shared_ptr<std::string>> building = buildClipboardText(kept, state);
  const std::shared_ptr<std::string> built = co_await building;
  std::string text = std::move(*built);

  std::shared_ptr<DocumentModel> self;
  // After the pool wait no member is read until retake succeeds; up to here the code uses only
  // locals.
  if (!co_await retake(weak, self, main)) co_return CopyResult::nothing();
  // The text is empty only when the selection missed the view altogether. One empty cell is
  // written as two quotes, so it still counts as a copy.
  if (text.empty()) co_return CopyResult::nothing();
  if (host_.showsStatus()) {
    host_.status(StatusMessage{"Copied " + cellCountText(shown), StatusKind::done});
  }
  co_return CopyResult::text(std::move(text));
}

// The text is built first and the cells are cleared after it, and the text is handed out only when
// the clear went through. A cut that fails or is refused on the way answers without text and
// leaves the cells as they were.
Task<CopyResult> DocumentModel::cutSelection() {
  const std::weak_ptr<DocumentModel> weak = weak_from_this();
  MainActor& main = services_.runtime.main();
  {
    const auto self = shared_from_this();
    co_await ensureOn(main);
  }
  if (editRefusal("cut")) co_return CopyResult::nothing();
  if (!selection_.current()) co_return CopyResult::nothing();
  const GridSelection kept = *selection_.current();
  const int64_t count = kept.cellCount();
  if (count > copyCellLimit) {
    Log::logg("DocumentModel: a cut of " + std::to_string(count) + " cells was refused");
    co_return CopyResult::tooLarge();
  }
  const ViewState state = view();
  const int64_t shown = cellCount(kept, state);
  // What the text is built from: an edit or sort that lands meanwhile moves
  // the view, not these file cells, unless it moves rows or columns.
  const std::optional<FileCells> cells = fileCells(kept, state);
  // Both numbers are compared again after the wait. The file positions in cells stand for the
  // copied cells only while neither has changed; otherwise the clear could blank other cells than
  // those in the text.
  const int64_t revision = overlay_.revision();
  const int64_t generation = lifecycle_.generation();
  Task<std::shared_ptr<std::string>> building = buildClipboardText(kept, state);
  const std::shared_ptr<std::string> built = co_await building;
  std::string text = std::move(*built);

  std::shared_ptr<DocumentModel> self;
  if (!co_await retake(weak, self, main)) co_return CopyResult::nothing();
  // Asked a second time because a save, for example, may have begun while the pool was working.
  if (editRefusal("cut")) co_return CopyResult::nothing();
  services_.telemetry->track("selection_cut", {{"cells_bucket", TelemetryBucket::count(count)}});
  if (text.empty() || !cells) co_return CopyResult::nothing();
  if (overlay_.revision() != revision || !lifecycle_.isCurrent(generation)) {
    Log::logg("DocumentModel: a cut cleared nothing: the rows or columns changed during it");
    co_return CopyResult::nothing();
  }
  // Clears by the file positions kept from the start, not by the current selection, which may have
  // moved during the build.
  if (!clearFileCells(*cells)) co_return CopyResult::nothing();
  if (host_.showsStatus()) {
    host_.status(StatusMessage{"Cut " + cellCountText(shown), StatusKind::done});
  }
  co_return CopyResult::text(std::move(text));
}

// A closed document is answered without a log line or telemetry; one that is not indexed is
// reported through refusePaste. pasteCells calls this before and after parsing.
std::optional<PasteRefusal> DocumentModel::pasteRefusal() {
  if (lifecycle_.isClosed()) return PasteRefusal::notIndexed;
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    (void)refusePaste(PasteRefusal::notIndexed);  // reported; the reason is the answer
    return PasteRefusal::notIndexed;
  }
  const std::optional<std::string> reason = editRefusal("paste");
  if (!reason) return std::nullopt;
  // Any reason other than "saving" is answered as draftChoicePending, so a reason added to
  // editRefusal gets that answer too until it has a case here.
  return *reason == "saving" ? PasteRefusal::saving : PasteRefusal::draftChoicePending;
}

// Returns the refusal it reports, so a caller can log, count and answer in one statement.
PasteResult DocumentModel::refusePaste(PasteRefusal reason) {
  const std::string raw(rawValue(reason));
  Log::logg("DocumentModel: a paste was refused: " + raw);
  services_.telemetry->track("paste_refused", {{"reason", raw}});
  return PasteResult::refused(reason);
}

void DocumentModel::pasteRefused(PasteRefusal reason) {
  assertOnMain();
  services_.telemetry->track("paste_refused", {{"reason", std::string(rawValue(reason))}});
}

Task<PasteResult> DocumentModel::pasteCells(std::string text) {
  const std::weak_ptr<DocumentModel> weak = weak_from_this();
  MainActor& main = services_.runtime.main();
  {
    const auto self = shared_from_this();
    co_await ensureOn(main);
  }
  // Built directly and not through refusePaste: pasteRefusal has already reported a document that
  // is not indexed, and a second report would count that paste twice.
  if (std::optional<PasteRefusal> refusal = pasteRefusal()) co_return PasteResult::refused(*refusal);
  // A selection reaching above or left of the grid has no top-left cell.
  const std::optional<GridSelection>& selected = selection_.current();
  // Only the top-left cell must be in view. The far end may lie past the edge, since applyPaste
  // clips it.
  if (!selected || !showsCell(selected->rows.lower(), selected->columns.lower(), view())) {
    co_return refusePaste(PasteRefusal::noActiveCell);
  }
  const GridSelection kept = *selection_.current();
  // A handle, as for copied text: the parsed cells move back, uncopied.
  Task<std::shared_ptr<PasteText::Parsed>> parsing = runCancellable(
      [text = std::move(text)] {
        return std::make_shared<PasteText::Parsed>(PasteText::parse(text, copyCellLimit));
      },
      services_.runtime.compute());
  const std::shared_ptr<PasteText::Parsed> read = co_await parsing;
  PasteText::Parsed parsed = std::move(*read);

  std::shared_ptr<DocumentModel> self;
  if (!co_await retake(weak, self, main)) co_return PasteResult::refused(PasteRefusal::notIndexed);
  if (std::optional<PasteRefusal> refusal = pasteRefusal()) co_return PasteResult::refused(*refusal);
  switch (parsed.kind) {
    case PasteText::Parsed::Kind::empty:
      co_return refusePaste(PasteRefusal::nothingToPaste);
    case PasteText::Parsed::Kind::tooLarge:
      co_return refusePaste(PasteRefusal::tooLarge);
    case PasteText::Parsed::Kind::rows:
      break;
  }
  // A filter that landed meanwhile may have taken the kept cell out of view.
  if (!showsCell(kept.rows.lower(), kept.columns.lower(), view())) {
    co_return refusePaste(PasteRefusal::noActiveCell);
  }
  // applyPaste runs without suspending, so the refusals and the visible top-left cell checked
  // above still hold while it writes.
  co_return applyPaste(std::move(parsed.rows), kept);
}

// Settles on a list of lines by one of three ways (fill, cut at the edge, grow), then maps view
// positions to file positions and commits everything as one edit. It relies on the caller for a
// top-left cell inside the view.
PasteResult DocumentModel::applyPaste(CellLines block, const GridSelection& at) {
  const ViewState state = view();
  const int64_t viewRows = state.rowCount;
  const int64_t viewColumns = state.columnCount;
  const int64_t rowLo = at.rows.lower();
  const int64_t columnLo = at.columns.lower();

  CellLines values;
  std::string_view shape = "block";
  int64_t leftOut = 0;
  std::optional<CSVTable> grown;
  if (block.size() == 1 && block.front().size() == 1) {
    const int64_t cells = cellCount(at, state);
    const std::string& value = block.front().front();
    int64_t bytes = 0;
    // The multiplication is checked first because the byte total itself could overflow. A 300-byte
    // value over 1,000,000 cells is 300,000,000 bytes, above the 268,435,456 allowed, and is
    // refused; 200 bytes would pass. A value going into one cell skips this test.
    const bool tooManyBytes =
        cells > 1 && (__builtin_mul_overflow(static_cast<int64_t>(value.size()), cells, &bytes) ||
                      bytes > fillByteLimit);
    if (cells > copyCellLimit || tooManyBytes) return refusePaste(PasteRefusal::tooLarge);
    // At least 1, as the top-left cell is in view. Rows 2 to 9 in a view of 6 rows end at row 5,
    // which makes 4 rows.
    const int64_t rows = shownUpper(at.rows, viewRows) - rowLo + 1;
    const int64_t columns = shownUpper(at.columns, viewColumns) - columnLo + 1;
    shape = cells == 1 ? "single" : "fill";
    values.assign(static_cast<size_t>(rows),
                  std::vector<std::string>(static_cast<size_t>(columns), value));
  } else if (!identity_.isUntitled() || identity_.isEmptySheet()) {
    // With 10 view columns and a start at column 7 the room is 3, so a line of 5 values writes 3
    // and adds 2 to leftOut.
    const int64_t room = viewColumns - columnLo;
    values.reserve(block.size());
    for (size_t i = 0; i < block.size(); ++i) {
      std::vector<std::string>& line = block[i];
      const int64_t length = static_cast<int64_t>(line.size());
      // Goes on to the next line instead of stopping, so that leftOut also counts the lines
      // further down.
      if (rowLo + static_cast<int64_t>(i) >= viewRows) {
        leftOut += length;
        continue;
      }
      if (length > room) {
        leftOut += length - room;
        line.resize(static_cast<size_t>(room));
      }
      values.push_back(std::move(line));
    }
  } else {
    // Needed sizes are in view positions. A block of 3 lines by 2 values at row 4, column 2 needs
    // 7 rows and 4 columns; a view of 5 by 3 then lacks 2 rows and 1 column, and those are added
    // to the table's own size.
    const int64_t needRows = rowLo + static_cast<int64_t>(block.size());
    const int64_t needColumns = columnLo + widestLine(block);
    if (viewRows < needRows || viewColumns < needColumns) {
      grown = table_.grown(table_.rowCount() + std::max<int64_t>(needRows - viewRows, 0),
                           table_.columnCount() + std::max<int64_t>(needColumns - viewColumns, 0));
    }
    values = std::move(block);
  }

  // View positions past the view's edge are the rows and columns growth
  // appends, after the document's own.
  const int64_t width = widestLine(values);
  const int64_t height = static_cast<int64_t>(values.size());
  // Taken from the document, not the view, and before the grown table is committed. When a filter
  // shows 3 of 100 rows, view row 3 maps to file row 100, the first appended one, and not to a
  // hidden row.
  const int64_t documentRows = rowCount();
  const int64_t documentColumns = columnCount();
  std::vector<int64_t> rows(static_cast<size_t>(height));
  for (int64_t i = 0; i < height; ++i) {
    const int64_t v = rowLo + i;
    rows[static_cast<size_t>(i)] = v < viewRows ? state.fileRow(v) : documentRows + (v - viewRows);
  }
  std::vector<int64_t> columns(static_cast<size_t>(width));
  for (int64_t j = 0; j < width; ++j) {
    const int64_t w = columnLo + j;
    columns[static_cast<size_t>(j)] =
        w < viewColumns ? state.fileColumn(w) : documentColumns + (w - viewColumns);
  }
  // The lines are moved into the edit here, which is why width and height were measured earlier.
  const Edit edit = cellsEdit(rows, columns, std::move(values), state.fileRow(rowLo),
                              state.fileColumn(columnLo));
  const int64_t written = edit.cellCount();
  const bool grew = grown.has_value();
  // A failed commit is answered as zero cells, and the selection stays where it was.
  if (!commitCells(edit, std::move(grown))) return PasteResult::pasted(0, 0);

  const int64_t lastRow = rowLo + height - 1;
  // When all the lines are empty the width is 0 and the end would fall before the start, which is
  // no range to dereference below. Counting at least one column keeps the end at columnLo.
  const int64_t lastColumn = columnLo + std::max<int64_t>(width, 1) - 1;
  selection_.moveTo(
      GridSelection(*ClosedRange::of(rowLo, lastRow), *ClosedRange::of(columnLo, lastColumn)));
  refreshSelectionSummary();
  services_.telemetry->track("cells_pasted", {{"cells_bucket", TelemetryBucket::count(written)},
                                              {"shape", std::string(shape)},
                                              {"left_out_bucket", TelemetryBucket::count(leftOut)},
                                              {"grew", grew}});
  std::string where = cellReference(rowLo, columnLo);
  if (lastRow > rowLo || lastColumn > columnLo) where += ":" + cellReference(lastRow, lastColumn);
  if (host_.showsStatus()) {
    host_.status(StatusMessage{"Pasted " + cellCountText(written) + " into " + where,
                               StatusKind::done});
  }
  return PasteResult::pasted(written, leftOut);
}

// Only an edit that changed something leaves an undo entry. Writing values that were already there
// answers true without one, so undo has no step that does nothing.
bool DocumentModel::commitCells(const Edit& edit, std::optional<CSVTable> table) {
  Applied applied = apply(edit, std::move(table));
  switch (applied.kind) {
    case Applied::Case::journaled:
      history_.record(UndoEntry{std::move(*applied.inverse)});
      return true;
    case Applied::Case::unchanged:
      return true;
    case Applied::Case::failed:
      break;
  }
  return false;
}

// Unlike copy and cut, the limit applies to the clipped count: a selection of 2,000,000 rows by
// one column over a view of 500 rows counts as 500 cells and is cleared.
std::optional<int64_t> DocumentModel::clearCells(const GridSelection& selection) {
  const ViewState state = view();
  const int64_t count = cellCount(selection, state);
  if (count == 0) return std::nullopt;
  if (count > copyCellLimit) {
    Log::logg("DocumentModel: a clear of " + std::to_string(count) + " cells was refused");
    refuse("clear", "too_large");
    return std::nullopt;
  }
  const std::optional<FileCells> cells = fileCells(selection, state);
  if (!cells) return std::nullopt;
  return clearFileCells(*cells);
}

// Shared by cut, which brings positions kept from before its wait, and by clearCells, which maps
// the current view. Both stay within copyCellLimit before they come here, which bounds the blanks
// built below. The answer is the area covered, including cells that were blank already.
std::optional<int64_t> DocumentModel::clearFileCells(const FileCells& cells) {
  const int64_t count =
      static_cast<int64_t>(cells.rows.size()) * static_cast<int64_t>(cells.columns.size());
  // Writes empty values over the cells; the rows and columns themselves stay.
  CellLines blanks(cells.rows.size(), std::vector<std::string>(cells.columns.size()));
  const Edit edit = cellsEdit(cells.rows, cells.columns, std::move(blanks), cells.rows.front(),
                              cells.columns.front());
  if (!commitCells(edit, std::nullopt)) return std::nullopt;
  return count;
}

// Runs without a wait, so one check of the refusals is enough. A refusal, no selection, too many
// cells and a failed edit all answer 0.
int64_t DocumentModel::clearSelection(ClearVia via) {
  assertOnMain();
  if (editRefusal("clear")) return 0;
  if (!selection_.current()) return 0;
  const std::optional<int64_t> count = clearCells(*selection_.current());
  if (!count) return 0;
  // Tracked here and not in clearFileCells, so a cut is counted as a cut and not as a clear as
  // well.
  services_.telemetry->track("cells_cleared", {{"cells_bucket", TelemetryBucket::count(*count)},
                                               {"via", std::string(rawValue(via))}});
  return *count;
}

}  // namespace tsr
