// The installer service's socket: any byte stream (with up to two passed
// descriptors on its first byte) is read as frames and dispatched without a
// crash or a leaked descriptor; requests the host writes decode to the same
// call, and replies the service writes decode to the same answer.

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/foundation/utf8.h"
#include "core/platform/unix_socket.h"
#include "core/update/installer_protocol.h"
#include "fuzz/require.h"

namespace {

using namespace tsr;
namespace Interface = TsrInstallerInterface;

// Answers from the fuzz input; records the last call.
class Exported final : public TsrInstallerProtocol {
 public:
  explicit Exported(uint8_t seed) : seed_(seed) {}

  // Depends on the seed alone, so repeated calls agree and roundTrips can ask again for the
  // expected answer. Seed 6 gives no refusal, since 6 % 3 is 0; seed 4 picks the entry at 4 modulo
  // the array's size.
  std::optional<BuildRefusal> refusal() const {
    if (seed_ % 3 == 0) return std::nullopt;
    return kAllBuildRefusals[seed_ % kAllBuildRefusals.size()];
  }

  // The descriptor is taken by value and not kept, so it doesn't outlive the call.
  InstallOutcome install(UniqueFd, const std::string& runningApp, int64_t ownBuild) override {
    call = kInstall;
    app = runningApp;
    build = ownBuild;
    if (auto r = refusal()) return InstallOutcome::refused(*r);
    return InstallOutcome::success(runningApp + "/staged");
  }
  std::optional<BuildRefusal> swap(const std::string& staged_, const std::string& runningApp) override {
    call = kSwap;
    app = runningApp;
    staged = staged_;
    return refusal();
  }
  std::optional<BuildRefusal> checkWritable(const std::string& runningApp) override {
    call = kCheckWritable;
    app = runningApp;
    return refusal();
  }
  int64_t removeStaged(const std::string& runningApp) override {
    call = kRemoveStaged;
    app = runningApp;
    return seed_;
  }

  // Only the latest call is recorded. A method leaves the fields it has no argument for as they
  // were, so staged is meaningful after swap and build after install.
  std::string call, app, staged;
  int64_t build = 0;

