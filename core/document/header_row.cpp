// The header-row choice: any data row can become the header row, the rows
// above it title lines, and back to the detected layout; one undo step each,
// remembered with the saved view and applied again after every read.

#include "core/document/header_row.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/raw_value_table.h"
#include "core/view/view_engine.h"

namespace tsr {
namespace {

constexpr RawValueTable<HeaderRowVia, 1> kVias{{
    {HeaderRowVia::contextMenu, "context_menu"},
}};
// Stops the build when the table of raw values and the list of cases drift apart, so a new case
// cannot be added to one alone.
static_assert(casesOf(kVias) == kAllHeaderRowVias);

constexpr const char* kColumnsEditedReset = "Save or undo the column edits to reset the header row.";
// The rows sampled for the column types after the layout changed.
constexpr int64_t kSampleRows = 1000;
// What the title strip collects, in UTF-8 bytes (each field counts 3 more
// for its separator); the field that crosses it is still shown.
constexpr size_t kTitleStripBytes = 1000;

// The remembered choice: the header row's record while a chosen layout is in
// force, nothing under the detected one.
void rememberHeaderRow(ViewBook& book, const CSVTable& table) {
  // The title count doubles as the header's record index, since titles come first: with 2 title
  // lines (records 0 and 1) the header is record 2. A layout without a header stores nothing.
  const HeaderLayout& layout = table.layout();
  if (layout.hasHeader && layout != table.detected()) {
    book.setHeaderRow(layout.titles);
  } else {
    book.setHeaderRow(std::nullopt);
  }
}

// Hide steps do not count; one step of another kind is enough to answer true.
bool holdsRowOrderSteps(const std::vector<ViewStep>& steps) {
  return std::any_of(steps.begin(), steps.end(),
                     [](const ViewStep& step) { return step.op() != ViewOp::hide; });
}

}  // namespace

std::string_view rawValue(HeaderRowVia via) { return rawValueIn(kVias, via); }
std::optional<HeaderRowVia> headerRowViaFromRawValue(std::string_view raw) {
  return valueIn(kVias, raw);
}

int64_t DocumentModel::titleLineCount() const { return table_.titleLineCount(); }

// A comparison, not a flag: choosing the detected layout by hand again counts as not overridden.
bool DocumentModel::headerRowOverridden() const { return table_.layout() != table_.detected(); }

std::optional<std::string> DocumentModel::titleStripText() const {
  assertOnMain();
  std::string text;
  bool kept = false;
  size_t total = 0;
  const int64_t lines = titleLineCount();
  // The limit is tested here as well as inside the field loop, because the break below leaves only
  // the current line.
  for (int64_t i = 0; i < lines && total <= kTitleStripBytes; ++i) {
    std::vector<std::string> fields = table_.titleFields(i);
    // Unsaved title edits replace the fields read from the table, so the strip shows what the user
    // typed.
    if (const auto edits = overlay_.titles().find(i); edits != overlay_.titles().end()) {
      for (const auto& [column, value] : edits->second) {
        // A negative column would turn into a huge index in the cast.
        if (column < 0) continue;
        const auto at = static_cast<size_t>(column);
        // An edit may lie past the line's last field; the gap fills with empty fields, which are
        // skipped below.
        if (at >= fields.size()) fields.resize(at + 1);
        fields[at] = value;
      }
    }
    for (const std::string& field : fields) {
      if (field.empty()) continue;
      if (kept) text += " \u00b7 ";
      text += field;
      kept = true;
      // Three fields of 400 bytes count 403, 806 and 1209: the third is still added, then
      // collecting stops.
      total += field.size() + 3;
      if (total > kTitleStripBytes) break;
    }
  }
  if (kept) return text;
  // With no title text, a chosen layout answers an empty string and the detected one answers
  // nothing, so callers can tell the two apart.
  if (headerRowOverridden()) return std::string();
  return std::nullopt;
}

// The first failing check names the reason, so the order decides which message the user sees. The
// row edits come last because only they depend on where the row's neighbours lie.
std::optional<HeaderRowRefusal> DocumentModel::headerRowRefusal(int64_t viewRow) const {
  assertOnMain();
  if (phase_.kind() != DocumentPhase::Case::indexed) return HeaderRowRefusal{"not_indexed", {}};
  if (identity_.isUntitled()) {
    return HeaderRowRefusal{"untitled", "Save the sheet as a file to choose a header row."};
  }
  if (rowOrderLock()) {
    return HeaderRowRefusal{"view_active", "Remove the sort and filter chips to choose a header row."};
  }
  // With 5 rows, view rows 0 to 3 pass and row 4 is refused, as no data would remain below it. An
  // empty sheet refuses row 0 too, since 0 >= -1.
  if (viewRow >= rowCount() - 1) return HeaderRowRefusal{"last_row", "A sheet keeps at least one row."};
  if (overlay_.columnAxis()) {
    return HeaderRowRefusal{"columns_edited", "Save or undo the column edits to choose a header row."};
  }
  if (overlay_.rowsInPlace(viewRow)) return std::nullopt;
  return HeaderRowRefusal{"rows_edited",
                          "Save or undo the row edits above this row to choose it as the header."};
}

std::optional<std::string> DocumentModel::headerRowLock(int64_t viewRow) const {
  std::optional<HeaderRowRefusal> refusal = headerRowRefusal(viewRow);
  // While the file is not indexed no lock text is given, though headerRowAllowed still answers
  // false.
  if (!refusal || refusal->reason == "not_indexed") return std::nullopt;
  if (refusal->message) return std::move(refusal->message);
  return refusalMessage("header_row", refusal->reason);
}

bool DocumentModel::headerRowAllowed(int64_t viewRow) const { return !headerRowRefusal(viewRow); }

std::optional<std::string> DocumentModel::headerResetLock() const {
  assertOnMain();
  if (overlay_.columnAxis()) return std::string(kColumnsEditedReset);
  return std::nullopt;
}

Task<void> DocumentModel::useAsHeaderRow(int64_t viewRow, HeaderRowVia via) {
  // Holds a reference across the suspensions below, so the document outlives its own coroutine.
  // The state is checked only after the switch to the main actor, since it can change before that.
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed() || viewRow < 0) co_return;
  if (std::optional<HeaderRowRefusal> refusal = headerRowRefusal(viewRow)) {
    refuse("header_row", refusal->reason, std::move(refusal->message));
    co_return;
  }
  const ViewState shown = view();
  if (viewRow >= shown.rowCount) co_return;
  // Translates the view's row into a data row when the view carries a row list; without one the
  // two numbers are equal.
  const int64_t dataRow =
      shown.rows ? static_cast<int64_t>((*shown.rows)[static_cast<size_t>(viewRow)]) : viewRow;
  const int64_t lines = titleLineCount();
  const bool headerBelowTitles = table_.layout().hasHeader && table_.recordCount() > lines;
  // Data rows count from below the titles and the header. With 2 title lines, a header and data
  // row 4, the record is 2 + 1 + 4 = 7; records 0 to 6 become title lines and record 7 the header.
  const int64_t record = lines + (headerBelowTitles ? 1 : 0) + dataRow;
  if (!changeHeaderLayout(record, true)) {
    refuse("header_row", "rows_edited");
    co_return;
  }
  services_.telemetry->track("header_row_set", {{"via", std::string(rawValue(via))}});
  // Asked for after the change, because changing the layout can itself start a view job.
  Task<void> settled = viewSettled();
  co_await settled;
}

