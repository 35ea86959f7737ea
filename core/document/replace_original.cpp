/*
 * Writes the draft's edits over the file at the document's own URL, one save at a time. Both entry
 * points, confirmReplace and replaceDirectly, lead to replaceInSlot, which holds the save slot
 * around replaceOriginal and turns an exception into a failed answer. replaceOriginal checks the
 * file's fingerprint, waits for the draft's own copies to finish, runs the Replacer on the io lane
 * and then reads the new file. Document state belongs to the main thread, so these coroutines hop
 * back to it after an await before they touch that state again.
 */
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/document/document_model.h"
#include "core/drafts/replacer.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"

namespace tsr {

// Once this returns, the caller holds the slot and must call releaseSaveSlot() on every way out,
// failures included, or later saves keep waiting.
Task<void> DocumentModel::takeSaveSlot() {
  assertOnMain();
  Task<void> taking = saveSlot_.take();
  co_await taking;
}

void DocumentModel::releaseSaveSlot() {
  assertOnMain();
  saveSlot_.release();
}

// Holding self keeps the document alive while the coroutine is suspended, even if its tab lets go
// of it meanwhile.
Task<void> DocumentModel::savesSettled() {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  Task<void> settling = saveSlot_.settled();
  co_await settling;
}

// The second hop is needed because the await on loaded() may resume on another thread, while
// save() has to start on the main one.
Task<SaveRequest> DocumentModel::saveWhenLoaded() {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  Task<void> loading = loaded();
  co_await loading;
  co_await ensureOn(services_.runtime.main());
  co_return save();
}

// The event is tracked before the replace runs, so it counts confirmed sheets, including those
// whose replace then fails.
Task<SaveRequest> DocumentModel::confirmReplace(ReplaceSheetState state, bool dontAskAgain,
                                                bool saveAsUTF8) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  services_.telemetry->track("replace_sheet_replaced", {{"dont_ask_ticked", dontAskAgain}});
  const std::optional<Dialect::Encoding> encoding =
      saveAsUTF8 ? std::optional(Dialect::Encoding::utf8) : std::nullopt;
  Task<SaveRequest> replacing = replaceInSlot(std::move(state), encoding, dontAskAgain);
  SaveRequest answer = co_await replacing;
  co_return answer;
}

// The path without a sheet: it names no encoding and passes false for the box, so it can't change
// the remembered choice.
Task<SaveRequest> DocumentModel::replaceDirectly(ReplaceSheetState state) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  Task<SaveRequest> replacing = replaceInSlot(std::move(state), std::nullopt, false);
  SaveRequest answer = co_await replacing;
  co_return answer;
}

Task<SaveRequest> DocumentModel::replaceInSlot(ReplaceSheetState state,
                                               std::optional<Dialect::Encoding> encoding,
                                               bool dontAskAgain) {
  Task<void> slot = takeSaveSlot();
  co_await slot;
  std::optional<SaveRequest> answer;
  // Kept for later because C++ allows no co_await inside a catch block, and the failure may be
  // handled only after the hop to the main thread.
  std::exception_ptr thrown;
  try {
    Task<SaveRequest> replacing = replaceOriginal(std::move(state), encoding);
    answer = co_await replacing;
  } catch (...) {
    thrown = std::current_exception();
  }
  co_await ensureOn(services_.runtime.main());
  // From here on answer holds a value on both paths, which the dereferences below rely on.
  if (thrown) answer = saveFailed(asAppError(thrown), "replace");
  // Only a done replace remembers the box, and before the next save may run.
  if (answer->kind() == SaveRequest::Case::replaced && dontAskAgain)
    saveSlot_.setDontAskAgain(true);
  releaseSaveSlot();
  co_return std::move(*answer);
}