 private:
  uint8_t seed_;
};

// The first byte carries the descriptors, as the host sends an image.
void writeStream(int fd, const uint8_t* data, size_t size, int descriptors) {
  // Counts the bytes already sent, so the plain send loop goes on after the byte that carried the
  // descriptors.
  size_t at = 0;
  if (size > 0 && descriptors > 0) {
    // Opens two even when one is passed, and closes both below. Descriptors in flight are
    // references of their own, so closing these copies doesn't affect the receiver.
    int fds[2] = {open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_RDONLY | O_CLOEXEC)};
    char control[CMSG_SPACE(sizeof fds)] = {};
    // On a stream socket the control data has to travel with at least one byte of real data. The
    // cast is needed because iovec has no const form; sendmsg only reads the byte.
    iovec iov{const_cast<uint8_t*>(data), 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // The buffer has room for two descriptors, but the length given covers just those passed.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * descriptors);
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
    // whole process.
    if (sendmsg(fd, &msg, MSG_NOSIGNAL) == 1) at = 1;
    close(fds[0]);
    close(fds[1]);
    if (at == 0) return;
  }
  // A send may take only part of the data, and fails once the reader has closed its end, which
  // ends the loop.
  while (at < size) {
    ssize_t n = send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
}

void readStream(const uint8_t* data, size_t size, int descriptors, uint8_t seed) {
  int pair[2];
  FUZZ_REQUIRE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  // Writing needs its own thread: a stream larger than the socket's buffer blocks until someone
  // reads, and on a single thread nobody would. Capturing by reference holds because the thread is
  // joined before this function returns.
  std::thread writer([&] {
    writeStream(pair[0], data, size, descriptors);
    // Gives the reader an end of stream; without it receiveFrame would wait for more bytes while
    // pair[0] stays open.
    shutdown(pair[0], SHUT_WR);
  });
  const Interface::Interface service = Interface::make();
  Exported exported(seed);
  while (auto frame = UnixSocket::receiveFrame(pair[1])) {
    FUZZ_REQUIRE(frame->body.size() <= UnixSocket::kMaxFrame);
    service.dispatch(*frame, exported);
    // A reply read by the host is outside input too.
    Interface::installReply(frame->body);
    Interface::refusalReply(frame->body);
    Interface::removedReply(frame->body);
  }
  // Closing our end fails a writer still blocked on a full socket.
  close(pair[1]);
  // Joined before pair[0] is closed, as the writer still uses that descriptor until it ends.
  writer.join();
  close(pair[0]);
}

// Requests and replies as the two ends write them.
void roundTrips(const std::string& app, int64_t build, uint8_t seed) {
  const Interface::Interface service = Interface::make();
  Exported exported(seed);
  Frame install{Interface::installRequest(app, build), UniqueFd()};
  auto reply = service.dispatch(install, exported);
  FUZZ_REQUIRE(reply && exported.call == TsrInstallerProtocol::kInstall && exported.app == app &&
          exported.build == build);
  auto outcome = Interface::installReply(*reply);
  // Calling install directly yields the expected outcome. It also overwrites the recorded call, so
  // the record is checked first.
  FUZZ_REQUIRE(outcome && *outcome == exported.install(UniqueFd(), app, build));

  Frame swap{Interface::swapRequest(app + "/s", app), UniqueFd()};
  reply = service.dispatch(swap, exported);
  FUZZ_REQUIRE(reply && exported.call == TsrInstallerProtocol::kSwap && exported.app == app &&
          exported.staged == app + "/s");
  // The outer optional says whether the reply decoded, the inner one whether there was a refusal.
  // The explicit wrapping keeps "decoded, no refusal" apart from "did not decode".
  FUZZ_REQUIRE(Interface::refusalReply(*reply) == std::optional<std::optional<BuildRefusal>>(exported.refusal()));

  Frame check{Interface::checkWritableRequest(app), UniqueFd()};
  reply = service.dispatch(check, exported);
  FUZZ_REQUIRE(reply && exported.call == TsrInstallerProtocol::kCheckWritable && exported.app == app);
  FUZZ_REQUIRE(Interface::refusalReply(*reply) == std::optional<std::optional<BuildRefusal>>(exported.refusal()));

  Frame remove{Interface::removeStagedRequest(app), UniqueFd()};
  reply = service.dispatch(remove, exported);
  FUZZ_REQUIRE(reply && exported.call == TsrInstallerProtocol::kRemoveStaged && exported.app == app);
  FUZZ_REQUIRE(Interface::removedReply(*reply) == std::optional<int64_t>(seed));
}

// POSIX open returns the lowest unused number, so a leak that takes that number shows as a higher
// result: 5 before, 6 after. It needs no other thread opening files meanwhile, which the join in
// readStream ensures here.
int lowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // There is no flags byte to read, and size - 1 would wrap around.
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const int before = lowestFreeDescriptor();
  // Maps the low two bits to 0, 1 or 2 descriptors, with 3 folding to 0. The same byte seeds the
  // answers: 6 passes two descriptors and refuses nothing.
  readStream(data + 1, size - 1, (flags & 3) % 3, flags);
  FUZZ_REQUIRE(lowestFreeDescriptor() == before);

  std::string app(reinterpret_cast<const char*>(data + 1), size - 1);
  // Only valid UTF-8 has to survive the round trip; other bytes have been through readStream
  // already.
  if (isValidUTF8(app)) {
    int64_t build = 0;
    // Takes up to eight of the bytes that also form app. A shorter input leaves the other bytes
    // zero, and a size of 1 leaves build at 0.
    std::memcpy(&build, data + 1, std::min<size_t>(size - 1, sizeof build));
    roundTrips(app, build, flags);
  }
  return 0;
}
