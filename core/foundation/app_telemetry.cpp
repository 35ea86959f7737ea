/*
 * Chooses where events go: to the log sink alone, or to a fan-out that calls the log and then the
 * server in turn on the caller's thread.
 */
#include "core/foundation/app_telemetry.h"

#include <vector>

namespace tsr::AppTelemetry {

namespace {

struct FanOutTelemetry final : Telemetry {
  std::vector<std::shared_ptr<Telemetry>> sinks;

  explicit FanOutTelemetry(std::vector<std::shared_ptr<Telemetry>> sinks)
      : sinks(std::move(sinks)) {}

  void track(std::string_view name, const TelemetryProperties& properties) override {
    for (const auto& sink : sinks) {
      // Either sink may be null; the fan-out skips it, while the debug and background path hands a
      // null log straight back.
      if (!sink) continue;
      // A sink that breaks its promise not to fail must not stop the others.
      try {
        sink->track(name, properties);
      } catch (...) {
      }
    }
  }
};

}  // namespace

std::shared_ptr<Telemetry> make(bool debug, bool background, std::shared_ptr<Telemetry> log,
                                std::shared_ptr<Telemetry> server) {
  if (debug || background) return log;
  return std::make_shared<FanOutTelemetry>(
      std::vector<std::shared_ptr<Telemetry>>{std::move(log), std::move(server)});
}

}  // namespace tsr::AppTelemetry
