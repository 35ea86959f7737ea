/*
 * One mutex covers both the append and the copy, so events() gives a whole snapshot even during
 * tracking.
 */
#include "core/foundation/recording_telemetry.h"

namespace tsr {

void RecordingTelemetry::track(std::string_view name, const TelemetryProperties& properties) {
  std::lock_guard guard(lock_);
  recorded_.push_back({std::string(name), properties});
}

std::vector<RecordingTelemetry::Event> RecordingTelemetry::events() const {
  std::lock_guard guard(lock_);
  return recorded_;
}

}  // namespace tsr
