#pragma once

// Shared by the document tests: the services a document is made with, every
// one of them manual (main actor, pools, timers, clock), and a way into the
// private state the tests check.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <unicode/locid.h>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/drafts/fingerprint.h"
#include "core/drafts/draft.h"
#include "core/foundation/date.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "support/manual_runtime.h"
#include "support/temporary_folder.h"

namespace tsr::testing {

// The document's private state that the tests read and set.
struct DocumentAccess {
  static DocumentIdentity& identity(DocumentModel& d) { return d.identity_; }
  static DocumentLifecycle& lifecycle(DocumentModel& d) { return d.lifecycle_; }
  static WorkingCopy& workingCopy(DocumentModel& d) { return d.workingCopy_; }
  static SaveSlot& saveSlot(DocumentModel& d) { return d.saveSlot_; }
  static DocumentDraft& documentDraft(DocumentModel& d) { return d.draft_; }
  static UndoHistory& history(DocumentModel& d) { return d.history_; }
  static GridColumnLayout& columnLayout(DocumentModel& d) { return d.columnLayout_; }
  static DraftBanner& draftBanner(DocumentModel& d) { return d.draftBanner_; }
  static SavedViewState& savedView(DocumentModel& d) { return d.savedView_; }
};

// The services of one test's documents. The test's thread is the main thread.
struct ManualServices {
  ManualRuntime rt;
  TemporaryFolder folder;
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  Date clock = Date::fromUnix(1'700'000'000);
  GridMetrics metrics{7, 16};
  icu::Locale locale{"en_US"};

  ManualServices() { rt.main.bindToCurrentThread(); }

  DraftStore store() const { return DraftStore(folder / "Drafts"); }
  DocumentModel::Now now() const {
    return [this] { return clock; };
  }
  // The bundle a document is made with: these services, no store of saved
  // views unless given, the manual runtime unless another is given.
  DocumentServices services(std::shared_ptr<ViewStore> views = nullptr) {
    return services(std::move(views), rt.runtime());
  }
  DocumentServices services(std::shared_ptr<ViewStore> views, Runtime runtime) const {
    return DocumentServices{store(), telemetry, scheduler, now(), metrics, std::move(views), locale,
                            runtime};
  }

  std::shared_ptr<DocumentModel> file(const std::string& name = "people.csv",
                                      std::optional<DraftID> draftID = std::nullopt) {
    return DocumentModel::make(folder / name, OpenSource::dialog, services(), std::move(draftID));
  }
  std::shared_ptr<DocumentModel> emptySheet() { return DocumentModel::emptySheet(services()); }
  std::shared_ptr<DocumentModel> newSheet(const std::string& name = "Untitled 2") {
    return DocumentModel::newSheet(services(), name);
  }
  std::shared_ptr<DocumentModel> reopened(const Draft& untitledDraft) {
    return DocumentModel::make(untitledDraft, services());
  }
};

// The table most document tests start from.
inline constexpr const char* kPeopleCSV = "name,age\nAda,36\nBob,41\nCy,7\n";

// A document of the file `name` in the test's folder, written with `text`
// first unless none is given, shown as indexed from a preview of the whole
// file, with the file's fingerprint as its base.
inline std::shared_ptr<DocumentModel> indexedFile(ManualServices& services,
                                                  std::optional<std::string> text = kPeopleCSV,
                                                  const std::string& name = "people.csv") {
  const std::filesystem::path path =
      text ? services.folder.write(name, *text) : services.folder / name;
  auto document = services.file(name);
  document->setTable(CSVFile::open(path)->preview(1 << 20));
  DocumentAccess::documentDraft(*document).setBaseFingerprint(Fingerprint::of(path.string()));
  document->setPhase(DocumentPhase::indexed());
  return document;
}

}  // namespace tsr::testing
