#include "core/foundation/log_telemetry.h"

#include "core/foundation/log.h"
#include "core/foundation/json.h"

namespace tsr {

namespace {

std::string propertiesJSON(const TelemetryProperties& properties) {
  Json object = Json::object();
  for (const auto& [key, value] : properties) {
    switch (value.kind()) {
      case TelemetryValue::Kind::string: object[key] = value.stringValue(); break;
      case TelemetryValue::Kind::int_: object[key] = value.intValue(); break;
      case TelemetryValue::Kind::bool_: object[key] = value.boolValue(); break;
    }
  }
  // Strict, so that text which is not UTF-8 fails the whole object rather
  // than reaching the log altered.
  try {
    return object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return "{}";
  }
}

}  // namespace

void LogTelemetry::track(std::string_view name, const TelemetryProperties& properties) {
  std::string line = "telemetry ";
  line += name;
  line += ' ';
  line += propertiesJSON(properties);
  Log::logg(line);
}

}  // namespace tsr
