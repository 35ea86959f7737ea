/*
 * Exercises framed messages over a stream socket pair, the claiming of a listening path, and the
 * decoding of mount table lines. A frame is a four-byte length, highest byte first, then the body,
 * with a descriptor optionally sent along. Where a test needs a header that sendFrame would not
 * produce, it writes the raw bytes itself.
 */
#include "core/platform/unix_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/platform/mount_table.h"
#include "core/platform/unique_fd.h"
#include "support/installer_fixture.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

using testing::MountableFolder;

TEST(UnixSocketTest, FramesCarryOneDescriptorAndAreBounded) {
  MountableFolder root;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  std::string file = root / "passed";
  testing::writeFile(file, "contents");
  UniqueFd passed(open(file.c_str(), O_RDONLY));

  ASSERT_TRUE(UnixSocket::sendFrame(a.get(), "{\"x\":1}", passed.get()));
  auto frame = UnixSocket::receiveFrame(b.get());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->body, "{\"x\":1}");
  ASSERT_TRUE(frame->fd.valid());
  char text[8];
  // The buffer has exactly the 8 bytes of the contents and no terminator, so the string below is
  // built with its length.
  EXPECT_EQ(pread(frame->fd.get(), text, sizeof text, 0), 8);
  EXPECT_EQ(std::string(text, 8), "contents");

  // The refusal must come before any byte is written, or the next receive would take the leftovers
  // for a header.
  EXPECT_FALSE(UnixSocket::sendFrame(a.get(), std::string(UnixSocket::kMaxFrame + 1, 'x')));
  // One thread both sends and receives, so the largest frame has to fit in the socket's buffer;
  // otherwise the send would wait for a reader that has not started.
  ASSERT_TRUE(UnixSocket::sendFrame(a.get(), std::string(UnixSocket::kMaxFrame, 'x')));
  EXPECT_EQ(UnixSocket::receiveFrame(b.get())->body.size(), UnixSocket::kMaxFrame);

  // A length over the bound is refused before anything is read into memory:
  // the frame behind it is still whole. A receive time limit turns a missing
  // bound (a reader waiting for the rest) into a failure at once.
  const timeval limit{2, 0};
  ASSERT_EQ(setsockopt(b.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  const uint32_t over = UnixSocket::kMaxFrame + 1;
  // The first header is the largest positive signed 32-bit length, the second the smallest length
  // over the bound.
  const std::array<std::array<unsigned char, 4>, 2> tooLong{{
      {0x7f, 0xff, 0xff, 0xff},
      {static_cast<unsigned char>(over >> 24), static_cast<unsigned char>(over >> 16),
       static_cast<unsigned char>(over >> 8), static_cast<unsigned char>(over)},
  }};
  for (const auto& header : tooLong) {
    ASSERT_EQ(write(a.get(), header.data(), 4), 4);
    ASSERT_TRUE(UnixSocket::sendFrame(a.get(), "{\"after\":1}"));
    // Just the four header bytes are consumed, which leaves the stream at the start of the next
    // frame.
    EXPECT_EQ(UnixSocket::receiveFrame(b.get()), std::nullopt);
    const auto after = UnixSocket::receiveFrame(b.get());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "{\"after\":1}");
  }

  // A stream that ends inside a frame gives no frame.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd c(pair[0]), d(pair[1]);
  // The header promises 9 bytes and 2 follow, so the stream ends with 7 missing.
  const unsigned char partial[6] = {0, 0, 0, 9, '{', '}'};
  ASSERT_EQ(write(c.get(), partial, 6), 6);
  // Closes the writing end. This pair has no receive time limit, so with it open the receiver
  // would wait for the rest.
  c = UniqueFd();
  EXPECT_EQ(UnixSocket::receiveFrame(d.get()), std::nullopt);
}

TEST(UnixSocketTest, AStaleSocketIsReplacedButALiveOneOrAFileIsNot) {
  MountableFolder root;
  std::string path = root / "s";
  UniqueFd first(UnixSocket::listenAt(path));
  ASSERT_TRUE(first.valid());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With a listener still behind the path, the error comes back as a negated errno in place of a
  // descriptor.
  EXPECT_EQ(UnixSocket::listenAt(path), -EADDRINUSE);
  first = UniqueFd();  // the socket file stays, with nobody behind it
  UniqueFd second(UnixSocket::listenAt(path));
  EXPECT_TRUE(second.valid());

  std::string file = root / "f";
  testing::writeFile(file, "keep");
  EXPECT_LT(UnixSocket::listenAt(file), 0);
  EXPECT_EQ(testing::readFile(file), "keep");
}

TEST(UnixSocketTest, MountInfoPathsAreDecoded) {
  // The mount point is the fifth field, and its escapes are octal: \040 is a space and \134 a
  // backslash. The second line stops after four fields and so gives an empty text.
  EXPECT_EQ(mountInfoMountPoint("46 28 0:41 / /tmp/a\\040b\\134c rw - fuse.squashfuse s rw"),
            "/tmp/a b\\c");
  EXPECT_EQ(mountInfoMountPoint("46 28 0:41 /"), "");
}

}  // namespace
}  // namespace tsr
