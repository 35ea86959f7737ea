#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/document/document_model.h"
#include "core/foundation/log.h"
#include "core/platform/bookmark.h"
#include "core/platform/system_calls.h"

namespace tsr {

DraftInfo DocumentModel::fileDraftRecord(DraftID id, const Fingerprint& fingerprint) const {
  return DraftStore::fileRecord(std::move(id), identity_.url(), fingerprint, bookmarkData(identity_.url()),
                                services_.now());
}

void DocumentModel::journal(const Edit& edit) {
  assertOnMain();
  // The base copy of a draft made here starts once the line is written (or
  // failed to be): the edit is on disk before any byte of the copy.
  std::optional<Fingerprint> copyAgainst;
  if (!draft_.current()) {
    if (identity_.readsNoFile()) {
      Draft made = services_.store.createUntitled({}, identity_.minimumSize());
      draft_.setBaseFingerprint(made.info.fingerprint);
      identity_.tookDraftBase(made.baseURL());
      draft_.setCurrent(std::move(made));
    } else {
      settleBaseFingerprint();
      const Fingerprint fingerprint =
          draft_.baseFingerprint() ? *draft_.baseFingerprint() : Fingerprint::of(identity_.url().string());
      if (draft_.shell()) {
        // The result tabs stay where they are: the shell becomes the draft.
        Draft becoming{fileDraftRecord(draft_.shell()->info.id, fingerprint),
                       draft_.shell()->folder};
        services_.store.writeInfo(becoming.info, becoming.folder);
        (void)systemCalls().unlink(becoming.baseURL().c_str());
        draft_.setShell(std::nullopt);
        draft_.setCurrent(std::move(becoming));
      } else {
        draft_.setCurrent(services_.store.createRecord(identity_.url(), fingerprint, bookmarkData(identity_.url())));
      }
      copyAgainst = fingerprint;
    }
  }
  // A draft recorded before title lines were known compares with none.
  HeaderLayout base = table_.detected();
  if (!draft_.current()->info.titleLines && !table_.lettered()) {
    base = HeaderLayout(0, table_.source() ? table_.source()->titles().legacyHasHeader : true);
  }
  std::optional<HeaderLayout> layout;
  if (table_.layout() != base) layout = table_.layout();
  try {
    draft_.append(edit, layout);
  } catch (...) {
    if (copyAgainst) startBaseCopy(*copyAgainst);  // the draft stays: so does its copy
    throw;
  }
  if (copyAgainst) startBaseCopy(*copyAgainst);
}

void DocumentModel::startBaseCopy(const Fingerprint& fingerprint) {
  assertOnMain();
  stopBaseCopy();
  auto run = std::make_shared<BaseCopyRun>(identity_.url(), draft_.current()->baseURL(), fingerprint);
  const DraftID id = draft_.current()->info.id;
  draft_.baseCopyStarted(id, run, services_.runtime.main());
  // Plain jobs rather than a task: a job that never runs (a pool torn down
  // first) is dropped with everything it holds.
  services_.runtime.io().enqueue([weak = weak_from_this(), run, id,
                                  main = &services_.runtime.main()] {
    std::optional<AppError> error = run->run();
    main->enqueue([weak, run, id, error = std::move(error)] {
      if (std::shared_ptr<DocumentModel> self = weak.lock()) self->baseCopyFinished(*run, id, error);
    });
  });
}

void DocumentModel::baseCopyFinished(const BaseCopyRun& run, const DraftID& draft,
                                     const std::optional<AppError>& error) {
  assertOnMain();
  draft_.baseCopyEnded(run);
  if (!error || run.stopped()) return;
  if (draft_.current() && draft_.current()->info.id == draft) {
    reportFailure(*error, "draft_write_failed", "the draft's base copy");
  } else {
    Log::logg("DocumentModel: a base copy for an old draft failed: " + error->description());
  }
}

void DocumentModel::stopBaseCopy() {
  assertOnMain();
  draft_.stopBaseCopy();
}

Task<void> DocumentModel::baseCopySettled() {
  auto self = shared_from_this();
  co_await ensureOn(services_.runtime.main());
  Task<void> settling = draft_.baseCopySettled();
  co_await settling;
}

}  // namespace tsr