// Runs with the save slot held. The early returns before cancelWorkingCopy() leave the draft's
// scheduled copy as it was, so they have nothing to restore.
Task<SaveRequest> DocumentModel::replaceOriginal(ReplaceSheetState state,
                                                 std::optional<Dialect::Encoding> encoding) {
  assertOnMain();
  Task<std::variant<Fingerprint, AppError>> hashing = takePendingHash(state);
  std::variant<Fingerprint, AppError> hashed = co_await hashing;
  co_await ensureOn(services_.runtime.main());
  // A failed hash arrives as a value, not as an exception, and ends the replace before anything is
  // written.
  if (const AppError* error = std::get_if<AppError>(&hashed)) co_return saveFailed(*error, "replace");
  const Fingerprint fresh = std::get<Fingerprint>(std::move(hashed));
  if (std::optional<SaveRequest> failed = checkOriginal(fresh, state)) co_return std::move(*failed);
  if (!draft_.current()) co_return SaveRequest::nothingToSave();

  // Cancel first, then wait: otherwise a scheduled copy could still start after the wait. wasArmed
  // remembers whether there was one to schedule again.
  const bool wasArmed = cancelWorkingCopy();
  Task<void> settling = workingCopySettled();
  co_await settling;
  // The edits are dropped afterwards: no copy may still write into the folder.
  Task<void> copying = baseCopySettled();
  co_await copying;
  co_await ensureOn(services_.runtime.main());
  // Let go elsewhere (deleted by another window) while the writes drained.
  if (!draft_.current()) co_return SaveRequest::nothingToSave();

  // Started after the waits for the slot, the hash and the copies, so the reported milliseconds
  // leave those out.
  const auto started = std::chrono::steady_clock::now();
  const ReplaceConsent consent{fresh, state.summary, encoding, state.editsDigest};
  // The job gets its own captures of the table, overlay and draft id, so it reads no member of the
  // document from the io lane.
  Task<std::optional<std::string>> replacing = detached(
      [url = identity_.url(), table = table_, overlay = overlay_, consent, store = services_.store,
       id = draft_.current()->info.id]() mutable {
        // Let go on this thread: this copy must not be the old file's last.
        const CSVTable held = std::move(table);
        return Replacer::replace(url, held, overlay, consent, store, id);
      },
      services_.runtime.io());
  // Two kinds of trouble stay apart: an exception means the replace failed, while a returned flush
  // text is only reported and the answer is still replaced.
  std::optional<std::string> flushFailure;
  std::optional<AppError> failure;
  try {
    flushFailure = co_await replacing;
  } catch (...) {
    failure = asAppError(std::current_exception());
  }
  co_await ensureOn(services_.runtime.main());
  if (failure) {
    // The draft and its edits still stand after a failure, so the copy cancelled above is
    // scheduled again.
    if (wasArmed) scheduleWorkingCopy();
    co_return saveFailed(*failure, "replace");
  }

  reportSaved("replace", started, flushFailure);
  // The replaced file's blocks are freed when its last mapping goes, which
  // takes about a second per GiB: the old table goes on the io lane.
  CSVTable replaced = table_;
  // The written file has the edited layout: the view keeps its columns, and
  // the title lines and header row it showed.
  forgetDraft(true);
  // The layout must be read before the next statement moves the old table away.
  readOriginalAgain(replaced.layout());
  (void)detached([old = std::move(replaced)]() mutable { old = CSVTable(); }, services_.runtime.io());
  host_.changed();
  co_return SaveRequest::replaced();
}

// The hash served a replace that won't happen now, so it is dropped. The box is reported but not
// remembered, unlike after a done replace.
void DocumentModel::cancelReplace(const ReplaceSheetState&, bool dontAskAgain) {
  assertOnMain();
  saveSlot_.dropHash();
  services_.telemetry->track("replace_sheet_cancelled", {{"dont_ask_ticked", dontAskAgain}});
}

void DocumentModel::chooseSaveAs(const ReplaceSheetState&, bool dontAskAgain) {
  assertOnMain();
  saveSlot_.dropHash();
  services_.telemetry->track("replace_sheet_saved_as", {{"dont_ask_ticked", dontAskAgain}});
}

void DocumentModel::replaceSheetDontAskToggled(bool on) {
  assertOnMain();
  services_.telemetry->track("replace_sheet_dont_ask_toggled", {{"on", on}});
}

void DocumentModel::titleSaveClicked() {
  assertOnMain();
  services_.telemetry->track("title_save_clicked", {{"untitled", identity_.isUntitled()}});
}

// The time is measured at this call, so any work placed before it counts as part of the save.
void DocumentModel::reportSaved(std::string_view kind,
                                std::chrono::steady_clock::time_point started,
                                const std::optional<std::string>& flushFailure) {
  services_.telemetry->track("file_saved",
                             {{"kind", std::string(kind)}, {"ms", elapsedMilliseconds(started)}});
  reportFolderFlush(flushFailure, kind);
}

void DocumentModel::reportFolderFlush(const std::optional<std::string>& cause,
                                      std::string_view kind) {
  assertOnMain();
  if (!cause) return;
  Log::logg("DocumentModel " + std::string(kind) + ": the folder flush failed: " + *cause);
  services_.telemetry->track("folder_flush_failed",
                             {{"kind", std::string(kind)}, {"code", "io"}, {"cause", *cause}});
}

}  // namespace tsr
