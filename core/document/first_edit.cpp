#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/document/document_model.h"
#include "core/drafts/journal.h"
#include "core/foundation/log.h"
#include "core/platform/bookmark.h"
#include "core/platform/system_calls.h"

namespace tsr {

DraftInfo DocumentModel::fileDraftRecord(DraftID id, const Fingerprint& fingerprint) const {
  return DraftStore::fileRecord(std::move(id), url_, fingerprint, bookmarkData(url_), now_());
}

void DocumentModel::journal(const Edit& edit) {
  assertOnMain();
  // The base copy of a draft made here starts once the line is written (or
  // failed to be): the edit is on disk before any byte of the copy.
  std::optional<Fingerprint> copyAgainst;
  if (!draft_) {
    if (readsNoFile_) {
      Draft made = store_.createUntitled({}, minimumSize_);
      baseFingerprint_ = made.info.fingerprint;
      url_ = made.baseURL();
      draft_ = std::move(made);
    } else {
      const Fingerprint fingerprint =
          baseFingerprint_ ? *baseFingerprint_ : Fingerprint::of(url_.string());
      if (shell_) {
        // The result tabs stay where they are: the shell becomes the draft.
        Draft becoming{fileDraftRecord(shell_->info.id, fingerprint), shell_->folder};
        store_.writeInfo(becoming.info, becoming.folder);
        (void)systemCalls().unlink(becoming.baseURL().c_str());
        shell_.reset();
        draft_ = std::move(becoming);
      } else {
        draft_ = store_.createRecord(url_, fingerprint, bookmarkData(url_));
      }
      copyAgainst = fingerprint;
    }
  }
  // A draft recorded before title lines were known compares with none.
  HeaderLayout base = table_.detected();
  if (!draft_->info.titleLines && !table_.lettered()) {
    base = HeaderLayout(0, table_.source() ? table_.source()->titles().legacyHasHeader : true);
  }
  std::optional<HeaderLayout> layout;
  if (table_.layout() != base) layout = table_.layout();
  try {
    Journal(*draft_).append(edit, layout);
  } catch (...) {
    if (copyAgainst) startBaseCopy(*copyAgainst);  // the draft stays: so does its copy
    throw;
  }
  ++journalLength_;
  if (copyAgainst) startBaseCopy(*copyAgainst);
}

void DocumentModel::startBaseCopy(const Fingerprint& fingerprint) {
  assertOnMain();
  stopBaseCopy();
  auto run = std::make_shared<BaseCopyRun>(url_, draft_->baseURL(), fingerprint);
  const DraftID id = draft_->info.id;
  Task<void> done = detached(
      [weak = weak_from_this(), run, id, main = &runtime_.main()] {
        return copyBase(weak, run, id, *main);
      },
      runtime_.io());
  // A copy that was over before detached returned is still waited out alike.
  baseCopy_ = BaseCopying{id, std::move(run), std::move(done)};
}

Task<void> DocumentModel::copyBase(std::weak_ptr<DocumentModel> weak,
                                   std::shared_ptr<BaseCopyRun> run, DraftID draft,
                                   MainActor& main) {
  const std::optional<AppError> error = run->run();
  co_await resumeOn(main);
  std::shared_ptr<DocumentModel> self = weak.lock();
  if (!self) co_return;
  if (self->baseCopy_ && self->baseCopy_->run == run) self->baseCopy_.reset();
  if (!error || run->stopped()) co_return;
  if (self->draft_ && self->draft_->info.id == draft) {
    self->reportFailure(*error, "draft_write_failed", "the draft's base copy");
  } else {
    Log::logg("DocumentModel: a base copy for an old draft failed: " + error->description());
  }
}

void DocumentModel::stopBaseCopy() {
  assertOnMain();
  if (!baseCopy_) return;
  baseCopy_->run->stop();
  baseCopy_.reset();
}

Task<void> DocumentModel::baseCopySettled() {
  auto self = shared_from_this();
  co_await ensureOn(runtime_.main());
  while (baseCopy_) {
    Task<void> done = baseCopy_->done;
    co_await done;
    co_await ensureOn(runtime_.main());
    // The copy's own step back on the main thread clears it; one that was
    // stopped and replaced meanwhile is waited for in turn.
    if (baseCopy_ && baseCopy_->done.isReady()) baseCopy_.reset();
  }
}

}  // namespace tsr
