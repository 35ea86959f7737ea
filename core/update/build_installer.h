#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/squash_mount.h"
#include "core/update/build_refusal.h"
#include "core/update/build_verifier.h"
#include "core/update/update_installing.h"

namespace tsr {

// The programs the installer runs; injectable so that any of them can fail.
struct InstallerTools {
  SquashTools squash;
  std::string copy = "/usr/bin/cp";
};

// Turns a disk image into a verified copy of the application staged beside
// the running one, and swaps a staged copy in with roll-back. Keeps no state
// beyond what it is made with; every answer is computed on the caller's
// thread, waiting for child processes. Every refusal is logged.
class BuildInstaller final : public UpdateInstalling {
 public:
  using LogFn = std::function<void(const std::string&)>;

  BuildInstaller(std::shared_ptr<const BuildVerifier> verifier, LogFn log,
                 InstallerTools tools = {});

  [[nodiscard]] std::optional<BuildRefusal> checkWritable(const std::string& runningApp) override;
  // The image file is deleted on every path.
  InstallOutcome install(const std::string& dmg, const std::string& runningApp,
                         int64_t ownBuild) override;
  // Does not check the signature: the caller does, right before.
  [[nodiscard]] std::optional<BuildRefusal> swap(const std::string& staged,
                                   const std::string& runningApp) override;

  [[nodiscard]] static std::optional<BuildRefusal> writable(const std::string& runningApp);
  static bool isTranslocated(const std::string& path);
  // Removes every item beside `app` named as a staged copy of it; answers
  // how many were removed.
  static int64_t removeStaged(const std::string& beside);
  // "." + the application's folder name + "." + a new upper-case UUID, in
  // the application's own folder.
  static std::string newStagedPath(const std::string& runningApp);
  // True when `name` is "." + appName + "." + a UUID in its standard form.
  static bool isStagedName(const std::string& name, const std::string& appName);


 private:
  [[nodiscard]] std::optional<std::string> attach(const std::string& image, const std::string& folder) const;
  void detach(const std::string& mountPoint) const;
  InstallOutcome stage(const std::string& image, const std::string& folder,
                       const std::string& runningApp, int64_t ownBuild,
                       std::optional<std::string>& mounted) const;
  InstallOutcome refuse(BuildRefusal refusal, const std::string& message) const;

  std::shared_ptr<const BuildVerifier> verifier_;
  LogFn log_;
  InstallerTools tools_;
};

// The mark of downloaded files.
namespace Quarantine {
// Removes the quarantine attribute from the bundle and every item below it,
// never through a link; answers how many items lost it.
int64_t clear(const std::string& bundle);
}  // namespace Quarantine

}  // namespace tsr
