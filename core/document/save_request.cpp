/*
 * Decides what a Save leads to and checks the original again before it is replaced. save() turns
 * away cases with nothing to write, records the file's stamp, status change time and edits digest
 * in a ReplaceSheetState, and starts hashing the original in the background. takePendingHash later
 * picks up that hash, and checkOriginal compares it with the recorded state. Failures pass through
 * saveFailed, which logs and tracks them and wraps them in a request.
 */
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/document/document_model.h"
#include "core/document/encodability.h"
#include "core/drafts/change_summary.h"
#include "core/drafts/csv_writer.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/foundation/telemetry_bucket.h"
#include "core/platform/system_calls.h"

namespace tsr {

namespace {

bool sameStamp(const Fingerprint& fingerprint, const FileStamp& stamp) {
  return fingerprint.size == stamp.size && fingerprint.modified == stamp.modified;
}

// Nanoseconds since 1970 of the file's last status change; none when it
// cannot be read.
std::optional<int64_t> statusChangeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (systemCalls().stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2,000,000,005.
  return static_cast<int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
}

}  // namespace

SaveRequest DocumentModel::save() {
  assertOnMain();
  if (identity_.isEmptySheet() || (identity_.readsNoFile() && !draft_.current())) {
    services_.telemetry->track("save_skipped", {{"reason", "empty_sheet"}});
    return SaveRequest::nothingToSave();
  }
  // A Save during another save is dropped, not queued; saveAs, in contrast, waits for the slot.
  if (saveSlot_.isSaving()) {
    services_.telemetry->track("save_skipped", {{"reason", "saving"}});
    return SaveRequest::nothingToSave();
  }
  // Tested before the overlay, so an untitled sheet is offered Save As even when it holds no
  // edits.
  if (identity_.isUntitled()) {
    services_.telemetry->track("save_panel_shown", {{"untitled", true}});
    return SaveRequest::needsSaveAs();
  }
  if (overlay_.isEmpty()) {
    services_.telemetry->track("save_skipped", {{"reason", "no_changes"}});
    return SaveRequest::nothingToSave();
  }
  if (identity_.originalTrashed()) {
    Log::logg("DocumentModel: the original is in the Trash");
    return saveFailed(AppError::originalMissing(), "replace");
  }
  // Before the stamp: a change between the two then shows as a change.
  const std::optional<int64_t> statusChange = statusChangeOf(identity_.url());
  FileStamp stamp;
  try {
    stamp = FileStamp::of(identity_.url().string());
  } catch (...) {
    return saveFailed(asAppError(std::current_exception()), "replace");
  }

  ReplaceSheetState state;
  state.fileName = identity_.url().filename().string();
  state.summary = summary(overlay_);
  state.needsUTF8 = !editsEncodable(overlay_, table_.dialect().encoding);
  state.fingerprintSeen = stamp;
  state.editsDigest = editsDigest(overlay_);
  state.statusChangeSeen = statusChange;
  // Only size and date here; the digest is compared once the hash is in.
  const bool fromThisOriginal = draft_.current() && !draftBanner_.keptOverChangedOriginal() &&
                                sameStamp(draft_.current()->info.fingerprint, stamp);
  // Without a draft there is no fingerprint to compare with, so the original then counts as
  // changed as well. With a draft taken at 500 bytes, a file now at 520 bytes sets this too.
  if (!fromThisOriginal) state.originalChangedAt = stamp.modified;

  saveSlot_.dropHash();  // before the next one starts
  // The argument startHash() is evaluated before SaveSlot::startHash runs, so that method's own
  // dropHash would cancel the old hash only after the new one had begun. The stamp stored beside
  // the task lets takeHash tell whether the hash fits the sheet.
  saveSlot_.startHash(PendingHash{identity_.url(), stamp, startHash()});

  // "Don't ask again" is not enough alone: a changed original or a forced switch to UTF-8 still
  // brings up the sheet.
  if (saveSlot_.dontAskAgain() && !state.originalChangedAt && !state.needsUTF8) {
    return SaveRequest::replaceDirectly(std::move(state));
  }
  services_.telemetry->track(
      "replace_sheet_shown",
      {{"rows_changed_bucket", TelemetryBucket::count(state.summary.rowsChanged)},
       {"original_changed", state.originalChangedAt.has_value()}});
  return SaveRequest::showSheet(std::move(state));
}

bool DocumentModel::skipsSaveAs() {
  assertOnMain();
  // The same condition as the first test in save(); the two have to change together.
  if (!identity_.isEmptySheet() && !(identity_.readsNoFile() && !draft_.current())) return false;
  services_.telemetry->track("save_skipped", {{"reason", "empty_sheet"}});
  return true;
}

SaveRequest DocumentModel::saveFailed(const AppError& error, std::string_view kind) {
  assertOnMain();
  Log::logg("DocumentModel " + std::string(kind) + ": " + error.description());
  TelemetryProperties properties = error.telemetryProperties();
  // Replaces a "kind" that the error's own properties may already carry.
  properties.insert_or_assign("kind", std::string(kind));
  services_.telemetry->track("file_save_failed", properties);
  return SaveRequest::failed(error);
}

// A failed read arrives as the AppError alternative of the result, not as an exception, so whoever
// awaits the task has to check the variant.
Task<std::variant<Fingerprint, AppError>> DocumentModel::startHash() const {
  // Copies only: the task never reaches the document.
  return detached(
      [path = identity_.url().string()]() -> std::variant<Fingerprint, AppError> {
        try {
          return Fingerprint::of(path, true);
        } catch (...) {
          return asAppError(std::current_exception());
        }
      },
      services_.runtime.io());
}

Task<std::variant<Fingerprint, AppError>> DocumentModel::takePendingHash(
    const ReplaceSheetState& state) {
  assertOnMain();
  if (auto task = saveSlot_.takeHash(identity_.url(), state.fingerprintSeen)) return std::move(*task);
  return startHash();
}

// Gives nothing when the replace may go on, else the failed request to hand back.
std::optional<SaveRequest> DocumentModel::checkOriginal(const Fingerprint& fingerprint,
                                                        const ReplaceSheetState& state) {
  assertOnMain();
  if (!sameStamp(fingerprint, state.fingerprintSeen)) {
    Log::logg("DocumentModel: the original changed after the Replace sheet showed");
    return saveFailed(AppError::originalChanged(), "replace");
  }
  // The sheet said the original changed, so the draft's digest is no measure:
  // the hash taken since stands for the bytes the sheet showed only while
  // the file's status has not changed since the sheet.
  if (state.originalChangedAt) {
    // A status time that save() could not read counts as a change, and so does one that cannot be
    // read now, since an empty optional never equals a held value.
    if (state.statusChangeSeen && statusChangeOf(identity_.url()) == state.statusChangeSeen) return std::nullopt;
    Log::logg("DocumentModel: the original changed after the Replace sheet showed");
    return saveFailed(AppError::originalChanged(), "replace");
  }
  if (!draft_.current()) return std::nullopt;
  // Size and date can agree while the bytes differ, as when "10" becomes "20" and the old date is
  // put back; only the digest shows that.
  if (fingerprint.sha256 == draft_.current()->info.fingerprint.sha256) return std::nullopt;
  Log::logg("DocumentModel: the original's content changed with the same size and date");
  return saveFailed(AppError::originalChanged(), "replace");
}

}  // namespace tsr
