#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "core/platform/code_signature.h"
#include "core/platform/unix_socket.h"
#include "core/update/installer_service.h"

namespace tsr {

// Decides which connections the service serves and serves them: only the
// host application's own executable, run by the service's own user, is
// answered; anything else is dropped before a frame is read.
class ListenerDelegate {
 public:
  using ServiceFactory = std::function<std::unique_ptr<TsrInstallerProtocol>()>;
  using PeerLookup = std::function<std::optional<PeerCredentials>(int connection)>;

  // `serviceBundle` is the service's own bundle; the host is three levels up.
  ListenerDelegate(std::string serviceBundle, CodeSignKeys keys);
  // For tests: the exported object of each connection comes from `factory`.
  ListenerDelegate(std::string serviceBundle, ServiceFactory factory);

  // The host's executable, when the host's Info.json names a bundle
  // identifier, an acceptable team and a plain executable name.
  std::optional<std::string> hostExecutable() const;
  // True when the process at the other end is the host application.
  bool shouldAcceptNewConnection(int connection) const;
  // For tests: the credentials of a connection's other end come from
  // `lookup` instead of the kernel (UnixSocket::peer), so that another
  // user's connection can be shown without running as root.
  void setPeerLookupForTesting(PeerLookup lookup) { peerLookup_ = std::move(lookup); }
  // Checks, then answers frames one at a time until the peer leaves or sends
  // a frame that names no operation. Closes `connection`.
  void serve(int connection) const;

  // The service's own bundle when this process runs from one
  // (…/X.xpc/Contents/MacOS/exe).
  static std::string ownBundle();

 private:
  std::string serviceBundle_;
  std::string host_;
  ServiceFactory factory_;
  PeerLookup peerLookup_ = UnixSocket::peer;
};

// The listening socket: accepts connections for the life of the process and
// serves each on its own thread. Answers only when the socket cannot be made
// (with -errno).
int runListener(const std::string& socketPath, const ListenerDelegate& delegate);

}  // namespace tsr
