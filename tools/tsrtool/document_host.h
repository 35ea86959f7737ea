#pragma once

// A document opened the way the tools open one: on the process's main actor
// with real timers, no store of saved views and, unless one is given, a
// drafts root of its own in a fresh temporary folder (removed with the host),
// so that a tool's run never meets the user's drafts.

#include <filesystem>
#include <memory>
#include <optional>

#include <unicode/locid.h>

#include "core/document/document_model.h"
#include "core/document/document_services.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/telemetry.h"
#include "core/platform/signal_cleanup.h"

namespace tsr::tool {

// The services a tool's document is made with: real timers on the process's
// main actor, the shared runtime, the grid's standard metrics and no store of
// saved views.
DocumentServices toolServices(DraftStore store, std::shared_ptr<Telemetry> telemetry,
                              icu::Locale locale);

class DocumentHost {
 public:
  // Opens and reads the file; throws the AppError of a read that failed.
  DocumentHost(const std::filesystem::path& file, const icu::Locale& locale,
               std::optional<std::filesystem::path> drafts = std::nullopt);
  ~DocumentHost();
  DocumentHost(const DocumentHost&) = delete;
  DocumentHost& operator=(const DocumentHost&) = delete;

  DocumentModel& document() const { return *document_; }
  const std::shared_ptr<DocumentModel>& shared() const { return document_; }

 private:
  // Drops the document, then its own drafts folder.
  void close();

  std::optional<std::filesystem::path> ownRoot_;  // removed on destruction
  std::optional<SignalCleanup> interrupted_;      // and when the tool is interrupted
  std::shared_ptr<DocumentModel> document_;
};

}  // namespace tsr::tool
