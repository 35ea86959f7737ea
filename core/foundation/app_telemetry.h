#pragma once

#include <memory>

#include "core/foundation/telemetry.h"

// How the host wires its telemetry sinks together.
namespace tsr::AppTelemetry {

// In debug or background mode the log sink itself, and server is never used.
// Otherwise a sink that passes every event, unfiltered, to log and then to
// server, on the caller's thread. The server sink applies TelemetryGuard
// itself and decides when to send.
std::shared_ptr<Telemetry> make(bool debug, bool background, std::shared_ptr<Telemetry> log,
                                std::shared_ptr<Telemetry> server);

}  // namespace tsr::AppTelemetry
