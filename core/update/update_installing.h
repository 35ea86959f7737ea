#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/update/build_refusal.h"

namespace tsr {

// The answer of an install: the staged copy's path, or a refusal.
struct [[nodiscard]] InstallOutcome {
  std::optional<std::string> staged;
  std::optional<BuildRefusal> refusal;

  static InstallOutcome success(std::string path) { return {std::move(path), std::nullopt}; }
  static InstallOutcome refused(BuildRefusal r) { return {std::nullopt, r}; }
  bool operator==(const InstallOutcome&) const = default;
};

// What the updater asks of whoever installs a downloaded build. Each call may
// block until the work is done (child processes, another process across a
// connection), so callers run it in background work. Paths are absolute.
class UpdateInstalling {
 public:
  virtual ~UpdateInstalling() = default;
  // Nothing when the running application can be replaced.
  [[nodiscard]] virtual std::optional<BuildRefusal> checkWritable(const std::string& runningApp) = 0;
  virtual InstallOutcome install(const std::string& dmg, const std::string& runningApp,
                                 int64_t ownBuild) = 0;
  // Nothing when the staged copy is now in place.
  [[nodiscard]] virtual std::optional<BuildRefusal> swap(const std::string& staged,
                                           const std::string& runningApp) = 0;
};

}  // namespace tsr
