/*
 * Gives a landed result its draft on disk and keeps its result file current, with restoring and
 * removal passed on to free functions. Both queued jobs own copies of what they write and refer to
 * the tab and its document weakly. They run on the write chain and hop to the main actor to
 * compare tab and document: the draft job after it has written, the result file job before.
 */
#include <exception>
#include <utility>

#include "core/document/document_model.h"
#include "core/foundation/app_events.h"
#include "core/foundation/log.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

namespace {

// The jobs hold the tab and its document weakly, so that a document dies on
// the main actor where its last owner lets it go, and compare them there.
bool holds(const std::weak_ptr<ResultTab>& tab, const std::weak_ptr<DocumentModel>& document) {
  const auto heldTab = tab.lock();
  const auto heldDocument = document.lock();
  return heldTab && heldDocument && heldTab->model() == heldDocument;
}

}  // namespace

std::optional<Draft> TabsModel::makeTabDraft(const std::filesystem::path& in, int64_t number) {
  try {
    return newTabDraft(in, number, original_->now());
  } catch (...) {
    const AppError error = asAppError(std::current_exception());
    Log::logg("TabsModel: a result tab's draft folder failed: " + error.description());
    original_->telemetry().track("draft_write_failed", error.telemetryProperties());
    return std::nullopt;
  }
}

std::optional<AppError> TabsModel::writeTabDraft(const Draft& draft, const Bytes& data, const ResultFile& result) {
  // Null data becomes an empty span, so the call still goes through with no bytes to write.
  return writeTabDraftFiles(draft, data ? data->span() : std::span<const uint8_t>(), result);
}

void TabsModel::enqueueDraftWrite(const std::shared_ptr<ResultTab>& tab, Draft draft, Bytes data, ResultFile result) {
  struct Job {
    std::weak_ptr<ResultTab> tab;
    std::weak_ptr<DocumentModel> document;
    Draft draft;
    Bytes data;
    ResultFile result;
    MainActor* main;

    static Task<void> run(Job job) {
      // Written without looking at the tab first: only the flag or the event below depends on
      // whether the tab still holds this document.
      const std::optional<AppError> failure = writeTabDraft(job.draft, job.data, job.result);
      job.data.reset();  // the bytes are on disk; the tab's table keeps its own reference
      co_await ensureOn(*job.main);
      if (!holds(job.tab, job.document)) co_return;
      if (!failure) {
        job.tab.lock()->baseWritten_ = true;
      } else {
        // No await stands between holds() and these lock() calls, so no other main actor turn can
        // swap the document in between.
        job.document.lock()->telemetry().track("draft_write_failed", failure->telemetryProperties());
      }
    }
  };
  Job job{tab, tab->model(), std::move(draft), std::move(data), std::move(result), &original_->runtime().main()};
  // run takes the job by value, so the coroutine frame owns it after this lambda is gone. The
  // lambda moves its capture out and can serve only one call.
  enqueueWrite([job = std::move(job)]() mutable { return Job::run(std::move(job)); });
}

void TabsModel::enqueueResultFileWrite(const std::shared_ptr<ResultTab>& tab, std::filesystem::path folder,
                                       ResultFile result) {
  struct Job {
    std::weak_ptr<ResultTab> tab;
    std::weak_ptr<DocumentModel> document;
    std::filesystem::path folder;
    ResultFile result;
    MainActor* main;
    Executor* lane;

    static Task<void> run(Job job) {
      // The check comes before the write here, so a result whose document was replaced in the
      // meantime does not reach the folder.
      co_await ensureOn(*job.main);
      if (!holds(job.tab, job.document)) co_return;
      // Back off the main actor, so that the file write does not block it.
      co_await resumeOn(*job.lane);
      writeJSON(job.result, job.folder / "result.json");
    }
  };
  Job job{tab, tab->model(), std::move(folder), std::move(result), &original_->runtime().main(),
          &original_->runtime().io()};
  enqueueWrite([job = std::move(job)]() mutable { return Job::run(std::move(job)); });
}

StoredTabs::Tab TabsModel::restoreEntry(const TabsFile::Entry& entry, const std::filesystem::path& folder) {
  return storedTab(entry, folder);
}

void TabsModel::removeTabFolder(const std::filesystem::path& folder) { removeTabFolderAt(folder); }

}  // namespace tsr
