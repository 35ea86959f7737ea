/*
 * Checks which kinds of file may be opened for reading or replaced by a save, and how errors on
 * the way are reported. One parameterized test runs real files of each kind through
 * saveTargetError and openRegularFile; the plain tests then fail single system calls to tell a
 * refusal by kind from a call that went wrong. A descriptor returned in OpenedFile belongs to the
 * caller, so a test that opens a file successfully closes it.
 */
#include "core/platform/regular_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "support/fault_injection.h"
#include "support/file_kinds.h"
#include "support/finishes_within.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::FileKind;
using testing::TemporaryFolder;

// The two answers differ just for an absent file: there is nothing to read, but a save may create
// it.
struct KindCase {
  FileKind kind;
  int readError;  // what openRegularFile answers
  int saveError;  // what saveTargetError answers
};

constexpr std::array kKinds = {
    KindCase{FileKind::absent, ENOENT, 0},
    KindCase{FileKind::regular, 0, 0},
    KindCase{FileKind::linkToRegular, 0, 0},
    KindCase{FileKind::folder, EISDIR, EISDIR},
    KindCase{FileKind::fifo, ENODEV, ENODEV},
    KindCase{FileKind::device, ENODEV, ENODEV},
    KindCase{FileKind::socket, ENODEV, ENODEV},  // a socket cannot even be opened
};

// googletest finds this by argument type when it prints a parameter; without it a failure would
// show the struct's raw bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << testing::kindName(c.kind); }

class RegularFileTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(RegularFileTest, OnlyARegularFileIsReadOrWrittenOver) {
  const KindCase c = GetParam();
  TemporaryFolder folder;
  const fs::path path = folder / "item";
  if (!testing::makeFileKind(c.kind, path)) GTEST_SKIP() << "cannot make this kind here";
  EXPECT_EQ(saveTargetError(path), c.saveError);

  // Checked on a thread of its own: a blocking open of a FIFO never returns.
  auto opened = std::make_shared<OpenedFile>();
  // If the time runs out, the thread may still be inside the open after this test has returned. It
  // therefore shares ownership of the result and holds its own copy of the path instead of
  // referring to locals.
  ASSERT_TRUE(testing::finishesWithin(std::chrono::seconds(10),
                                      [opened, path] { *opened = openRegularFile(path); }));
  EXPECT_EQ(opened->error, c.readError);
  // A refusal means the file was seen and is of the wrong kind. ENOENT is an error too, but not a
  // refusal.
  EXPECT_EQ(opened->refused, c.readError == EISDIR || c.readError == ENODEV);
  EXPECT_EQ(opened->fd >= 0, c.readError == 0);
  if (opened->fd >= 0) {
    EXPECT_TRUE(S_ISREG(opened->info.st_mode));
    char byte = 0;
    EXPECT_EQ(::read(opened->fd, &byte, 1), 1);
    EXPECT_EQ(byte, 'k');
    ::close(opened->fd);
  }
}

// The prefix names this suite Kinds/RegularFileTest, which keeps it apart from the plain
// RegularFileTest tests below.
INSTANTIATE_TEST_SUITE_P(Kinds, RegularFileTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return testing::kindName(info.param.kind); });

// Permission bits are mixed in because the answer must depend on the type bits alone. S_IFLNK is
// the mode of a link itself; an opened link passes in the table because fstat on its descriptor
// describes the target.
TEST(RegularFileTest, ModesOfEveryKind) {
  EXPECT_EQ(irregularFileError(S_IFREG | 0644), 0);
  EXPECT_EQ(irregularFileError(S_IFDIR | 0755), EISDIR);
  for (mode_t type : {S_IFIFO, S_IFCHR, S_IFBLK, S_IFSOCK, S_IFLNK}) {
    EXPECT_EQ(irregularFileError(type | 0644), ENODEV) << type;
  }
}

// A failed call is its own error, never a refusal, and no descriptor stays open.
TEST(RegularFileTest, FailedCallsGiveTheirErrorAndLeakNothing) {
  TemporaryFolder folder;
  const fs::path file = folder.write("a.csv", "a\n");
  const std::array<std::pair<Call, int>, 2> cases = {{{Call::open, EACCES}, {Call::fstat, EIO}}};
  for (const auto& [call, error] : cases) {
    SCOPED_TRACE(testing::callName(call));
    FaultInjector faults;
    faults.fail(call, error);
    const OpenedFile opened = openRegularFile(file);
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.error, error);
    EXPECT_FALSE(opened.refused);
    // With open failing there is nothing to close: 1 - 1 = 0. With fstat failing the descriptor
    // already exists, so one open needs one close.
    EXPECT_EQ(faults.count(Call::close), faults.count(Call::open) - (call == Call::open ? 1 : 0));
  }
  // A socket fails its open; when its kind cannot be seen either, the open's
  // own error stands.
  ASSERT_TRUE(testing::makeFileKind(FileKind::socket, folder / "socket"));
  {
    FaultInjector faults;
    // In the table a socket answers ENODEV, which takes a look at its kind after the failed open.
    // Failing that look leaves just the open's ENXIO, and with the kind unknown it is no refusal.
    faults.fail(Call::stat, EIO);
    const OpenedFile opened = openRegularFile(folder / "socket");
    EXPECT_EQ(opened.error, ENXIO);
    EXPECT_FALSE(opened.refused);
  }
  // An interrupted open is tried again.
  FaultInjector interrupted;
  interrupted.fail(Call::open, EINTR);
  const OpenedFile opened = openRegularFile(file);
  ASSERT_GE(opened.fd, 0);
  ::close(opened.fd);
  // One interrupted attempt and one that succeeded.
  EXPECT_EQ(interrupted.count(Call::open), 2);
}

// What cannot be seen is not written over; what is not there may be made.
TEST(RegularFileTest, SaveTargetThatCannotBeSeenIsRefused) {
  TemporaryFolder folder;
  const fs::path file = folder.write("a.csv", "a\n");
  FaultInjector faults;
  // The faults are met in turn, EIO by the first check and ENOENT by the second. The file really
  // exists, so the answers follow from what lstat reports.
  faults.fail(Call::lstat, EIO).fail(Call::lstat, ENOENT, 2);
  EXPECT_EQ(saveTargetError(file), EIO);
  EXPECT_EQ(saveTargetError(file), 0);
}

TEST(RegularFileTest, ErrorCarriesThePosixCauseAndIsLogged) {
  const AppError error = posixFileError("Reader", "/some/where/t.csv", ENODEV);
  EXPECT_EQ(error.kind(), AppError::Kind::io);
  EXPECT_EQ(error.cause(), "posix_ENODEV");
  EXPECT_EQ(error.message(), std::string(strerror(ENODEV)));
  const auto lines = testing::logMessages();
  ASSERT_FALSE(lines.empty());
  // The log line carries the file's name but not its folder, and the message above carries no path
  // at all.
  EXPECT_EQ(lines.back(), "Reader t.csv: " + std::string(strerror(ENODEV)));
}

}  // namespace
}  // namespace tsr
