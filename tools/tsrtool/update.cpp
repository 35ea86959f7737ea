// tsrtool update check | download: the update road against a server.

#include <cstdlib>
#include <memory>

#include "core/platform/file_io.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/telemetry.h"
#include "core/update/installer_client.h"
#include "core/update/update_checker.h"
#include "core/update/updater.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

// Each kind reads only the accessors that belong to it: the manifest for available, the failure
// for failed, the remote build for none.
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
  // Reached only for a kind outside the four cases. With no default label, a compiler can warn
  // when a new kind is left out of the switch.
  return {};
}

// Holds what both verbs share. The checker gets the transport, defaults and telemetry first, and
// download hands the same three objects to the Updater, so both work on one set of defaults.
struct Setup {
  std::shared_ptr<CurlTransport> transport;
  std::shared_ptr<PrintingTelemetry> telemetry = std::make_shared<PrintingTelemetry>("telemetry", "properties");
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<UpdateChecker> checker;
};

// The transport speaks https only, so anything else could never be fetched.
std::string manifestURLOption(const ParsedArgs& options) {
  const std::string url = options.required("manifest-url");
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0 || url.size() == scheme.size() ||
      url[scheme.size()] == '/') {
    throw UsageError{"--manifest-url must be an https URL: " + url};
  }
  return url;
}

Setup makeSetup(const ParsedArgs& options, const std::string& ownBuild) {
  const std::string url = manifestURLOption(options);
  Setup s;
  s.transport = std::make_shared<CurlTransport>(caOption(options));
  s.checker = std::make_shared<UpdateChecker>(
      BuildInfo("0", ownBuild, std::nullopt, std::nullopt, BuildChannel::direct),
      std::make_shared<TransportUpdateFetcher>(s.transport), s.defaults, s.telemetry, nullptr,
      url);
  auto* raw = s.checker.get();
  // The checker owns this callback, so capturing its shared_ptr would make a cycle that never
  // frees it. The raw pointer is enough because the callback lives inside the object it points to.
  // It is set before the check starts, so changes during the check are printed.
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
      const auto [verb, rest] = takeVerb(args, "update");
      const bool download = verb == "download";
      if (!download && verb != "check") throw UsageError{"say check or download"};
      OptionSpec accepted{.values = {"manifest-url", "ca", "build"}};
      // The spec gains these two only for download, so the accepted options differ between the
      // verbs.
      if (download) accepted.values.insert(accepted.values.end(), {"app", "downloads"});
      const ParsedArgs options = parseArgs(rest, accepted);
      if (!options.positional.empty()) throw UsageError{"update " + verb + " takes no path"};
      const std::string app = download ? options.required("app") : std::string();
      std::string ownBuild = options.value("build").value_or("0");
      // The thread is bound as the main actor before the checker and the updater are built and
      // waited for on it.
      MainActor::shared().bindToCurrentThread();
      Setup s = makeSetup(options, ownBuild);
      UpdateCheckOutcome outcome = blockOn(s.checker->checkAtLaunch());
      printLine(outcomeLine(outcome));
      // A failed check ends with status 1 for both verbs. For check, any other outcome is 0;
      // download goes on only when an update is available, so finding nothing to fetch also ends
      // with 0.
      if (outcome.kind() == UpdateCheckOutcome::Kind::failed) return 1;
      if (!download || outcome.kind() != UpdateCheckOutcome::Kind::available) return 0;
      const char* tmp = std::getenv("TMPDIR");
      // --downloads wins over TMPDIR, and /tmp serves when neither is given.
      std::string downloads = options.value("downloads").value_or(tmp ? tmp : "/tmp");
      // The service accepts only the application's own executable, so installs
      // from a tsrtool that is not that executable come back helper_unavailable.
      auto updater = std::make_shared<Updater>(
          outcome.manifest(), "0", ownBuildNumber(ownBuild), app, downloads,
          std::make_shared<InstallerClient>(app), s.transport, s.defaults, s.telemetry, nullptr,
          nullptr);
      auto* raw = updater.get();
      // Same ownership rule as the checker's callback: a raw pointer, set before update() runs so
      // that its state changes are printed as they come.
      updater->onChange = [raw] {
        if (!raw->notice()) return printLine(OrderedJson{{"state", nullptr}});
        OrderedJson line{{"state", raw->notice()->state()}, {"text", raw->notice()->text()}};
        printLine(line);
      };
      blockOn(updater->update());
      // The exit status comes from the notice left standing after update() ends: ready gives 0,
      // while another kind or no notice at all gives 1.
      return raw->notice() && raw->notice()->kind() == UpdateNotice::Kind::ready ? 0 : 1;
    });

}  // namespace
}  // namespace tsr::tool
