/*
 * Saves tabs to disk and picks the file name a save panel suggests. When save finds a result tab
 * on show it answers that a path is needed, and saveAs then takes the chosen path. saveAs
 * snapshots the tab's edits on the main executor, writes the file on the io executor, and returns
 * to main before it touches the model again. closeAfterSave_ links this to the close question:
 * answerClose sets it, and saveAs or saveCancelled clears it.
 */
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/document/document_model.h"
#include "core/document/status_line.h"
#include "core/drafts/save_as.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

namespace {

namespace fs = std::filesystem;

// A slash would split the file name into path parts, so a title such as a/b:c becomes a-b-c.
std::string withHyphens(std::string title) {
  for (char& c : title) {
    if (c == '/' || c == ':') c = '-';
  }
  return title;
}

}  // namespace

// For an original at sales.csv and a tab titled a/b this gives "sales – a-b.csv". Only the last
// extension of the original is dropped.
std::string TabsModel::suggestedSaveName(int64_t number) const {
  assertOnMain();
  if (number == 0) return original_->suggestedSaveName();
  const std::string base =
      original_->isUntitled() ? original_->untitledName() : original_->url().stem().string();
  return base + " \u2013 " + withHyphens(title(number)) + ".csv";
}

SaveRequest TabsModel::save() {
  assertOnMain();
  if (!strip_.tab(strip_.shown())) return original_->save();
  original_->telemetry().track("save_panel_shown", {{"untitled", true}});
  return SaveRequest::needsSaveAs();
}

// Without this reset, a later save of the same tab would also close it.
void TabsModel::saveCancelled() {
  assertOnMain();
  closeAfterSave_.reset();
}

Task<void> TabsModel::saveAs(int64_t number, fs::path target) {
  assertOnMain();
  // Keeps the model alive while the coroutine is suspended, since members are used after the
  // write.
  const auto self = shared_from_this();
  const std::shared_ptr<ResultTab> tab = strip_.tab(number);
  if (!tab) co_return;
  const auto started = std::chrono::steady_clock::now();
  const std::shared_ptr<DocumentModel> document = tab->model();
  // Overlay and journal length are read together before the first suspension, so both describe the
  // same edits. Edits made during the write are not in the file.
  Overlay overlay = document->overlay();
  const int64_t journalLength = document->journalLength();
  // The tab's own draft and the tab list live there: a file saved in it
  // would stand under a journal that still applies its edits.
  std::vector<fs::path> refused;
  if (folder_) refused.push_back(*folder_);
  if (document->draft()) refused.push_back(document->draft()->folder);

  // The task owns copies of all it reads, because the document can change on main while it runs.
  // The folder check throws inside the task and so takes the same failure path as a failed write.
  Task<std::optional<std::string>> writing = detached(
      [table = document->table(), overlay, target, refused = std::move(refused)] {
        for (const fs::path& folder : refused) {
          if (FileIO::liesInside(target, folder)) {
            throw AppError::io("save as: the target lies in the folder of the result tabs", "posix_EINVAL");
          }
        }
        return FileIO::saveAs(table, overlay, target, Dialect::Encoding::utf8, uint8_t{44});
      },
      original_->runtime().io());
  // A returned text means the file was written but flushing its folder failed, which still counts
  // as saved. Only an exception makes the save fail.
  std::optional<std::string> flushFailure;
  std::optional<AppError> failure;
  try {
    flushFailure = co_await writing;
  } catch (...) {
    // The exception is kept for later because a catch block may not contain co_await, and the hop
    // back to main must come first.
    failure = asAppError(std::current_exception());
  }
  co_await ensureOn(original_->runtime().main());

  if (failure) {
    Log::logg("TabsModel save as: " + failure->description());
    TelemetryProperties properties = failure->telemetryProperties();
    properties.insert_or_assign("kind", std::string("save_as"));
    original_->telemetry().track("file_save_failed", properties);
    throw *failure;
  }

  // A run may have landed a new result in the tab meanwhile: the file holds
  // the old one, so the new document's edits stay unsaved and it stays open.
  const bool holdsSaved = strip_.tab(number) == tab && tab->model() == document;
  if (holdsSaved) {
    tab->savedOverlay_ = std::move(overlay);
    if (tab->resultFile_ && document->draft()) {
      // Stores the length from the snapshot: if it was 12 then and is 15 now, 12 is recorded,
      // matching the overlay that was written.
      tab->resultFile_->savedJournalLength = journalLength;
      enqueueResultFileWrite(tab, document->draft()->folder, *tab->resultFile_);
    }
  }
  original_->telemetry().track("file_saved", {{"kind", std::string("save_as")}, {"ms", elapsedMilliseconds(started)}});
  if (flushFailure) {
    Log::logg("TabsModel save as: the folder flush failed: " + *flushFailure);
    original_->telemetry().track(
        "folder_flush_failed",
        {{"kind", std::string("save_as")}, {"code", std::string("io")}, {"cause", *flushFailure}});
  }
  original_->telemetry().track("tab_saved_as", {});
  showAction("Saved " + target.filename().string(), StatusKind::done);
  // The close question was about the saved result, not one landed since.
  if (closeAfterSave_ == number) {
    closeAfterSave_.reset();
    if (holdsSaved) {
      const auto& tabs = strip_.tabs();
      // The position is looked up now because tabs may have been closed during the write.
      // holdsSaved guarantees that the search finds the tab.
      closeTab(static_cast<size_t>(std::find(tabs.begin(), tabs.end(), tab) - tabs.begin()), tab->hasEdits());
    }
  }
  changed();
}

}  // namespace tsr
