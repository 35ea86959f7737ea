#include "core/document/document_model.h"

#include <cassert>

#include "core/csv/cell_class.h"
#include "core/csv/record_index.h"
#include "core/platform/temporary.h"
#include "core/platform/uuid.h"

namespace tsr {

std::string ClockFormatter::string(Date date) const { return clockText(date); }

DocumentModel::DocumentModel(Made, std::filesystem::path url, OpenSource source, DraftStore store,
                             std::shared_ptr<Telemetry> telemetry,
                             std::shared_ptr<Scheduler> scheduler, Now now, GridMetrics metrics,
                             std::optional<DraftID> draftID, std::shared_ptr<ViewStore> views,
                             icu::Locale locale, Runtime runtime)
    : source_(source),
      store_(std::move(store)),
      telemetry_(std::move(telemetry)),
      scheduler_(std::move(scheduler)),
      runtime_(runtime),
      now_(std::move(now)),
      metrics_(metrics),
      views_(std::move(views)),
      locale_(std::move(locale)),
      localeOrder_(tsr::dateOrder(locale_)),  // the locale's, not a column's
      url_(std::move(url)),
      phase_(DocumentPhase::loading()),
      table_(emptyTable()),
      loadWaiters_(runtime_.main()),
      settleWaiters_(runtime_.main()),
      requestedDraftID_(std::move(draftID)),
      saveWaiters_(runtime_.main()),
      viewWrites_(runtime_.main(), runtime_.io()) {}

DocumentModel::~DocumentModel() {
  // What the document started must not outlive it; their frames hold it
  // weakly and find it gone.
  if (loadTask_ && loadTask_->valid()) loadTask_->cancel();
  if (pendingHash_ && pendingHash_->task.valid()) pendingHash_->task.cancel();
  book_.cancelTasks();
  for (auto* task : {&selectionTask_, &workingCopyTask_, &scrollGesture_}) {
    if (*task) (*task)->cancel();
  }
}

std::shared_ptr<DocumentModel> DocumentModel::make(std::filesystem::path url, OpenSource source,
                                                   DraftStore store,
                                                   std::shared_ptr<Telemetry> telemetry,
                                                   std::shared_ptr<Scheduler> scheduler, Now now,
                                                   GridMetrics metrics,
                                                   std::optional<DraftID> draftID,
                                                   std::shared_ptr<ViewStore> views,
                                                   icu::Locale locale, Runtime runtime) {
  return std::make_shared<DocumentModel>(Made{}, std::move(url), source, std::move(store),
                                         std::move(telemetry), std::move(scheduler), std::move(now),
                                         metrics, std::move(draftID), std::move(views),
                                         std::move(locale), runtime);
}

std::shared_ptr<DocumentModel> DocumentModel::emptySheet(DraftStore store,
                                                         std::shared_ptr<Telemetry> telemetry,
                                                         std::shared_ptr<Scheduler> scheduler,
                                                         Now now, GridMetrics metrics,
                                                         std::shared_ptr<ViewStore> views,
                                                         icu::Locale locale, Runtime runtime) {
  auto document =
      make(std::filesystem::path(temporaryDirectory()) / "Untitled.csv", OpenSource::finder,
           std::move(store), std::move(telemetry), std::move(scheduler), std::move(now), metrics,
           std::nullopt, std::move(views), std::move(locale), runtime);
  document->isUntitled_ = true;
  document->isEmptySheet_ = true;
  document->setPhase(DocumentPhase::indexed());
  document->telemetry_->track("empty_sheet_shown", {});
  return document;
}

std::shared_ptr<DocumentModel> DocumentModel::newSheet(DraftStore store,
                                                       std::shared_ptr<Telemetry> telemetry,
                                                       std::shared_ptr<Scheduler> scheduler,
                                                       Now now, GridMetrics metrics,
                                                       std::string name,
                                                       std::shared_ptr<ViewStore> views,
                                                       icu::Locale locale, Runtime runtime) {
  auto document = make(std::filesystem::path(temporaryDirectory()) / (newUUIDString() + ".csv"),
                       OpenSource::finder, std::move(store), std::move(telemetry),
                       std::move(scheduler), std::move(now), metrics, std::nullopt,
                       std::move(views), std::move(locale), runtime);
  document->isUntitled_ = true;
  document->untitledName_ = std::move(name);
  document->minimumSize_ = SheetSize{newSheetRows, newSheetColumns};
  document->readsNoFile_ = true;
  document->setTable(emptyTable().sheet(newSheetRows, newSheetColumns));
  ColumnLayout layout = initialColumnLayout(document->table_, document->metrics_);
  document->columnWidths_ = std::move(layout.widths);
  document->columnAlignments_ = std::move(layout.alignments);
  document->setPhase(DocumentPhase::indexed());
  return document;
}

std::shared_ptr<DocumentModel> DocumentModel::make(const Draft& untitledDraft, DraftStore store,
                                                   std::shared_ptr<Telemetry> telemetry,
                                                   std::shared_ptr<Scheduler> scheduler, Now now,
                                                   GridMetrics metrics,
                                                   std::shared_ptr<ViewStore> views,
                                                   icu::Locale locale, Runtime runtime) {
  auto document = make(untitledDraft.baseURL(), OpenSource::recent, std::move(store),
                       std::move(telemetry), std::move(scheduler), std::move(now), metrics,
                       untitledDraft.info.id, std::move(views), std::move(locale), runtime);
  document->isUntitled_ = true;
  document->minimumSize_ = untitledDraft.info.minimumSize;
  return document;
}

void DocumentModel::assertOnMain() const { assert(runtime_.main().isMainThread()); }

void DocumentModel::setOnChange(std::function<void()> callback) {
  assertOnMain();
  onChange_ = std::move(callback);
}

void DocumentModel::setOnViewUndoStep(std::function<void()> callback) {
  assertOnMain();
  onViewUndoStep_ = std::move(callback);
}

void DocumentModel::setOnSelectionChange(std::function<void()> callback) {
  assertOnMain();
  onSelectionChange_ = std::move(callback);
}

void DocumentModel::setStatusSink(std::function<void(const StatusMessage&)> sink) {
  assertOnMain();
  statusSink_ = std::move(sink);
}

void DocumentModel::setUntitledName(std::string name) {
  assertOnMain();
  untitledName_ = std::move(name);
}

std::optional<DraftID> DocumentModel::draftID() const {
  if (!draft_) return std::nullopt;
  return draft_->info.id;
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

bool DocumentModel::canUndo() const { return !undoStack_.empty(); }
bool DocumentModel::canRedo() const { return !redoStack_.empty(); }

void DocumentModel::setPhase(DocumentPhase phase) {
  assertOnMain();
  phase_ = std::move(phase);
  if (phase_.isSettled()) resumeWaiters(loadWaiters_);
}

void DocumentModel::setTable(CSVTable table) {
  assertOnMain();
  table_ = std::move(table);
  book_.cache.reset();
  book_.detectedKinds.reset();
}

void DocumentModel::setOverlay(Overlay overlay) {
  assertOnMain();
  overlay_ = std::move(overlay);
  book_.detectedKinds.reset();
}

void DocumentModel::pushViewUndo(std::string op, ViewSnapshot before) {
  pushUndoStep(UndoEntry{ViewChange{std::move(op), std::move(before)}});
}

void DocumentModel::pushUndoStep(UndoEntry entry) {
  assertOnMain();
  undoStack_.push_back(std::move(entry));
  redoStack_.clear();
  if (onViewUndoStep_) onViewUndoStep_();
}

void DocumentModel::resumeWaiters(WaiterList& list) {
  assertOnMain();
  list.resumeAll();
}

Task<void> DocumentModel::loaded() {
  // Held from the first line: the caller may let go while this hops over.
  auto self = shared_from_this();
  co_await ensureOn(runtime_.main());
  if (isClosed_ || phase_.isSettled()) co_return;
  co_await loadWaiters_.wait();
}

std::shared_ptr<ScheduledTask> DocumentModel::scheduleWeakly(
    double after, std::function<void(DocumentModel&)> action) {
  assertOnMain();
  return scheduler_->schedule(
      after, [weak = weak_from_this(), action = std::move(action)] {
        std::shared_ptr<DocumentModel> self = weak.lock();
        if (!self || self->isClosed_) return;
        action(*self);
      });
}

StatusLine DocumentModel::statusLine() const {
  assertOnMain();
  if (isEmptySheet_) return StatusLine::emptySheet();
  const StatusLine::DraftFacts facts{isResult_, isUntitled_, minimumSize_.has_value(),
                                     draft_.has_value()};
  // Before the first write the time shown is the current one.
  std::string draft =
      StatusLine::draftText(facts, clockFormatter_.string(draftSavedAt_ ? *draftSavedAt_ : now_()));
  return StatusLine::inPhase(phase_, overlay_.rowCount(table_), table_.dialect(), std::move(draft),
                             locale_);
}

void DocumentModel::titlePathShown(TitlePathVia via, bool untitled) {
  assertOnMain();
  telemetry_->track("title_path_shown",
                    {{"via", std::string(rawValue(via))}, {"untitled", untitled}});
}

void DocumentModel::titlePathChosen(const TitlePathItem& item) {
  assertOnMain();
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
  telemetry_->track("title_path_chosen", std::visit(Properties{}, item.value));
}

}  // namespace tsr
