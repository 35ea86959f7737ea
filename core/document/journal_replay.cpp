/*
 * Replays journaled edits in order over a table, carrying a table and an overlay that must always
 * match. For each edit the table is first laid out as that edit expects, then grown if allowed,
 * and only then is the edit applied. An edit that fails at one of these stages is logged and
 * skipped, and the replay goes on with the next.
 */
#include "core/document/journal_replay.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/foundation/app_error.h"
#include "core/foundation/log.h"

namespace tsr {

namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();

// Lines may differ in length, so the widest one counts: two lines of 3 and 5 fields at row 2,
// column 1 need 4 rows and 6 columns. The bounds are tested by subtraction, because the sums
// themselves could overflow.
std::optional<CellExtent> rectangleExtent(int64_t row, int64_t column, const CellLines& values) {
  if (row < 0 || column < 0) return std::nullopt;
  const auto lines = static_cast<int64_t>(values.size());
  int64_t widest = 0;
  for (const auto& line : values) widest = std::max(widest, static_cast<int64_t>(line.size()));
  if (row > kMaxInt - lines || column > kMaxInt - widest) return std::nullopt;
  return CellExtent{row + lines, column + widest};
}

// Title count and header flag, the two things a journal line's layout names.
bool sameLayout(const HeaderLayout& a, const HeaderLayout& b) {
  return a.titles == b.titles && a.hasHeader == b.hasHeader;
}

}  // namespace

std::optional<CellExtent> cellExtent(const Edit& edit) {
  if (const auto* op = edit.get<Operation>()) {
    // The largest int64_t is refused as a position because adding 1 to it would overflow.
    if (op->row < 0 || op->column < 0 || op->row == kMaxInt || op->column == kMaxInt) {
      return std::nullopt;
    }
    return CellExtent{op->row + 1, op->column + 1};
  }
  if (const auto* cells = edit.get<Edit::SetCells>()) {
    return rectangleExtent(cells->row, cells->column, cells->values);
  }
  if (const auto* set = edit.get<Edit::SetBlocks>()) {
    if (set->blocks.empty()) return std::nullopt;
    CellExtent largest;
    for (const CellBlock& block : set->blocks) {
      const auto extent = rectangleExtent(block.row, block.column, block.values);
      // One block without an extent rejects the whole edit. Rows and columns are maximised
      // separately: blocks needing 4 by 2 and 1 by 9 give 4 by 9.
      if (!extent) return std::nullopt;
      largest.rows = std::max(largest.rows, extent->rows);
      largest.columns = std::max(largest.columns, extent->columns);
    }
    return largest;
  }
  return std::nullopt;
}

SheetFit fitSheet(const CSVTable& table, const Overlay& overlay, const Edit& edit) {
  const auto extent = cellExtent(edit);
  // An edit without an extent passes as fitting without growth; overlay.apply decides about it
  // later.
  if (!extent) return {};
  // An overlay axis, when there is one, holds the edited count, which can differ from the table's
  // own.
  const int64_t rows = overlay.rowAxis() ? overlay.rowAxis()->count() : table.rowCount();
  const int64_t columns = overlay.columnAxis() ? overlay.columnAxis()->count() : table.columnCount();
  const int64_t missingRows = std::max<int64_t>(extent->rows - rows, 0);
  const int64_t missingColumns = std::max<int64_t>(extent->columns - columns, 0);
  if (missingRows == 0 && missingColumns == 0) return {};
  if ((missingRows > 0 && extent->rows > Overlay::kMaxInsertCount) ||
      (missingColumns > 0 && extent->columns > Overlay::kMaxInsertCount)) {
    return SheetFit{false, std::nullopt};
  }
  // Both sums stay below twice the limit: the table's own counts are below
  // the limit too whenever something is missing.
  return SheetFit{true, table.grown(table.rowCount() + missingRows, table.columnCount() + missingColumns)};
}

HeaderLayout draftBaseLayout(const DraftInfo& info, const CSVTable& table) {
  if (info.titleLines || table.lettered()) return table.detected();
  const bool legacyHeader = table.source() ? table.source()->titles().legacyHasHeader : true;
  return HeaderLayout(0, legacyHeader);
}

ReplayedJournal replayEdits(CSVTable table, const std::vector<Edit>& edits,
                            const std::vector<std::optional<HeaderLayout>>& layouts,
                            const HeaderLayout& base, bool growSheet,
                            std::optional<int64_t> savedLines) {
  ReplayedJournal out{std::move(table), false, Overlay(), std::nullopt};
  CSVTable& current = out.table;
  Overlay& overlay = out.overlay;
  if (savedLines && *savedLines == 0) out.savedOverlay = overlay;

  for (size_t i = 0; i < edits.size(); ++i) {
    const Edit& edit = edits[i];
    // Taken before edit i is applied, and skipped edits count too: a value of 3 captures the state
    // after edits 0, 1 and 2 were handled.
    if (savedLines && *savedLines == static_cast<int64_t>(i)) out.savedOverlay = overlay;

    const HeaderLayout layout = i < layouts.size() && layouts[i] ? *layouts[i] : base;
    if (!sameLayout(layout, current.layout())) {
      const int64_t needed = layout.titles + (layout.hasHeader ? 1 : 0);
      std::optional<Overlay> carried;
      std::optional<CSVTable> relaid;
      if (layout.titles >= 0 && !current.lettered() && layout.titles < kMaxInt &&
          needed < static_cast<int64_t>(current.starts()->size())) {
        relaid = current.withLayout(layout.titles, layout.hasHeader);
        carried = overlay.adapted(current, *relaid);
      }
      // Table and overlay are still untouched here, so the next edit starts from a matching pair.
      if (!carried) {
        Log::logg("DocumentModel: a journaled " + edit.name() +
                  " names a header row its edits cannot follow, skipped");
        continue;
      }
      current = std::move(*relaid);
      overlay = std::move(*carried);
      out.tableChanged = true;
    }

    if (growSheet) {
      SheetFit fit = fitSheet(current, overlay, edit);
      if (!fit.fits) {
        Log::logg("DocumentModel: a journaled " + edit.name() +
                  " does not fit the file and was skipped: " + AppError::outOfRange().description());
        continue;
      }
      if (fit.grown) {
        current = std::move(*fit.grown);
        // The overlay's axes must follow the grown table, or the edit below would meet the old
        // counts.
        overlay.extendAxes(current);
        out.tableChanged = true;
      }
    }

    try {
      (void)overlay.apply(edit, current);
    } catch (const AppError& error) {
      Log::logg("DocumentModel: a journaled " + edit.name() +
                " does not fit the file and was skipped: " + error.description());
    }
  }
  // Reached when savedLines equals or exceeds the number of edits: the final overlay is then the
  // saved one.
  if (savedLines && !out.savedOverlay) out.savedOverlay = overlay;
  return out;
}

}  // namespace tsr
