#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/telemetry.h"

namespace tsr {

// Keeps every event in memory, in call order, for tests of the models.
class RecordingTelemetry final : public Telemetry {
 public:
  struct Event {
    std::string name;
    TelemetryProperties properties;
    bool operator==(const Event&) const = default;
  };

  RecordingTelemetry() = default;
  void track(std::string_view name, const TelemetryProperties& properties) override;
  // A copy of the events, oldest first.
  std::vector<Event> events() const;

 private:
  mutable std::mutex lock_;
  std::vector<Event> recorded_;
};

}  // namespace tsr
