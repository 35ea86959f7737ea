#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/unix_socket.h"
#include "core/update/update_installing.h"

namespace tsr {

// The four operations the installer service offers its host. Each call
// answers exactly once; a refusal is a BuildRefusal raw value on the wire.
class TsrInstallerProtocol {
 public:
  static constexpr const char* kInstall = "installWithDmg:runningApp:ownBuild:reply:";
  static constexpr const char* kSwap = "swapWithStaged:runningApp:reply:";
  static constexpr const char* kCheckWritable = "checkWritableWithRunningApp:reply:";
  static constexpr const char* kRemoveStaged = "removeStagedWithRunningApp:reply:";

  virtual ~TsrInstallerProtocol() = default;
  // `dmg` is open for reading (or invalid when none was passed).
  virtual InstallOutcome install(UniqueFd dmg, const std::string& runningApp, int64_t ownBuild) = 0;
  [[nodiscard]] virtual std::optional<BuildRefusal> swap(const std::string& staged,
                                           const std::string& runningApp) = 0;
  [[nodiscard]] virtual std::optional<BuildRefusal> checkWritable(const std::string& runningApp) = 0;
  virtual int64_t removeStaged(const std::string& runningApp) = 0;
};

// How the operations travel: one JSON object per frame naming the selector
// and its arguments ("runningApp", "ownBuild", "staged"; the image as the
// frame's descriptor), one reply object per call ("staged", "refusal",
// "removed").
namespace TsrInstallerInterface {

inline constexpr const char* serviceName = "tessarine-2026Vuz.TsrInstaller";

// $XDG_RUNTIME_DIR + "/" + serviceName; nullopt when that folder is not set
// to an absolute path.
std::optional<std::string> socketPath();

// Decodes frames into calls on an exported object and encodes the replies.
class Interface {
 public:
  // The reply to send, or nullopt for a frame that names no operation or
  // carries arguments of the wrong kind (the connection is then dropped).
  std::optional<std::string> dispatch(Frame& request, TsrInstallerProtocol& exported) const;
};

Interface make();

// The host's side: requests to send and replies to read back.
std::string installRequest(const std::string& runningApp, int64_t ownBuild);
std::string swapRequest(const std::string& staged, const std::string& runningApp);
std::string checkWritableRequest(const std::string& runningApp);
std::string removeStagedRequest(const std::string& runningApp);
std::optional<InstallOutcome> installReply(const std::string& body);
// nullopt for a malformed reply; an inner nullopt is success.
std::optional<std::optional<BuildRefusal>> refusalReply(const std::string& body);
std::optional<int64_t> removedReply(const std::string& body);

}  // namespace TsrInstallerInterface

}  // namespace tsr
