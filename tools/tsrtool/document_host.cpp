/*
 * Opens one document for a command and blocks until it has loaded, so that a constructed host
 * holds a document whose load did not fail. Without a drafts folder from the caller it works in a
 * private temporary one, which it deletes when it closes; a folder that was passed in is left
 * alone.
 */
#include "tools/tsrtool/document_host.h"

#include <system_error>
#include <utility>

#include "core/drafts/draft_store.h"
#include "core/foundation/app_error.h"
#include "core/foundation/date.h"
#include "core/foundation/log_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/platform/temporary.h"

namespace tsr::tool {

DocumentServices toolServices(DraftStore store, std::shared_ptr<Telemetry> telemetry,
                              icu::Locale locale) {
  return DocumentServices{
      std::move(store),           std::move(telemetry), std::make_shared<MainQueueScheduler>(),
      [] { return Date::now(); }, GridMetrics{7, 16},   nullptr,
      std::move(locale),          Runtime::shared()};
}

DocumentHost::DocumentHost(const std::filesystem::path& file, const icu::Locale& locale,
                           std::optional<std::filesystem::path> drafts) {
  if (!drafts) {
    const std::optional<std::string> folder = makePrivateFolder(temporaryDirectory(), "tsrtool-drafts-");
    if (!folder) throw AppError::io("TsR could not make a temporary drafts folder.", "mkdtemp");
    ownRoot_ = *folder;
    interrupted_.emplace(*folder);
    drafts = ownRoot_;
  }
  try {
    document_ = DocumentModel::make(
        file, OpenSource::launchArgument,
        toolServices(DraftStore(*drafts), std::make_shared<LogTelemetry>(), locale), std::nullopt);
    const Task<void> loading = document_->load();
    blockOn(loading);
    // A failed load is also recorded in the phase, so it is read from there. The throw copies the
    // error, which thus outlives the document that close() lets go below.
    if (const auto* failed = std::get_if<DocumentPhase::Failed>(&document_->phase().value)) throw failed->error;
  } catch (...) {
    // No destructor runs for a host that never was: its folder goes here.
    close();
    throw;
  }
}

DocumentHost::~DocumentHost() { close(); }

void DocumentHost::close() {
  // The document is let go before its drafts folder is removed. The error_code overload keeps a
  // failed removal from throwing out of the destructor or replacing the error being rethrown.
  document_.reset();
  if (ownRoot_) {
    std::error_code ignored;
    std::filesystem::remove_all(*ownRoot_, ignored);
  }
}

}  // namespace tsr::tool
