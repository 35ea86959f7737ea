#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/unix_socket.h"
#include "core/update/update_installing.h"

namespace tsr {

// The host application's side of the installer service: forwards each
// operation over the service's socket, starting the service from the host's
// bundle when nobody answers there. Whatever cannot reach the service, or
// gets no well-formed reply, answers helper_unavailable.
class InstallerClient final : public UpdateInstalling {
 public:
  // `hostBundle` is the running application's bundle; `socketPath` defaults
  // to the service name in $XDG_RUNTIME_DIR.
  explicit InstallerClient(std::string hostBundle, std::optional<std::string> socketPath = {},
                           std::chrono::milliseconds startTimeout = std::chrono::seconds(5));

  [[nodiscard]] std::optional<BuildRefusal> checkWritable(const std::string& runningApp) override;
  InstallOutcome install(const std::string& dmg, const std::string& runningApp,
                         int64_t ownBuild) override;
  [[nodiscard]] std::optional<BuildRefusal> swap(const std::string& staged,
                                   const std::string& runningApp) override;
  // The number of staged copies removed; 0 when the service is unreachable.
  int64_t removeStaged(const std::string& runningApp);

  // The service's executable inside the host bundle: the bundle under
  // Contents/XPCServices whose identifier is the service name.
  std::optional<std::string> serviceExecutable() const;

 private:
  // A connection to the service, starting it once if needed.
  UniqueFd connect() const;
  std::optional<std::string> call(const std::string& request, int passFd = -1) const;

  std::string hostBundle_;
  std::optional<std::string> socketPath_;
  std::chrono::milliseconds startTimeout_;
};

}  // namespace tsr
