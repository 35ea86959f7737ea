// The number kind in force per column, the user's pick of one, the text a
// grid cell shows, and the loading of full data that scientific columns
// need to align their decimals.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/job_slot.h"
#include "core/view/number_display.h"

namespace tsr {

// Gives the kind read from the data alone, with the user's pick left out. A column outside the
// table, one past the end of the detected list, and one with no detected kind all come back as
// asWritten, so callers need no range check of their own.
NumberKind DocumentModel::detectedNumberKind(int64_t column) {
  assertOnMain();
  if (column < 0 || column >= columnCount()) return NumberKind::asWritten;
  const std::vector<std::optional<NumberKind>>& detected = detectedNumberKinds();
  if (column >= static_cast<int64_t>(detected.size())) return NumberKind::asWritten;
  return detected[static_cast<size_t>(column)].value_or(NumberKind::asWritten);
}

// Detection is consulted before the pick: without a detected kind the answer is asWritten even
// when a pick is stored. With price detected and money picked, money wins.
NumberKind DocumentModel::numberKind(int64_t column) {
  assertOnMain();
  if (column < 0 || column >= columnCount()) return NumberKind::asWritten;
  const std::vector<std::optional<NumberKind>>& detected = detectedNumberKinds();
  if (column >= static_cast<int64_t>(detected.size())) return NumberKind::asWritten;
  const std::optional<NumberKind> kind = detected[static_cast<size_t>(column)];
  // A pick outlives a change of the column's type; it counts only while the
  // column is a number column.
  if (!kind) return NumberKind::asWritten;
  if (const auto pick = book_.kindPicks().find(column); pick != book_.kindPicks().end()) {
    return pick->second;
  }
  return *kind;
}

// The shared pointer keeps the document alive across the awaits. Closed state, phase and column
// type are checked after the hop to the main actor, because they can change while the task waits
// for its turn.
Task<void> DocumentModel::setNumberKind(NumberKind kind, int64_t column) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed()) co_return;
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    refuse("number_kind", "not_indexed");
    co_return;
  }
  if (column < 0 || column >= columnCount() || columnType(column) != ColumnType::number) {
    refuse("number_kind", "not_number");
    co_return;
  }
  // Sent before the comparison below, so picking the kind already in force is counted too.
  services_.telemetry->track("number_kind_switched",
                             {{"to", std::string(rawValue(kind))},
                              {"detected", std::string(rawValue(detectedNumberKind(column)))}});
  // Works on a copy, so the book still holds the old picks for the comparison and for the undo
  // snapshot. Repeating a stored pick stops here without an undo step. Picking price on a column
  // merely detected as price does not: the map gains an entry and differs.
  std::map<int64_t, NumberKind> picks = book_.kindPicks();
  picks[column] = kind;
  if (picks == book_.kindPicks()) co_return;
  // Must precede install, or the snapshot would hold the new pick and undo would change nothing.
  pushViewUndo("number_kind", book_.undoSnapshot());
  const ViewSnapshot next{book_.steps(),         book_.overrides(),  book_.typeSettings(),
                          book_.alignSettings(), std::move(picks), nullptr,
                          false};
  if (std::optional<Task<void>> job = install(next, std::nullopt, false)) {
    co_await *job;
  }
}

// Takes view coordinates; a position outside the view gives an empty string. Scientific text is
// returned as stored, since its decimals are lined up through numberAlignment and not by rewriting
// the cell.
std::string DocumentModel::displayCell(int64_t row, int64_t column) {
  const auto at = viewCellPosition(row, column);
  if (!at) return {};
  std::string text = table_.cell(at->first, at->second, overlay_);
  switch (const NumberKind kind = numberKind(at->second)) {
    case NumberKind::money:
    case NumberKind::price:
    case NumberKind::count:
      return NumberDisplay::text(text, kind, services_.locale);
    case NumberKind::scientific:
    case NumberKind::asWritten:
      break;
  }
  return text;
}

// Answers only for a single selected cell whose stored text differs from what the grid shows.
// Comparing texts instead of testing the kind also gives none for a money cell that formatting
// leaves unchanged.
std::optional<std::string> DocumentModel::selectedCellRawText() {
  assertOnMain();
  if (!selection_.current()) return std::nullopt;
  const GridSelection& s = *selection_.current();
  if (s.rows.lower() != s.rows.upper() || s.columns.lower() != s.columns.upper()) {
    return std::nullopt;
  }
  std::string stored = viewCell(s.rows.lower(), s.columns.lower());
  if (stored == displayCell(s.rows.lower(), s.columns.lower())) return std::nullopt;
  return stored;
}

std::optional<std::string> DocumentModel::numberKindLabel(int64_t column) {
  const NumberKind kind = numberKind(column);
  if (kind == NumberKind::asWritten) return std::nullopt;
  return std::string(rawValue(kind));
}

// Widths come from the full column once it is loaded and from the sample until then, so they can
// change when the load ends. An entry in the book may still hold no data, hence the second test.
std::optional<DocumentModel::NumberAlignment> DocumentModel::numberAlignment(int64_t column) {
  if (numberKind(column) != NumberKind::scientific) return std::nullopt;
  const auto data = book_.data().find(column);
  const TypeTally tally =
      data != book_.data().end() && data->second ? data->second->tally : sampleTally(column);
  return NumberAlignment{tally.integerWidth, tally.fractionWidth};
}

void DocumentModel::numberKindMenuShown(int64_t) { contextMenuShown(ContextMenuArea::typeBadge); }

void DocumentModel::numberKindMenuDismissed(int64_t) {
  assertOnMain();
  services_.telemetry->track("context_menu_dismissed",
                             {{"area", std::string(rawValue(ContextMenuArea::typeBadge))}});
}

void DocumentModel::prepareNumberKindLabels() {
  assertOnMain();
  if (lifecycle_.isClosed() || phase_.kind() != DocumentPhase::Case::indexed) return;
  std::vector<int64_t> columns;
  const int64_t count = columnCount();
  for (int64_t column = 0; column < count; ++column) {
    if (!book_.data().count(column) && numberKind(column) == NumberKind::scientific) {
      columns.push_back(column);
    }
  }
  if (columns.empty()) return;
  // In the job's place, behind the job it replaces: later view work waits
  // for the scans. A token of its own, as a view job has.
  book_.setJob(startAfter(book_.job(), services_.runtime.main(),
                         [weak = weak_from_this(), columns = std::move(columns)] {
                           // The queued job holds the document weakly, so waiting behind other
                           // work does not keep it alive.
                           return loadNumberKindLabels(weak, columns);
                         }));
}

// Parameters are taken by value because the coroutine outlives the call that starts it. Columns
// load one after another, and the document is looked up again before each, so closing it ends the
// work at the next column.
Task<void> DocumentModel::loadNumberKindLabels(std::weak_ptr<DocumentModel> weak,
                                               std::vector<int64_t> columns) {
  for (const int64_t column : columns) {
    // Every await resumes on the main actor the task was started on.
    std::shared_ptr<DocumentModel> self = weak.lock();
    if (!self || self->lifecycle_.isClosed()) co_return;
    // The task is kept in a local so that the strong reference can be dropped before the await; a
    // long scan then does not hold the document.
    const Task<std::shared_ptr<const ColumnData>> loading = self->columnData(column);
    self.reset();
    co_await loading;
  }
}

}  // namespace tsr
