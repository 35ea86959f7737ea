/*
 * Builds documents and holds the basic state changes that their other operations share. The
 * factories construct a bare document through make and then give it its kind: one with a file or
 * draft stays in loading until load() runs, while an empty or new sheet is set to indexed at once.
 * Replacing the table, overlay or phase goes through setters that also drop what was derived from
 * the old value or release the callers waiting for it. Undo steps, the status line and some
 * telemetry are handled here too.
 */
#include "core/document/document_model.h"

#include <cassert>

#include "core/csv/cell_class.h"
#include "core/csv/record_index.h"
#include "core/platform/temporary.h"
#include "core/platform/uuid.h"

namespace tsr {

std::string ClockFormatter::string(Date date) const { return clockText(date); }

const ClockFormatter& DocumentModel::clockFormatter() const {
  static const ClockFormatter formatter;
  return formatter;
}

// Members are initialised in the order the header declares them, not the order written here.
// services_ must stay declared above book_, savedView_ and the other parts built from it, since
// the services parameter has been moved from by then.
DocumentModel::DocumentModel(Made, std::filesystem::path url, OpenSource source,
                             DocumentServices services, std::optional<DraftID> draftID)
    : identity_(std::move(url), source, std::move(draftID)),
      services_(std::move(services)),
      book_(tsr::dateOrder(services_.locale)),  // the locale's, not a column's
      savedView_(services_.runtime.main(), services_.runtime.io()),
      phase_(DocumentPhase::loading()),
      table_(emptyTable()),
      lifecycle_(services_.runtime.main()),
      workingCopy_(services_.runtime.main()),
      saveSlot_(services_.runtime.main()) {}

DocumentModel::~DocumentModel() {
  // What the document started must not outlive it; their frames hold it
  // weakly and find it gone.
  lifecycle_.cancelLoad();
  saveSlot_.dropHash();
  book_.cancelTasks();
  savedView_.cancelSave();
  workingCopy_.disarm();
  selection_.cancelTimers();
}

std::shared_ptr<DocumentModel> DocumentModel::make(std::filesystem::path url, OpenSource source,
                                                   DocumentServices services,
                                                   std::optional<DraftID> draftID) {
  // make_shared needs a public constructor; the private Made tag keeps other code from calling it
  // directly.
  return std::make_shared<DocumentModel>(Made{}, std::move(url), source, std::move(services),
                                         std::move(draftID));
}

std::shared_ptr<DocumentModel> DocumentModel::emptySheet(DocumentServices services) {
  auto document = make(std::filesystem::path(temporaryDirectory()) / "Untitled.csv",
                       OpenSource::finder, std::move(services), std::nullopt);
  document->identity_.becomeEmptySheet();
  // No load runs for this sheet, so the phase is settled by hand; otherwise loaded() would go on
  // waiting.
  document->setPhase(DocumentPhase::indexed());
  document->services_.telemetry->track("empty_sheet_shown", {});
  return document;
}

std::shared_ptr<DocumentModel> DocumentModel::newSheet(DocumentServices services,
                                                       std::string name) {
  // The fresh UUID gives each new sheet a path of its own in the temporary directory. Nothing is
  // written there at this point.
  auto document = make(std::filesystem::path(temporaryDirectory()) / (newUUIDString() + ".csv"),
                       OpenSource::finder, std::move(services), std::nullopt);
  document->identity_.becomeNewSheet(std::move(name), SheetSize{newSheetRows, newSheetColumns});
  document->setTable(emptyTable().sheet(newSheetRows, newSheetColumns));
  // Worked out from table_, so the blank table has to be set first. The phase comes last, once the
  // sheet has its columns and widths.
  ColumnLayout layout = initialColumnLayout(document->table_, document->services_.metrics);
  document->columnLayout_.replace(std::move(layout.widths), std::move(layout.alignments));
  document->setPhase(DocumentPhase::indexed());
  return document;
}

std::shared_ptr<DocumentModel> DocumentModel::make(const Draft& untitledDraft,
                                                   DocumentServices services) {
  // The draft's id goes in as the requested draft, and its base copy stands in as the document's
  // file.
  auto document =
      make(untitledDraft.baseURL(), OpenSource::recent, std::move(services), untitledDraft.info.id);
  document->identity_.becomeUntitled(untitledDraft.info.minimumSize);
  return document;
}

// With NDEBUG defined the assert expands to nothing, so a call from the wrong thread then goes on
// without a stop.
void DocumentModel::assertOnMain() const { assert(services_.runtime.main().isMainThread()); }

void DocumentModel::setOnChange(std::function<void()> callback) {
  assertOnMain();
  host_.setOnChange(std::move(callback));
}

void DocumentModel::setOnViewUndoStep(std::function<void()> callback) {
  assertOnMain();
  host_.setOnViewUndoStep(std::move(callback));
}

void DocumentModel::setOnSelectionChange(std::function<void()> callback) {
  assertOnMain();
  host_.setOnSelectionChange(std::move(callback));
}

void DocumentModel::setStatusSink(std::function<void(const StatusMessage&)> sink) {
  assertOnMain();
  host_.setStatusSink(std::move(sink));
}

void DocumentModel::setUntitledName(std::string name) {
  assertOnMain();
  identity_.setUntitledName(std::move(name));
}

std::optional<DraftID> DocumentModel::draftID() const {
  // A shell that only holds result tabs does not count as a draft here; fileDraftID() falls back
  // to it.
  if (!draft_.current()) return std::nullopt;
  return draft_.current()->info.id;
}

std::vector<std::string> DocumentModel::columnNames() const {
  const int64_t count = columnCount();
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (int64_t column = 0; column < count; ++column) {
    names.push_back(overlay_.columnName(column, table_));
  }
  return names;
}

bool DocumentModel::canUndo() const { return history_.canUndo(); }
bool DocumentModel::canRedo() const { return history_.canRedo(); }

void DocumentModel::setPhase(DocumentPhase phase) {
  assertOnMain();
  phase_ = std::move(phase);
  // The phase is stored before the release, so a resumed caller finds the settled one.
  if (phase_.isSettled()) resumeWaiters(lifecycle_.loadWaiters());
}

void DocumentModel::setTable(CSVTable table) {
  assertOnMain();
  table_ = std::move(table);
  book_.forgetCache();
  book_.forgetDetectedKinds();
}

void DocumentModel::setOverlay(Overlay overlay) {
  assertOnMain();
  overlay_ = std::move(overlay);
  // Only the detected kinds go; unlike setTable, this leaves the cached view state in place.
  book_.forgetDetectedKinds();
}

void DocumentModel::pushViewUndo(std::string op, ViewSnapshot before) {
  pushUndoStep(UndoEntry{ViewChange{std::move(op), std::move(before)}});
}

void DocumentModel::pushUndoStep(UndoEntry entry) {
  assertOnMain();
  // Recorded before the host is told, so a host that asks canUndo() from its callback sees the new
  // step.
  history_.record(std::move(entry));
  host_.viewUndoStepped();
}

void DocumentModel::resumeWaiters(WaiterList& list) {
  assertOnMain();
  list.resumeAll();
}

Task<void> DocumentModel::loaded() {
  // Held from the first line: the caller may let go while this hops over.
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  // Checked after the hop, because the document may settle or close while the call crosses to the
  // main thread. Joining the waiters after that release would mean waiting for one that may not
  // come.
  if (lifecycle_.isClosed() || phase_.isSettled()) co_return;
  co_await lifecycle_.loadWaiters().wait();
}

std::shared_ptr<ScheduledTask> DocumentModel::scheduleWeakly(
    double after, std::function<void(DocumentModel&)> action) {
  assertOnMain();
  // The tsr:: qualifier reaches the free function, which the member of the same name hides.
  return tsr::scheduleWeakly(*services_.scheduler, weak_from_this(), after, std::move(action));
}

StatusLine DocumentModel::statusLine() const {
  assertOnMain();
  // Answered first, because the empty sheet is already in the indexed phase and would otherwise
  // get the line of an ordinary sheet.
  if (identity_.isEmptySheet()) return StatusLine::emptySheet();
  const StatusLine::DraftFacts facts{identity_.isResult(), identity_.isUntitled(), identity_.minimumSize().has_value(),
                                     draft_.current().has_value()};
  // Before the first write the time shown is the current one.
  std::string draft = StatusLine::draftText(
      facts, clockFormatter().string(draft_.savedAt() ? *draft_.savedAt() : services_.now()));
  // The row count comes from the overlay, so it follows the edits rather than the records of the
  // file.
  return StatusLine::inPhase(phase_, overlay_.rowCount(table_), table_.dialect(), std::move(draft),
                             services_.locale);
}

void DocumentModel::titlePathShown(TitlePathVia via, bool untitled) {
  assertOnMain();
  services_.telemetry->track("title_path_shown",
                             {{"via", std::string(rawValue(via))}, {"untitled", untitled}});
}

void DocumentModel::titlePathChosen(const TitlePathItem& item) {
  assertOnMain();
  // One overload for each kind of item and no catch-all, so a kind added to the variant does not
  // compile until it gets its properties here. All return the same type, as std::visit requires.
  struct Properties {
    TelemetryProperties operator()(const TitlePathItem::Reveal& reveal) const {
      return {{"item", "reveal"}, {"level", reveal.level}};
    }
    TelemetryProperties operator()(const TitlePathItem::CopyPath&) const {
      return {{"item", "copy_path"}};
    }
    TelemetryProperties operator()(const TitlePathItem::SaveAs&) const {
      return {{"item", "save_as"}};
    }
  };
  services_.telemetry->track("title_path_chosen", std::visit(Properties{}, item.value));
}

}  // namespace tsr
