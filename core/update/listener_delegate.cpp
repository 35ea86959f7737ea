/*
 * Listens on the service's socket and answers the peers that pass the host check. runListener
 * gives each accepted connection to a detached thread running serve, which identifies the peer
 * first and then passes its frames, in order, to an exported object made for that connection. The
 * threads share one delegate and call only its const methods.
 */
#include "core/update/listener_delegate.h"

#include <chrono>
#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

#include "core/platform/info_dictionary.h"
#include "core/platform/system_calls.h"
#include "core/update/code_sign_verifier.h"

namespace tsr {

namespace fs = std::filesystem;

namespace {

// The fixed format keeps percent signs in the line from being read as conversions.
void systemLog(const std::string& line) { syslog(LOG_INFO, "%s", line.c_str()); }

// Compares device and inode, so different paths to one file match. stat follows links, which the
// /proc entry needs; a failed stat counts as different.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return systemCalls().stat(a.c_str(), &sa) == 0 && systemCalls().stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// The factory keeps copies of both arguments because it runs later, once for each accepted peer.
ListenerDelegate::ListenerDelegate(std::string serviceBundle, CodeSignKeys keys)
    : ListenerDelegate(serviceBundle,
                       [serviceBundle, keys]() -> std::unique_ptr<TsrInstallerProtocol> {
                         return std::make_unique<InstallerService>(serviceBundle, systemLog, keys);
                       }) {}

ListenerDelegate::ListenerDelegate(std::string serviceBundle, ServiceFactory factory)
    : serviceBundle_(std::move(serviceBundle)),
      host_(InstallerService::hostOf(serviceBundle_)),
      factory_(std::move(factory)) {}

std::optional<std::string> ListenerDelegate::hostExecutable() const {
  // Read again for each connection, so after a swap the new bundle's own record counts.
  Json info = readInfoDictionary(host_);
  auto identifier = infoString(info, "CFBundleIdentifier");
  auto team = infoString(info, "TsrTeamID");
  auto executable = infoString(info, "CFBundleExecutable");
  if (!identifier || identifier->empty() || !team || !CodeSignVerifier::isValidTeam(*team)) return std::nullopt;
  if (!executable || !isPlainName(*executable)) return std::nullopt;
  return host_ + "/Contents/MacOS/" + *executable;
}

bool ListenerDelegate::shouldAcceptNewConnection(int connection) const {
  auto peer = peerLookup_(connection);
  // The process id becomes part of a /proc path below, so it has to be positive.
  if (!peer || peer->uid != geteuid() || peer->pid <= 0) return false;
  auto executable = hostExecutable();
  if (!executable) return false;
  // The kernel's link to the peer's program names the very file it runs.
  return sameFile("/proc/" + std::to_string(peer->pid) + "/exe", *executable);
}

void ListenerDelegate::serve(int connection) const {
  // Takes ownership before the check, so that every return closes the connection.
  UniqueFd socket(connection);
  if (!shouldAcceptNewConnection(socket.get())) return;
  auto interface = TsrInstallerInterface::make();
  std::unique_ptr<TsrInstallerProtocol> exported = factory_();
  for (;;) {
    auto frame = UnixSocket::receiveFrame(socket.get());
    if (!frame) return;
    auto reply = interface.dispatch(*frame, *exported);
    if (!reply || !UnixSocket::sendFrame(socket.get(), *reply)) return;
  }
}

std::string ListenerDelegate::ownBundle() {
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL; the length it returns marks the end of the text.
  ssize_t n = systemCalls().readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  fs::path exe(std::string(buffer, static_cast<size_t>(n)));
  // From "/a/X.xpc/Contents/MacOS/exe" the three steps lead to MacOS, Contents and "/a/X.xpc".
  return exe.parent_path().parent_path().parent_path().string();
}

int runListener(const std::string& socketPath, const ListenerDelegate& delegate) {
  int listener = UnixSocket::listenAt(socketPath);
  if (listener < 0) return listener;
  for (;;) {
    int connection = UnixSocket::acceptFrom(listener);
    if (connection < 0) {
      // Out of descriptors or memory: give the running calls a moment to
      // finish rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // The delegate is captured by reference and the threads are never joined, so it must outlive
    // them all. The connection number is copied, as the next round has its own.
    std::thread([&delegate, connection] { delegate.serve(connection); }).detach();
  }
}

}  // namespace tsr
