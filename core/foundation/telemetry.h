#pragma once

#include <string_view>

#include "core/foundation/telemetry_value.h"

namespace tsr {

// The event sink every model reports through. track never fails toward its
// caller and may be called from any thread; models call it on the main thread.
class Telemetry {
 public:
  virtual ~Telemetry() = default;
  virtual void track(std::string_view name, const TelemetryProperties& properties) = 0;
};

}  // namespace tsr
