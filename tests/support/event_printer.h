#pragma once

// Recorded telemetry events as tests show them on a failure:
// name {key: value, ...}.

#include <ostream>

#include "core/foundation/recording_telemetry.h"

namespace tsr {

inline void PrintTo(const RecordingTelemetry::Event& event, std::ostream* out) {
  *out << event.name << " {";
  const char* separator = "";
  for (const auto& [key, value] : event.properties) {
    *out << separator << key << ": ";
    switch (value.kind()) {
      case TelemetryValue::Kind::string:
        *out << '"' << value.stringValue() << '"';
        break;
      case TelemetryValue::Kind::int_:
        *out << value.intValue();
        break;
      case TelemetryValue::Kind::bool_:
        *out << (value.boolValue() ? "true" : "false");
        break;
    }
    separator = ", ";
  }
  *out << "}";
}

}  // namespace tsr