Task<void> DocumentModel::resetHeaderRow() {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  if (lifecycle_.isClosed() || !headerRowOverridden()) co_return;
  if (phase_.kind() != DocumentPhase::Case::indexed) {
    refuse("header_row", "not_indexed");
    co_return;
  }
  // Repeats the condition of headerResetLock, with the same text, for callers that did not ask it
  // first.
  if (overlay_.columnAxis()) {
    refuse("header_row", "columns_edited", std::string(kColumnsEditedReset));
    co_return;
  }
  const HeaderLayout detected = table_.detected();
  if (!changeHeaderLayout(detected.titles, detected.hasHeader)) {
    refuse("header_row", "rows_edited");
    co_return;
  }
  services_.telemetry->track("header_row_reset", {});
  Task<void> settled = viewSettled();
  co_await settled;
}

bool DocumentModel::changeHeaderLayout(int64_t titles, bool hasHeader) {
  assertOnMain();
  // Copied before the table is replaced: the undo step needs the layout to go back to. A refused
  // change returns before the step is pushed, so it leaves nothing to undo.
  const HeaderLayout before = table_.layout();
  if (HeaderLayout(titles, hasHeader) != before) {
    if (!setHeaderLayout(titles, hasHeader)) return false;
    refreshAfterLayoutChange();
  }
  pushUndoStep(UndoEntry{HeaderChange{before}});
  headerRowChanged();
  return true;
}

