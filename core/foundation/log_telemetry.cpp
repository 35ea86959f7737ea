#include "core/foundation/log_telemetry.h"

#include "core/foundation/log.h"
#include "core/foundation/json.h"

namespace tsr {


void LogTelemetry::track(std::string_view name, const TelemetryProperties& properties) {
  std::string line = "telemetry ";
  line += name;
  line += ' ';
  // Strict, so that text which is not UTF-8 fails the whole object rather
  // than reaching the log altered.
  line += dumpStrictJson(telemetryJson(properties)).value_or("{}");
  Log::logg(line);
}

}  // namespace tsr
