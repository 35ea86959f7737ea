#pragma once

// A benchmark's tabs model over a file of its own: the original read as the
// user opens it, on the process's main actor and shared pools, drafts in a
// folder of the benchmark's, its tab list loaded. Ending it closes the tabs
// and waits for their writes.

#include <filesystem>
#include <memory>

#include <unicode/locid.h>

#include "core/document/document_model.h"
#include "core/foundation/date.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "core/tabs/tabs_model.h"

namespace tsr::bench {

struct LoadedTabs {
  std::shared_ptr<DocumentModel> original;
  std::shared_ptr<TabsModel> tabs;

  LoadedTabs(const std::filesystem::path& file, const std::filesystem::path& drafts) {
    MainActor& main = MainActor::shared();
    DocumentServices services{DraftStore(drafts),
                              std::make_shared<RecordingTelemetry>(),
                              std::make_shared<MainQueueScheduler>(main),
                              [] { return Date(); },
                              GridMetrics{7, 16},
                              nullptr,
                              icu::Locale("en_US"),
                              Runtime(main, ThreadPool::shared(), ThreadPool::io())};
    original = DocumentModel::make(std::filesystem::absolute(file), OpenSource::dialog,
                                   std::move(services), std::nullopt);
    tabs = TabsModel::make(original);
    Task<void> loading = tabs->load();
    blockOn(loading);
  }
  ~LoadedTabs() {
    tabs->close();
    Task<void> writes = tabs->settled();
    blockOn(writes);
  }
  LoadedTabs(const LoadedTabs&) = delete;
  LoadedTabs& operator=(const LoadedTabs&) = delete;
};

}  // namespace tsr::bench
