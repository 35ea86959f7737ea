#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "core/platform/unique_fd.h"

namespace tsr {

// One message of the connection: JSON text and at most one passed descriptor.
struct Frame {
  std::string body;
  UniqueFd fd;
};

// The identity the kernel recorded for the other end of a connection.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Stream sockets in the file system's namespace, carrying frames: a 4-byte
// big-endian length, then that many bytes; a descriptor rides with the
// length's first byte (SCM_RIGHTS).
namespace UnixSocket {

// Frames larger than this are refused on both ends.
inline constexpr uint32_t kMaxFrame = 64 * 1024;

// Binds and listens at `path` (socket mode 0600). A socket file there that
// nobody answers is replaced; one that answers is left and EADDRINUSE given.
// Answers the descriptor or -errno.
int listenAt(const std::string& path);
// Answers a connected descriptor, or -errno.
int connectTo(const std::string& path);
// Answers an accepted descriptor, or -errno (EINTR is retried).
int acceptFrom(int listener);

std::optional<PeerCredentials> peer(int fd);

// Whole frame or false; `passFd` < 0 sends none.
bool sendFrame(int fd, const std::string& body, int passFd = -1);
// A whole frame; nullopt at end of stream, on an error, or for a frame over
// kMaxFrame or carrying more than one descriptor (any extras are closed).
std::optional<Frame> receiveFrame(int fd);

}  // namespace UnixSocket

}  // namespace tsr
