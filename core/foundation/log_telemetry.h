#pragma once

#include <string_view>

#include "core/foundation/telemetry.h"

namespace tsr {

// Writes each event as one in-app log line:
// "telemetry <name> <properties as compact JSON, keys sorted>", or "{}" in
// place of the properties when they cannot be encoded (text that is not UTF-8).
class LogTelemetry final : public Telemetry {
 public:
  LogTelemetry() = default;
  void track(std::string_view name, const TelemetryProperties& properties) override;
};

}  // namespace tsr
