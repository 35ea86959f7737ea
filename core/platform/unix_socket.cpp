/*
 * Carries length-prefixed messages, each with at most one descriptor, over local stream sockets.
 * Connections come from connectTo, or from acceptFrom on a listenAt listener; sendFrame and
 * receiveFrame then move whole frames: four bytes of length, most significant first, then the
 * body. A stream keeps no message bounds, so both sides loop until the bytes are through. A
 * transfer that fails midway loses its place in the stream, and the connection can carry no
 * further frames.
 */
#include "core/platform/unix_socket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "core/platform/system_calls.h"

namespace tsr {

namespace UnixSocket {

namespace {

// Room for a few descriptors, so that a frame carrying extras is seen whole
// and its descriptors closed rather than left to leak.
constexpr size_t kFdRoom = 4;

bool address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for the zero byte the memset supplied: with Linux's 108-byte
  // sun_path, 107 is the longest. A leading zero would mean an abstract name rather than a file.
  if (path.empty() || path.size() >= sizeof addr.sun_path ||
      path.find('\0') != std::string::npos) {
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

int tryBind(int fd, const sockaddr_un& addr) {
  return bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
}

// Reads exactly `size` bytes, gathering descriptors; false at end or error.
bool readAll(int fd, char* data, size_t size, std::vector<int>& fds) {
  size_t done = 0;
  while (done < size) {
    iovec io{data + done, size - done};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kFdRoom)];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // cmsg_len counts the header too: 8 bytes beyond CMSG_LEN(0) are two descriptors.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int passed;
          std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
          fds.push_back(passed);
        }
      }
    }
    // Set when control data did not fit. Tested after the loop, so that the descriptors that did
    // arrive are in `fds` for receiveFrame to close.
    if (msg.msg_flags & MSG_CTRUNC) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int listenAt(const std::string& path) {
  sockaddr_un addr;
  if (!address(path, addr)) return -ENAMETOOLONG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  int rc = tryBind(fd, addr);
  if (rc == EADDRINUSE) {
    // A connection that succeeds proves a live listener, whose socket must be left alone.
    int probe = connectTo(path);
    if (probe >= 0) {
      close(probe);
      close(fd);
      return -EADDRINUSE;
    }
    struct stat st;
    // Only a socket is removed; a regular file or link of that name stays, and the second bind
    // fails with EADDRINUSE.
    if (systemCalls().lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) systemCalls().unlink(path.c_str());
    rc = tryBind(fd, addr);
  }
  // Connecting needs write permission on the socket file. The mode is set before listen, as until
  // then connects are refused and none gets in under the mode bind left.
  if (rc == 0 && chmod(path.c_str(), 0600) != 0) rc = errno;
  if (rc == 0 && listen(fd, 16) != 0) rc = errno;
  if (rc != 0) {
    close(fd);
    return -rc;
  }
  return fd;
}

int connectTo(const std::string& path) {
  sockaddr_un addr;
  if (!address(path, addr)) return -ENAMETOOLONG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  while (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may change errno.
    int e = errno;
    close(fd);
    return -e;
  }
  return fd;
}

int acceptFrom(int listener) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return -errno;
  }
}

std::optional<PeerCredentials> peer(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
    return std::nullopt;
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

bool sendFrame(int fd, const std::string& body, int passFd) {
  if (body.size() > kMaxFrame) return false;
  uint32_t size = static_cast<uint32_t>(body.size());
  // A body of 258 bytes gives 0, 0, 1, 2.
  unsigned char header[4] = {static_cast<unsigned char>(size >> 24),
                             static_cast<unsigned char>(size >> 16),
                             static_cast<unsigned char>(size >> 8),
                             static_cast<unsigned char>(size)};
  std::string bytes(reinterpret_cast<char*>(header), 4);
  bytes += body;
  size_t done = 0;
  bool first = true;
  while (done < bytes.size()) {
    iovec io{bytes.data() + done, bytes.size() - done};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // The descriptor goes only with the first bytes accepted; sent again with a later part it
    // would arrive twice, and receiveFrame would refuse the frame. After EINTR nothing was sent,
    // so it is attached again.
    if (first && passFd >= 0) {
      std::memset(control, 0, sizeof control);
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
    }
    // With MSG_NOSIGNAL a closed peer gives EPIPE instead of a SIGPIPE, which by default ends the
    // process.
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    first = false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Frame> receiveFrame(int fd) {
  std::vector<int> fds;
  // Received descriptors are plain ints until the frame takes one, so each failure below must
  // leave through here or they leak.
  auto fail = [&fds]() -> std::optional<Frame> {
    for (int f : fds) close(f);
    return std::nullopt;
  };
  unsigned char header[4];
  if (!readAll(fd, reinterpret_cast<char*>(header), 4, fds)) return fail();
  uint32_t size = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                  (uint32_t{header[2]} << 8) | uint32_t{header[3]};
  // Checked before the resize, so that a length from the peer cannot demand more than kMaxFrame
  // bytes of memory.
  if (size > kMaxFrame) return fail();
  Frame frame;
  frame.body.resize(size);
  if (size > 0 && !readAll(fd, frame.body.data(), size, fds)) return fail();
  if (fds.size() > 1) return fail();
  if (fds.size() == 1) frame.fd = UniqueFd(fds[0]);
  return frame;
}

}  // namespace UnixSocket

}  // namespace tsr
