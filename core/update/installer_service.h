#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/code_signature.h"
#include "core/update/build_installer.h"
#include "core/update/installer_protocol.h"

namespace tsr {

// The exported object of one host connection. Works only on the application
// bundle that holds the service's own bundle three folder levels up, and
// checks the named running application again on every call. Fixed after
// construction; replies are computed on the calling thread.
class InstallerService final : public TsrInstallerProtocol {
 public:
  using LogFn = std::function<void(const std::string&)>;

  InstallerService() = delete;
  // `serviceBundle` is the service's own bundle (absolute); the verifier is
  // made from the host's Info.json and the trust anchors.
  InstallerService(const std::string& serviceBundle, LogFn log,
                   CodeSignKeys keys = CodeSignKeys::builtIn());
  // For tests: a verifier and tools of their own.
  InstallerService(const std::string& serviceBundle, LogFn log,
                   std::shared_ptr<const BuildVerifier> verifier, InstallerTools tools);

  const std::string& host() const { return host_; }

  InstallOutcome install(UniqueFd dmg, const std::string& runningApp, int64_t ownBuild) override;
  [[nodiscard]] std::optional<BuildRefusal> swap(const std::string& staged,
                                   const std::string& runningApp) override;
  [[nodiscard]] std::optional<BuildRefusal> checkWritable(const std::string& runningApp) override;
  int64_t removeStaged(const std::string& runningApp) override;

  bool isHost(const std::string& runningApp) const;
  bool isStagedCopy(const std::string& staged) const;
  // Copies everything readable from `source` (from offset 0) into a new
  // private file at `target`; false on any failure.
  static bool copyHandle(int source, const std::string& target);

  // The bundle three levels above `serviceBundle`, links resolved.
  static std::string hostOf(const std::string& serviceBundle);

 private:
  std::string host_;
  std::shared_ptr<const BuildVerifier> verifier_;
  std::shared_ptr<BuildInstaller> installer_;
};

// A path as received from outside: absolute, without NUL.
bool isPlainAbsolutePath(const std::string& path);
// A single file name: not empty, not "." or "..", without "/" or NUL.
bool isPlainName(const std::string& name);
// Links resolved where the path exists, then "." and ".." folded lexically.
std::string resolvedPath(const std::string& path);

}  // namespace tsr
