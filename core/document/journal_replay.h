#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/drafts/draft_info.h"
#include "core/drafts/edit.h"
#include "core/drafts/overlay.h"

namespace tsr {

// The rows and columns a table must have for an edit to fit.
struct CellExtent {
  int64_t rows = 0;
  int64_t columns = 0;
  bool operator==(const CellExtent&) const = default;
};

// What a cell edit needs of the table; nothing for a structural edit, a
// negative position, an empty block list, or a size past int64_t (a journal
// can hold any numbers).
std::optional<CellExtent> cellExtent(const Edit& edit);

// Whether an edit fits a sheet that may grow, and the grown table when it
// must grow. A sheet never grows past Overlay::kMaxInsertCount rows or
// columns, the most one insert may add, so no journal line or paste can make
// a table that no edit could have made.
struct SheetFit {
  bool fits = true;
  std::optional<CSVTable> grown;  // set when the edit needs more rows or columns
};
SheetFit fitSheet(const CSVTable& table, const Overlay& overlay, const Edit& edit);

// The layout a draft's journal lines without a layout were written under: the
// detected one when the record says title lines are known or the sheet is
// lettered, else no titles with the file's older header decision.
HeaderLayout draftBaseLayout(const DraftInfo& info, const CSVTable& table);

// Journaled edits replayed over a freshly read table. The inverses are
// dropped: a replay leaves no undo, writes nothing and reports nothing beyond
// the log lines of the edits it skips.
struct ReplayedJournal {
  CSVTable table;             // relaid out or grown as the edits needed
  bool tableChanged = false;  // whether `table` is another table than the one given
  Overlay overlay;
  // The overlay after `savedLines` edits; present exactly when savedLines is.
  std::optional<Overlay> savedOverlay;
};

// Each edit is applied under its own layout (a missing or empty entry means
// `base`); an edit whose layout the table or the overlay cannot take, or that
// does not fit, is logged and skipped. With growSheet (an untitled sheet),
// the table grows to fit each cell edit first.
ReplayedJournal replayEdits(CSVTable table, const std::vector<Edit>& edits,
                            const std::vector<std::optional<HeaderLayout>>& layouts,
                            const HeaderLayout& base, bool growSheet,
                            std::optional<int64_t> savedLines);

}  // namespace tsr
