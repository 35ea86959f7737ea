/*
 * Writes the document as shown to a new path and then makes that path the document's own. saveAs
 * takes the save slot on the main thread, waits until working copy and base copy writes have
 * ended, and sends captured values to writeSaveAs on the I/O executor. Back on the main thread, a
 * failure arms the timer again and is thrown, while success drops the draft, renames the identity
 * and rereads the file. Both outcomes of the write release the slot.
 */
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/document/document_model.h"
#include "core/document/encodability.h"
#include "core/drafts/csv_writer.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/save_as.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"

namespace tsr {

namespace fs = std::filesystem;

std::string DocumentModel::suggestedSaveName() const {
  assertOnMain();
  if (identity_.isUntitled()) return identity_.untitledName() + (table_.dialect().delimiter == 9 ? ".tsv" : ".csv");
  return identity_.url().filename().string();
}

SaveAsDone DocumentModel::writeSaveAs(const CSVTable& table, const Overlay& overlay,
                                      const std::optional<Draft>& draft, const fs::path& target,
                                      std::optional<Dialect::Encoding> encoding,
                                      std::optional<uint8_t> delimiter, const DraftStore& store) {
  // Refused before a byte is written: a target in that folder would be lost when the edits are
  // dropped after the write.
  if (draft && FileIO::liesInside(target, draft->folder)) {
    throw AppError::io("save as: the target lies in the draft folder that the save removes",
                       "posix_EINVAL");
  }
  const CSVWriter::Output output = CSVWriter::output(table, overlay, encoding, delimiter);
  SaveAsDone done;
  done.folderFlush = FileIO::saveAs(output, target);
  // Only now that the target holds the whole new file may the edits go.
  if (draft) {
    // The target is already complete here, so a failed drop travels back in deleteFailure and does
    // not fail the save.
    try {
      (void)dropEdits(store, *draft);
    } catch (...) {
      done.deleteFailure = asAppError(std::current_exception());
    }
  }
  return done;
}

Task<void> DocumentModel::saveAs(fs::path target) {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  Task<void> slot = takeSaveSlot();
  co_await slot;
  const auto started = std::chrono::steady_clock::now();
  const Dialect::Encoding own = table_.dialect().encoding;
  // One edit that the file's own encoding cannot hold, such as a Chinese character in
  // windows-1252, switches the whole output to UTF-8.
  const std::optional<Dialect::Encoding> encoding =
      editsEncodable(overlay_, own) ? std::nullopt : std::optional(Dialect::Encoding::utf8);
  std::string extension = target.extension().string();
  // extension() keeps its dot, so ".tsv" becomes "tsv" before the lookup.
  if (!extension.empty()) extension.erase(0, 1);
  const std::optional<uint8_t> delimiter = CSVWriter::delimiter(extension);

  const bool wasArmed = cancelWorkingCopy();
  Task<void> settling = workingCopySettled();
  co_await settling;
  // The edits are dropped afterwards: no copy may still write into the folder.
  Task<void> copying = baseCopySettled();
  co_await copying;
  co_await ensureOn(services_.runtime.main());

  Task<SaveAsDone> writing = detached(
      [table = table_, overlay = overlay_, draft = draft_.current(), target, encoding, delimiter,
       store = services_.store] {
        return writeSaveAs(table, overlay, draft, target, encoding, delimiter, store);
      },
      services_.runtime.io());
  std::optional<SaveAsDone> done;
  std::optional<AppError> failure;
  try {
    done = co_await writing;
  } catch (...) {
    // Held for later because a catch block cannot contain co_await, and the cleanup has to run on
    // the main thread.
    failure = asAppError(std::current_exception());
  }
  co_await ensureOn(services_.runtime.main());
  if (failure) {
    if (wasArmed) scheduleWorkingCopy();
    (void)saveFailed(*failure, "save_as");
    releaseSaveSlot();
    throw *failure;
  }

  reportSaved("save_as", started, done->folderFlush);
  if (done->deleteFailure) {
    reportFailure(*done->deleteFailure, "draft_write_failed", "deleting the old file's draft");
  }
  // A lettered sheet showed no title lines or header row to keep.
  const std::optional<HeaderLayout> shown =
      table_.lettered() ? std::nullopt : std::optional(table_.layout());
  forgetDraft(true);
  draft_.setShell(std::nullopt);
  saveSlot_.setDontAskAgain(false);
  identity_.savedAs(std::move(target));
  savedView_.forgetID();
  readOriginalAgain(shown);
  releaseSaveSlot();
  host_.changed();
}

}  // namespace tsr
