#pragma once

#include <string>
#include <string_view>

#include "core/foundation/json.h"
#include "core/foundation/telemetry.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {

// Every event becomes a line: {"telemetry": NAME, "properties": {...}}.
class TelemetryLines final : public Telemetry {
 public:
  void track(std::string_view name, const TelemetryProperties& properties) override {
    printLine(OrderedJson{{"telemetry", std::string(name)}, {"properties", telemetryJson(properties)}});
  }
};

}  // namespace tsr::tool
