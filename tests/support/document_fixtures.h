#pragma once

// Shared by the document tests: the services a document is made with, every
// one of them manual (main actor, pools, timers, clock), and a way into the
// private state the tests check.

#include <memory>
#include <optional>
#include <string>

#include <unicode/locid.h>

#include "core/document/document_model.h"
#include "core/drafts/draft.h"
#include "core/foundation/date.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "support/manual_runtime.h"
#include "support/temporary_folder.h"

namespace tsr::testing {

// The document's private state that the tests read and set.
struct DocumentAccess {
  static bool readsNoFile(const DocumentModel& d) { return d.readsNoFile_; }
  static const std::optional<SheetSize>& minimumSize(const DocumentModel& d) { return d.minimumSize_; }
  static WaiterList& loadWaiters(DocumentModel& d) { return d.loadWaiters_; }
  static WaiterList& settleWaiters(DocumentModel& d) { return d.settleWaiters_; }
  static WaiterList& saveWaiters(DocumentModel& d) { return d.saveWaiters_; }
  static void setDraft(DocumentModel& d, std::optional<Draft> draft) { d.draft_ = std::move(draft); }
  static void setDraftSavedAt(DocumentModel& d, std::optional<Date> at) { d.draftSavedAt_ = at; }
  static void setResult(DocumentModel& d, bool isResult) { d.isResult_ = isResult; }
  static void setClosed(DocumentModel& d) { d.isClosed_ = true; }
  static void raiseGeneration(DocumentModel& d) { ++d.generation_; }
  static std::vector<UndoEntry>& undoStack(DocumentModel& d) { return d.undoStack_; }
  static std::vector<UndoEntry>& redoStack(DocumentModel& d) { return d.redoStack_; }
  static void setLoadTask(DocumentModel& d, Task<void> task) { d.loadTask_ = std::move(task); }
  static std::vector<double>& columnWidths(DocumentModel& d) { return d.columnWidths_; }
  static std::vector<ColumnAlignment>& columnAlignments(DocumentModel& d) {
    return d.columnAlignments_;
  }
  static const std::optional<Date>& draftSavedAt(const DocumentModel& d) { return d.draftSavedAt_; }
  static void setSaving(DocumentModel& d, bool saving) { d.isSaving_ = saving; }
  static void setBanner(DocumentModel& d, std::optional<Banner> banner) { d.banner_ = banner; }
  static void setBaseFingerprint(DocumentModel& d, std::optional<Fingerprint> f) {
    d.baseFingerprint_ = std::move(f);
  }
  static void setDontAskAgain(DocumentModel& d, bool value) { d.dontAskAgain_ = value; }
  static void setKeptOverChangedOriginal(DocumentModel& d, bool value) {
    d.keptOverChangedOriginal_ = value;
  }
  static void setOriginalTrashed(DocumentModel& d, bool value) { d.originalTrashed_ = value; }
  static void setUntitled(DocumentModel& d, bool value) { d.isUntitled_ = value; }
  static std::optional<PendingHash>& pendingHash(DocumentModel& d) { return d.pendingHash_; }
};

// The services of one test's documents. The test's thread is the main thread.
struct DocumentServices {
  ManualRuntime rt;
  TemporaryFolder folder;
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  Date clock = Date::fromUnix(1'700'000'000);
  GridMetrics metrics{7, 16};
  icu::Locale locale{"en_US"};

  DocumentServices() { rt.main.bindToCurrentThread(); }

  DraftStore store() const { return DraftStore(folder / "Drafts"); }
  DocumentModel::Now now() const {
    return [this] { return clock; };
  }

  std::shared_ptr<DocumentModel> file(const std::string& name = "people.csv",
                                      std::optional<DraftID> draftID = std::nullopt) {
    return DocumentModel::make(folder / name, OpenSource::dialog, store(), telemetry, scheduler,
                               now(), metrics, std::move(draftID), nullptr, locale, rt.runtime());
  }
  std::shared_ptr<DocumentModel> emptySheet() {
    return DocumentModel::emptySheet(store(), telemetry, scheduler, now(), metrics, nullptr, locale,
                                     rt.runtime());
  }
  std::shared_ptr<DocumentModel> newSheet(const std::string& name = "Untitled 2") {
    return DocumentModel::newSheet(store(), telemetry, scheduler, now(), metrics, name, nullptr,
                                   locale, rt.runtime());
  }
  std::shared_ptr<DocumentModel> reopened(const Draft& untitledDraft) {
    return DocumentModel::make(untitledDraft, store(), telemetry, scheduler, now(), metrics,
                               nullptr, locale, rt.runtime());
  }
};

}  // namespace tsr::testing
