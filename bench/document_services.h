#pragma once

// The services of a benchmark's view document: the process's timers on its
// main actor, the shared pools, recorded telemetry and a drafts folder beside
// the reference file.

#include <memory>

#include <unicode/locid.h>

#include "bench/reference_file.h"
#include "core/document/document_services.h"
#include "core/foundation/date.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/thread_pool.h"

namespace tsr::bench {

inline tsr::DocumentServices viewDocumentServices(tsr::MainActor& main) {
  return tsr::DocumentServices{
      tsr::DraftStore(referenceCsv().parent_path() / "tsr-bench-drafts"),
      std::make_shared<tsr::RecordingTelemetry>(),
      std::make_shared<tsr::MainQueueScheduler>(main),
      [] { return tsr::Date(); },
      tsr::GridMetrics{7, 16},
      nullptr,
      icu::Locale("en_US"),
      tsr::Runtime(main, tsr::ThreadPool::shared(), tsr::ThreadPool::io())};
}

}  // namespace tsr::bench
