// tsrtool update check | download: the update road against a server.

#include <cstdlib>
#include <memory>

#include "core/foundation/main_actor.h"
#include "core/foundation/telemetry.h"
#include "core/update/update_checker.h"
#include "core/update/updater.h"
#include "tools/tsrtool/command.h"
#include "tools/tsrtool/update_installer.h"

namespace tsr::tool {
namespace {

// Every event becomes a line.
class PrintingTelemetry final : public Telemetry {
 public:
  void track(std::string_view name, const TelemetryProperties& properties) override {
    OrderedJson props = OrderedJson::object();
    for (const auto& [key, value] : properties) {
      if (value.isString()) props[key] = value.stringValue();
      else if (value.isInt()) props[key] = value.intValue();
      else props[key] = value.boolValue();
    }
    printLine(OrderedJson{{"telemetry", std::string(name)}, {"properties", props}});
  }
};

OrderedJson outcomeLine(const UpdateCheckOutcome& outcome) {
  switch (outcome.kind()) {
    case UpdateCheckOutcome::Kind::none:
      return {{"outcome", "none"}, {"remoteBuild", outcome.remoteBuild()}};
    case UpdateCheckOutcome::Kind::available:
      return {{"outcome", "available"},
              {"version", outcome.manifest().version},
              {"build", outcome.manifest().build},
              {"url", outcome.manifest().url}};
    case UpdateCheckOutcome::Kind::failed:
      return {{"outcome", "failed"}, {"cause", std::string(rawValue(outcome.failure()))}};
    case UpdateCheckOutcome::Kind::skipped: return {{"outcome", "skipped"}};
  }
  return {};
}

struct Setup {
  std::shared_ptr<CurlTransport> transport;
  std::shared_ptr<PrintingTelemetry> telemetry = std::make_shared<PrintingTelemetry>();
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<UpdateChecker> checker;
};

Setup makeSetup(const Options& options, const std::string& ownBuild) {
  auto url = options.value("manifest-url");
  if (!url) throw UsageError{"--manifest-url is required"};
  Setup s;
  s.transport = std::make_shared<CurlTransport>(options.value("ca"));
  s.checker = std::make_shared<UpdateChecker>(
      BuildInfo("0", ownBuild, std::nullopt, std::nullopt, BuildChannel::direct),
      std::make_shared<TransportUpdateFetcher>(s.transport), s.defaults, s.telemetry, nullptr,
      *url);
  auto* raw = s.checker.get();
  s.checker->onChange = [raw] {
    if (raw->prompt()) {
      printLine(OrderedJson{{"prompt", raw->prompt()->title()}, {"url", raw->prompt()->url}});
    } else {
      printLine(OrderedJson{{"prompt", nullptr}});
    }
  };
  return s;
}

const Registrar kUpdate(
    "update",
    "update check --manifest-url URL [--ca FILE] [--build N] | update download --manifest-url URL "
    "[--ca FILE] [--build N] --app APP [--downloads DIR]",
    [](const Args& args) {
      Options options(args);
      if (options.positional.size() != 1) throw UsageError{"say check or download"};
      std::string ownBuild = options.value("build").value_or("0");
      MainActor::shared().bindToCurrentThread();
      Setup s = makeSetup(options, ownBuild);
      UpdateCheckOutcome outcome = blockOn(s.checker->checkAtLaunch());
      printLine(outcomeLine(outcome));
      if (options.positional[0] == "check") return 0;
      if (options.positional[0] != "download") throw UsageError{"say check or download"};

      auto app = options.value("app");
      if (!app) throw UsageError{"--app is required"};
      if (outcome.kind() != UpdateCheckOutcome::Kind::available) return 0;
      const char* tmp = std::getenv("TMPDIR");
      std::string downloads = options.value("downloads").value_or(tmp ? tmp : "/tmp");
      auto updater = std::make_shared<Updater>(
          outcome.manifest(), "0", ownBuildNumber(ownBuild), *app, downloads,
          makeUpdateInstaller(*app), s.transport, s.defaults, s.telemetry, nullptr, nullptr);
      auto* raw = updater.get();
      updater->onChange = [raw] {
        if (!raw->notice()) return printLine(OrderedJson{{"state", nullptr}});
        OrderedJson line{{"state", raw->notice()->state()}, {"text", raw->notice()->text()}};
        printLine(line);
      };
      blockOn(updater->update());
      return raw->notice() && raw->notice()->kind() == UpdateNotice::Kind::ready ? 0 : 1;
    });

}  // namespace
}  // namespace tsr::tool
