#pragma once

// What a document is made with: the services it shares with the other
// documents of the app (and a result tab with its parent), as one value. A
// copy is cheap: the large parts are handles.

#include <functional>
#include <memory>

#include <unicode/locid.h>

#include "core/document/column_layout_values.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/date.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/telemetry.h"

namespace tsr {

class ViewStore;

struct DocumentServices {
  DraftStore store;
  std::shared_ptr<Telemetry> telemetry;
  std::shared_ptr<Scheduler> scheduler;
  std::function<Date()> now;
  GridMetrics metrics;
  // Absent: views are neither restored nor saved.
  std::shared_ptr<ViewStore> views;
  icu::Locale locale;
  // Beside the scheduler: the main actor and the background executors.
  Runtime runtime = Runtime::shared();
};

}  // namespace tsr