bool DocumentModel::setHeaderLayout(int64_t titles, bool hasHeader) {
  assertOnMain();
  // Compared without adding to titles: a saved or journaled count may be
  // any 64-bit number.
  const int64_t records = table_.recordCount();
  // With 10 records, a layout with a header takes at most 9 title lines, one without at most 10.
  if (titles < 0 || table_.lettered() || titles > records - (hasHeader ? 1 : 0)) return false;
  CSVTable relaid = table_.withLayout(titles, hasHeader);
  // The overlay is adapted while both tables exist, and nothing is installed until that succeeds.
  // A refusal therefore leaves table and overlay matching each other as before.
  std::optional<Overlay> carried = overlay_.adapted(table_, relaid);
  if (!carried) return false;
  setTable(std::move(relaid));
  setOverlay(std::move(*carried));
  // Whatever the view book cached or detected was worked out under the old layout.
  book_.forgetCache();
  book_.forgetDetectedKinds();
  return true;
}

// The sample is replaced before the alignments are computed, as they follow the column types.
// Callers must have installed the new table already.
void DocumentModel::refreshAfterLayoutChange() {
  assertOnMain();
  invalidateViewData();
  book_.replaceSample(ViewEngine::tallies(table_.prefix(kSampleRows), table_.columnCount()));

  const int64_t shown = columnCount();
  // Cuts before extending, so only widths past the new column count are lost.
  columnLayout_.truncate(shown);
  extendColumnLayout();
  // Every alignment again: the types now come from the new sample.
  columnLayout_.realignAll(static_cast<int64_t>(columnLayout_.widths().size()), typeAlignments());
  rememberHeaderRow(book_, table_);
  prepareNumberKindLabels();
}

void DocumentModel::headerRowChanged() {
  assertOnMain();
  // The selected positions would now point at other records.
  selection_.deselect();
  refreshSelectionSummary();
  scheduleViewSave();
  // Steps other than hiding need their rows worked out again for the new layout, so a view job
  // starts; otherwise the host is told at once.
  if (holdsRowOrderSteps(*book_.steps())) {
    (void)startViewJob(std::nullopt);  // runs on; nobody waits for it here
  } else {
    host_.changed();
  }
}

void DocumentModel::applyHeaderRow(std::optional<int64_t> headerRow) {
  assertOnMain();
  const int64_t records = table_.recordCount();
  const HeaderLayout detected = table_.detected();
  // At least one data record stays below the header; headerRow + 1 would
  // wrap for the largest saved number.
  HeaderLayout target = detected;
  // With 10 records, 8 is accepted and 9 falls back to the detected layout. With no records the
  // bound is -1, so nothing is accepted.
  if (headerRow && *headerRow >= 0 && *headerRow < records - 1) target = HeaderLayout(*headerRow, true);
  applyHeaderLayout(target);
}

void DocumentModel::applyHeaderLayout(const HeaderLayout& target) {
  assertOnMain();
  const HeaderLayout detected = table_.detected();
  // The conditions run in order: the target is tried only if it differs, and the detected layout
  // is restored only when the target failed and another layout is in force.
  if (target != table_.layout() && !setHeaderLayout(target.titles, target.hasHeader) &&
      table_.layout() != detected) {
    setHeaderLayout(detected.titles, detected.hasHeader);
  }
  if (table_.layout() != detected) refreshAfterLayoutChange();
  // The refresh above already remembers a chosen layout; this call also covers the detected one,
  // where it clears the remembered row.
  rememberHeaderRow(book_, table_);
}

}  // namespace tsr
