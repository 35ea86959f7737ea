/*
 * Carries a cell edit from the grid to the overlay, the journal and the view, on the main thread.
 * commitEdit() maps view positions to file positions and passes a setCell to apply(), which
 * changes the overlay, appends to the journal, installs the result and updates the view. The
 * inverse that apply() answers becomes the undo entry. undo() and redo() send entries through
 * perform(), which makes the change and answers the entry for the opposite direction.
 */
#include <chrono>
#include <exception>
#include <utility>

#include "core/document/document_model.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/foundation/telemetry_bucket.h"

namespace tsr {

std::string DocumentModel::cell(int64_t row, int64_t column) const {
  assertOnMain();
  return table_.cell(row, column, overlay_);
}

// Saving is checked first, so it is the answer in whatever phase; a pending draft choice is looked
// at only once the document is indexed. None means that edits are accepted.
std::optional<std::string> DocumentModel::editRefusalReason() const {
  if (saveSlot_.isSaving()) return "saving";
  switch (phase_.kind()) {
    case DocumentPhase::Case::loading:
    case DocumentPhase::Case::preview:
      return "loading";
    case DocumentPhase::Case::failed:
      return "failed";
    case DocumentPhase::Case::indexed:
      break;
  }
  if (draftBanner_.choicePending()) return "draft_choice_pending";
  return std::nullopt;
}

bool DocumentModel::acceptsEdits() const {
  assertOnMain();
  return !editRefusalReason();
}

std::optional<std::string> DocumentModel::editRefusal(std::string_view op) {
  assertOnMain();
  // A closed document answers without a log line or an event, unlike the other reasons.
  if (lifecycle_.isClosed()) return "closed";
  std::optional<std::string> reason = editRefusalReason();
  if (!reason) return std::nullopt;
  Log::logg("DocumentModel: a " + std::string(op) + " was refused: " + *reason);
  services_.telemetry->track("cell_edit_refused", {{"reason", *reason}, {"op", std::string(op)}});
  return reason;
}

bool DocumentModel::beginEdit(int64_t, int64_t, EditVia via) {
  assertOnMain();
  const std::string viaWord(rawValue(via));
  if (std::optional<std::string> reason = editRefusalReason()) {
    services_.telemetry->track("cell_edit_refused", {{"reason", *reason}, {"via", viaWord}});
    return false;
  }
  services_.telemetry->track("cell_edit_started", {{"via", viaWord}});
  return true;
}

// False only when an indexed document refuses the edit; a closed or unindexed document, an
// unchanged value and a failed apply() all answer true.
bool DocumentModel::commitEdit(int64_t viewRow, int64_t viewColumn, const std::string& value) {
  assertOnMain();
  if (lifecycle_.isClosed()) return true;
  if (!book_.cache()) book_.keepCache(makeViewState());
  // The table and the overlay count in file positions: if view row 0 shows file row 7, the edit
  // goes to row 7.
  const int64_t row = book_.cache()->fileRow(viewRow);
  const int64_t column = book_.cache()->fileColumn(viewColumn);
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    Log::logg("DocumentModel: an edit before the index finished was refused");
    services_.telemetry->track("op_failed", {{"op", "setCell"}, {"code", "not_indexed"}});
    return true;
  }
  if (std::optional<std::string> reason = editRefusalReason()) {
    Log::logg("DocumentModel: an edit was refused: " + *reason);
    services_.telemetry->track("cell_edit_refused", {{"reason", *reason}});
    return false;
  }
  // Writing the value the cell already has leaves no journal line and no undo entry.
  if (table_.cell(row, column, overlay_) == value) return true;
  const auto started = std::chrono::steady_clock::now();
  Applied applied = apply(Edit::operation(Operation::setCell(row, column, value)), std::nullopt);
  // Only a journaled edit carries an inverse to record.
  if (applied.kind != Applied::Case::journaled) return true;
  history_.record(UndoEntry{std::move(*applied.inverse)});
  services_.telemetry->track("op_applied",
                             {{"op", "setCell"},
                              {"kind", "edit"},
                              {"source", "grid"},
                              {"rows_bucket", TelemetryBucket::count(overlay_.rowCount(table_))},
                              {"ms", elapsedMilliseconds(started)}});
  return true;
}

void DocumentModel::cancelEdit() {
  assertOnMain();
  services_.telemetry->track("cell_edit_cancelled", {});
}

