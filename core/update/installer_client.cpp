/*
 * Forwards the installer's operations to a separate service over a Unix socket. Each operation
 * builds a request and hands it to call, which connects, starting the service if it is not
 * running, then sends one frame and reads one back. When no usable reply comes, the operations
 * that answer a refusal give helperUnavailable.
 */
#include "core/update/installer_client.h"

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "core/platform/folder_listing.h"
#include "core/platform/info_dictionary.h"
#include "core/platform/process.h"
#include "core/platform/system_calls.h"
#include "core/update/installer_protocol.h"
#include "core/update/installer_service.h"

namespace tsr {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(20);

}  // namespace

InstallerClient::InstallerClient(std::string hostBundle, std::optional<std::string> socketPath,
                                 std::chrono::milliseconds startTimeout)
    : hostBundle_(std::move(hostBundle)),
      socketPath_(socketPath ? std::move(socketPath) : TsrInstallerInterface::socketPath()),
      startTimeout_(startTimeout) {}

// Finds the service by its bundle identifier, not by its folder name. The executable's name comes
// from a file, so it must be a plain name before it is joined to the path; a matching bundle
// without one is passed over and the search goes on.
std::optional<std::string> InstallerClient::serviceExecutable() const {
  std::string folder = hostBundle_ + "/Contents/XPCServices";
  std::vector<std::string> names;
  if (listFolder(folder, names) != 0) return std::nullopt;
  for (const std::string& name : names) {
    if (!isPlainName(name)) continue;
    std::string bundle = folder + "/" + name;
    Json info = readInfoDictionary(bundle);
    if (infoString(info, "CFBundleIdentifier") !=
        std::string(TsrInstallerInterface::serviceName)) {
      continue;
    }
    auto executable = infoString(info, "CFBundleExecutable");
    if (executable && isPlainName(*executable)) return bundle + "/Contents/MacOS/" + *executable;
  }
  return std::nullopt;
}

UniqueFd InstallerClient::connect() const {
  if (!socketPath_) return UniqueFd();
  int fd = UnixSocket::connectTo(*socketPath_);
  if (fd >= 0) return UniqueFd(fd);
  // connectTo answers a negative errno. Only a missing socket or one nobody listens on means the
  // service is not running; starting another would not cure other errors.
  if (fd != -ENOENT && fd != -ECONNREFUSED) return UniqueFd();

  auto executable = serviceExecutable();
  if (!executable) return UniqueFd();
  int pid = spawnDetached(*executable, {"--socket", *socketPath_});
  if (pid < 0) return UniqueFd();
  // The service makes its socket shortly after it starts; nothing tells us
  // when, so look again a few times until the start timeout.
  auto deadline = std::chrono::steady_clock::now() + startTimeout_;
  // While the service starts, every connect error counts as not ready yet, and each try is
  // followed by a 20 ms pause. A zero timeout starts the service but makes no further try.
  while (std::chrono::steady_clock::now() < deadline) {
    fd = UnixSocket::connectTo(*socketPath_);
    if (fd >= 0) return UniqueFd(fd);
    std::this_thread::sleep_for(kRetryPause);
  }
  return UniqueFd();
}

// Each call uses its own connection, closed when socket goes out of scope. Nothing is retried
// after sending, so a lost reply does not tell whether the service did the work.
std::optional<std::string> InstallerClient::call(const std::string& request, int passFd) const {
  UniqueFd socket = connect();
  if (!socket.valid() || !UnixSocket::sendFrame(socket.get(), request, passFd)) {
    return std::nullopt;
  }
  auto reply = UnixSocket::receiveFrame(socket.get());
  if (!reply) return std::nullopt;
  return reply->body;
}

std::optional<BuildRefusal> InstallerClient::checkWritable(const std::string& runningApp) {
  auto body = call(TsrInstallerInterface::checkWritableRequest(runningApp));
  auto reply = body ? TsrInstallerInterface::refusalReply(*body) : std::nullopt;
  // Two levels of optional: an empty outer one means no usable reply, while an empty inner one is
  // the service's answer that nothing stands in the way. swap reads its reply likewise.
  return reply ? *reply : BuildRefusal::helperUnavailable;
}

InstallOutcome InstallerClient::install(const std::string& dmg, const std::string& runningApp,
                                        int64_t ownBuild) {
  // The service gets the open descriptor, not the path. Close-on-exec matters because call may
  // start the service while this descriptor is open.
  UniqueFd image(systemCalls().open(dmg.c_str(), O_RDONLY | O_CLOEXEC));
  if (!image.valid()) return InstallOutcome::refused(BuildRefusal::badDMG);
  auto body = call(TsrInstallerInterface::installRequest(runningApp, ownBuild), image.get());
  auto reply = body ? TsrInstallerInterface::installReply(*body) : std::nullopt;
  return reply ? *reply : InstallOutcome::refused(BuildRefusal::helperUnavailable);
}

std::optional<BuildRefusal> InstallerClient::swap(const std::string& staged,
                                                  const std::string& runningApp) {
  auto body = call(TsrInstallerInterface::swapRequest(staged, runningApp));
  auto reply = body ? TsrInstallerInterface::refusalReply(*body) : std::nullopt;
  return reply ? *reply : BuildRefusal::helperUnavailable;
}

int64_t InstallerClient::removeStaged(const std::string& runningApp) {
  auto body = call(TsrInstallerInterface::removeStagedRequest(runningApp));
  auto reply = body ? TsrInstallerInterface::removedReply(*body) : std::nullopt;
  // 0 stands both for nothing removed and for no reply.
  return reply.value_or(0);
}

}  // namespace tsr