// Answers failed when the edit or its journal append throws, unchanged when nothing needed the
// journal, or journaled with the inverse. The append comes before install() and the view updates,
// so a failed append has neither of them to take back.
DocumentModel::Applied DocumentModel::apply(const Edit& edit, std::optional<CSVTable> table) {
  assertOnMain();
  // The overlay checks an edit in full before it changes anything and answers
  // its inverse, so an edit changes the overlay in place and a failed journal
  // append takes it back at once. Only an edit on a grown table works on a
  // copy: growing the axes has no inverse.
  std::optional<Overlay> grown;
  if (table) {
    grown = overlay_;
    grown->extendAxes(*table);
  }
  Overlay& target = grown ? *grown : overlay_;
  // A grown edit is checked against the table it brings, since table_ does not have the added rows
  // yet.
  const CSVTable& base = table ? *table : table_;
  const bool structural = edit.isStructural();
  std::optional<Overlay> before;
  if (structural) before = overlay_;  // the view side maps its rows through it

  std::optional<Edit> inverse;
  try {
    inverse = target.apply(edit, base);
  } catch (...) {
    const AppError error = asAppError(std::current_exception());
    Log::logg("DocumentModel: " + edit.name() + " failed: " + error.description());
    TelemetryProperties properties = error.telemetryProperties();
    properties.insert_or_assign("op", edit.name());
    services_.telemetry->track("op_failed", properties);
    return Applied::failed();
  }

  // With no draft and an overlay left empty there is nothing to keep, so nothing is journaled; a
  // table that was passed in is still installed.
  if (!draft_.current() && target.isEmpty()) {
    install(std::move(table), std::move(target));
    return Applied::unchanged();
  }
  try {
    journal(edit);
  } catch (...) {
    reportFailure(asAppError(std::current_exception()), "draft_write_failed",
                  "the journal append");
    // A grown copy is simply dropped, but overlay_ was already changed in place and needs the
    // inverse.
    if (!grown) overlay_.apply(*inverse, table_);  // the inverse of a fitted edit fits
    return Applied::failed();
  }
  install(std::move(table), std::move(target));
  draft_.setSavedAt(services_.now());
  scheduleWorkingCopy();
  if (structural) {
    adjustView(edit, *before);
  } else {
    columnsEdited(edit.touchedColumns());
  }
  return Applied::journaled(std::move(*inverse));
}

void DocumentModel::install(std::optional<CSVTable> table, Overlay overlay) {
  assertOnMain();
  const bool grown = table.has_value();
  // Read before the table and overlay are replaced, and only when grown: without a table, apply()
  // has moved overlay_ itself into the argument, so there would be nothing left to count.
  const int64_t rowsBefore = grown ? overlay_.rowCount(table_) : 0;
  if (grown) setTable(std::move(*table));
  setOverlay(std::move(overlay));
  if (grown) {
    extendColumnLayout();
    rowsAppended(rowsBefore);
  }
}

bool DocumentModel::undo() {
  assertOnMain();
  return step("undo", UndoHistory::Direction::undo, "op_undone");
}

bool DocumentModel::redo() {
  assertOnMain();
  return step("redo", UndoHistory::Direction::redo, "op_redone");
}

bool DocumentModel::step(std::string_view op, UndoHistory::Direction direction,
                         std::string_view event) {
  assertOnMain();
  if (saveSlot_.isSaving()) {
    refuse(op, "saving");
    return false;
  }
  const std::optional<UndoEntry> done =
      history_.step(direction, [this](const UndoEntry& entry) { return perform(entry); });
  if (!done) return false;
  services_.telemetry->track(event, {{"op", done->name()}});
  return true;
}

// Answers the entry that takes this one back, or none when the change could not be made, so the
// same code serves undo and redo.
std::optional<UndoEntry> DocumentModel::perform(const UndoEntry& entry) {
  assertOnMain();
  struct Perform {
    DocumentModel& document;

    std::optional<UndoEntry> operator()(const Edit& edit) const {
      Applied applied = document.apply(edit, std::nullopt);
      if (applied.kind != Applied::Case::journaled) return std::nullopt;
      return UndoEntry{std::move(*applied.inverse)};
    }
    std::optional<UndoEntry> operator()(const ViewChange& change) const {
      // The snapshot must come before install() replaces the view, or the answered entry would
      // restore the new view instead of the old one.
      ViewSnapshot current = document.book_.undoSnapshot();
      document.install(change.state, std::nullopt, false);
      return UndoEntry{ViewChange{change.op, std::move(current)}};
    }
    std::optional<UndoEntry> operator()(const TableChange& change) const {
      // Taken before apply(), which itself adjusts the view after a structural edit.
      ViewSnapshot current = document.book_.undoSnapshot();
      Applied applied = document.apply(change.edit, std::nullopt);
      if (applied.kind != Applied::Case::journaled) return std::nullopt;
      const Edit::Case kind = change.edit.kind();
      const bool force = kind == Edit::Case::insertRows || kind == Edit::Case::deleteRows ||
                         kind == Edit::Case::restoreRows || kind == Edit::Case::moveRows;
      document.install(change.view, std::nullopt, force);
      return UndoEntry{TableChange{change.op, std::move(*applied.inverse), std::move(current)}};
    }
    std::optional<UndoEntry> operator()(const HeaderChange& change) const {
      const HeaderLayout current = document.table_.layout();
      // An equal layout skips the switch and its refresh, yet headerRowChanged() still runs and an
      // entry is still answered.
      if (change.layout != current) {
        if (!document.setHeaderLayout(change.layout.titles, change.layout.hasHeader)) {
          return std::nullopt;
        }
        document.refreshAfterLayoutChange();
      }
      document.headerRowChanged();
      return UndoEntry{HeaderChange{current}};
    }
  };
  return std::visit(Perform{*this}, entry.entry);
}

void DocumentModel::select(const GridSelection& selection) {
  assertOnMain();
  selection_.select(selection);
  const int64_t cells = selection.cellCount();
  // The count is captured as a number because the selection may have changed by the time this
  // delayed call runs.
  selection_.setReport(scheduleWeakly(0.5, [cells](DocumentModel& document) {
    document.services_.telemetry->track("selection_changed",
                                        {{"cells_bucket", TelemetryBucket::count(cells)}});
  }));
  refreshSelectionSummary();
}

void DocumentModel::deselect() {
  assertOnMain();
  selection_.deselect();
  refreshSelectionSummary();
}

}  // namespace tsr
