/*
 * Drives the file layer on real files while injected faults make chosen system calls fail, then
 * compares error, log, trace and what is left on disk. Two ways to replace a file are covered:
 * atomicWrite() fills a .tmp file beside the target and renames it, while swap() brings in a
 * finished file from a replacement folder and gives it the original's mode. After either, the
 * target holds the old content or the new. Log and trace are shared state, so tests clear or start
 * them before the calls they judge.
 */
#include "core/platform/file_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/foundation/log.h"
#include "support/thrown_error.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::TemporaryFolder;
using testing::bytesOf;
using testing::logMessages;
using testing::readFile;
using testing::writeFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string text(int errnoValue) { return strerror(errnoValue); }

int countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// lstat() does not follow a link, so this is the mode of the item itself. The mask also keeps the
// setuid, setgid and sticky bits.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t currentUmask() {
  // The umask can only be read by setting it, so it is 0 for a moment and then put back. It
  // belongs to the whole process, so no other thread may create files meanwhile.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// ---- failure texts and the write loop

struct FailureCase {
  const char* operation;
  const char* subject;
  int errnoValue;
  const char* message;
  const char* cause;
};

TEST(FileIOFailureTest, MessageNamesOperationAndSubjectCauseOnlyTheOperation) {
  // An empty subject leaves out its space as well, and an errno without a name, such as 150,
  // appears as a number in the cause.
  const std::array<FailureCase, 4> cases{{
      {"open", "base.json.tmp", EACCES, "open base.json.tmp: Permission denied", "open_EACCES"},
      {"write", "", ENOSPC, "write: No space left on device", "write_ENOSPC"},
      {"fcntl", "journal", EIO, "fcntl journal: Input/output error", "fcntl_EIO"},
      {"stat", "original", 150, "stat original: Unknown error 150", "stat_150"},
  }};
  for (const auto& c : cases) {
    Log::clear();
    AppError error = FileIO::failure(c.operation, c.subject, c.errnoValue);
    EXPECT_EQ(error.kind(), AppError::Kind::io);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.cause(), c.cause);
    // failure() writes the log line itself, so a caller that logged the error again would double
    // it.
    EXPECT_THAT(logMessages(), ElementsAre(c.message));
  }
}

TEST(FileIOWriteTest, ShortAndInterruptedWritesContinueToTheLastByte) {
  TemporaryFolder folder;
  std::string content(10000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  {
    FaultInjector faults;
    faults.limitWrites(7).fail(Call::write, EINTR, 3, 4);
    FileIO::atomicWrite(bytesOf(content), folder / "out.csv");
    // With at most 7 bytes a call, 1428 writes carry 9996 bytes and the last 4 need one more.
    // 10000 / 7 is 1428, so the count has to be greater.
    EXPECT_GT(faults.count(Call::write), 10000 / 7);
  }
  EXPECT_EQ(readFile(folder / "out.csv"), content);
}

TEST(FileIOWriteTest, FailedWriteHasNoSubject) {
  TemporaryFolder folder;
  FaultInjector faults;
  faults.fail(Call::write, ENOSPC, 2);
  Log::clear();
  int fd = ::open((folder / "f").c_str(), O_WRONLY | O_CREAT, 0644);
  auto data = bytesOf("some bytes");
  // The limit splits the 10 bytes into writes of 4, 4 and 2. Without it one call could take them
  // all and the fault on the second would never be met.
  faults.limitWrites(4);
  AppError error = testing::appErrorOf([&] { FileIO::writeAll(data.data(), data.size(), fd); });
  ::close(fd);
  EXPECT_EQ(error.message(), "write: " + text(ENOSPC));
  EXPECT_EQ(error.cause(), "write_ENOSPC");
  EXPECT_THAT(logMessages(), ElementsAre("write: " + text(ENOSPC)));
}

// ---- syncs and the trace

struct SyncCase {
  bool barrier;
  int primaryErrno;   // of fsync (full) or fdatasync (barrier); 0 = succeeds
  int fallbackErrno;  // of the fallback fsync; 0 = succeeds
  const char* trace;  // empty: none
  const char* cause;  // empty: succeeds
  int fsyncCalls;
};

TEST(FileIOSyncTest, FullIsFsyncBarrierIsFdatasyncWithFallbackAndNoRetry) {
  // In the third case fdatasync answers ENOTSUP, so fsync is called once and the trace says
  // "fsync:file". With EIO in its place there is no fallback, fsync is called 0 times and nothing
  // is traced.
  const std::array<SyncCase, 8> cases{{
      {false, 0, 0, "full:file", "", 1},
      {true, 0, 0, "barrier:file", "", 0},
      {true, ENOTSUP, 0, "fsync:file", "", 1},
      {true, ENOTTY, 0, "fsync:file", "", 1},
      {true, ENOTSUP, EIO, "", "fsync_EIO", 1},
      {true, EIO, 0, "", "fcntl_EIO", 0},
      // A failed fsync is never tried again and trusted.
      {false, EIO, 0, "", "fcntl_EIO", 1},
      {false, ENOTSUP, 0, "", "fcntl_EOPNOTSUPP", 1},  // Linux names ENOTSUP so
  }};
  TemporaryFolder folder;
  writeFile(folder / "f", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.barrier ? "barrier " : "full ") + errnoName(c.primaryErrno));
    int fd = ::open((folder / "f").c_str(), O_RDONLY);
    FaultInjector faults;
    // Zero stands for success, so no fault is set for it. The strength decides which call is the
    // first one and gets the error.
    if (c.primaryErrno) faults.fail(c.barrier ? Call::fdatasync : Call::fsync, c.primaryErrno);
    if (c.fallbackErrno) faults.fail(Call::fsync, c.fallbackErrno);
    FileIO::startTrace();
    // Stays empty when sync() does not throw, which matches the empty cause of the cases that
    // succeed.
    std::string cause;
    try {
      FileIO::sync(fd, c.barrier, "file");
    } catch (const AppError& error) {
      cause = error.cause().value_or("");
      // A failure of the first call is reported under "fcntl" and one of the fallback under
      // "fsync". When both fail, the text is that of the fallback's errno.
      EXPECT_EQ(error.message(), std::string(strncmp(c.cause, "fsync", 5) == 0 ? "fsync" : "fcntl") +
                                     " file: " + text(c.fallbackErrno ? c.fallbackErrno
                                                                      : c.primaryErrno));
    }
    auto labels = FileIO::stopTrace();
    ::close(fd);
    EXPECT_EQ(cause, c.cause);
    if (*c.trace) {
      EXPECT_THAT(labels, ElementsAre(c.trace));
    } else {
      EXPECT_THAT(labels, IsEmpty());
    }
    EXPECT_EQ(faults.count(Call::fsync), c.fsyncCalls);
  }
}

TEST(FileIOSyncTest, TraceIsAbsentUnlessStarted) {
  FileIO::trace("full:file");
  EXPECT_THAT(FileIO::stopTrace(), IsEmpty());
  FileIO::startTrace();
  FileIO::trace("delete:draft");
  EXPECT_THAT(FileIO::stopTrace(), ElementsAre("delete:draft"));
  // stopTrace() has ended the trace as well as returned it, so this label is dropped like the
  // first one.
  FileIO::trace("full:file");
  EXPECT_THAT(FileIO::stopTrace(), IsEmpty());
}

// ---- folder flush

TEST(FileIOFlushFolderTest, FlushesTheFileFolderWithTheChosenStrength) {
  TemporaryFolder folder;
  FaultInjector faults;
  FileIO::startTrace();
  // The file itself does not exist: only the folder that would hold it is opened and synced.
  EXPECT_EQ(FileIO::flushFolder(folder / "absent-file.csv", false), std::nullopt);
  EXPECT_EQ(FileIO::flushFolder(folder / "absent-file.csv", true), std::nullopt);
  EXPECT_THAT(FileIO::stopTrace(), ElementsAre("full:folder", "barrier:folder"));
  EXPECT_EQ(faults.count(Call::open), faults.count(Call::close));
}

TEST(FileIOFlushFolderTest, MissingFolderAnswersTheOpenCause) {
  TemporaryFolder folder;
  Log::clear();
  EXPECT_EQ(FileIO::flushFolder(folder / "gone" / "x.csv", false), "open_ENOENT");
  EXPECT_THAT(logMessages(), ElementsAre("open folder: " + text(ENOENT)));
}

TEST(FileIOFlushFolderTest, FolderWithoutPermissionIsSkippedAndSaidOnce) {
  TemporaryFolder folder;
  // That the skip was already logged is remembered across calls, so an earlier test could
  // otherwise swallow the line expected here.
  FileIO::resetFolderFlushSkippedForTesting();
  Log::clear();
  FaultInjector faults;
  // The first flush meets EACCES and the second EPERM. Both count as a skip and not as an error,
  // but only the first is logged, so the line names EACCES.
  faults.fail(Call::open, EACCES).fail(Call::open, EPERM, 2);
  EXPECT_EQ(FileIO::flushFolder(folder / "a.csv", false), std::nullopt);
  EXPECT_EQ(FileIO::flushFolder(folder / "a.csv", true), std::nullopt);
  EXPECT_THAT(logMessages(),
              ElementsAre("FileIO: the folder flush is skipped, the app may not open the folder "
                          "(EACCES)"));
  EXPECT_EQ(faults.count(Call::fsync) + faults.count(Call::fdatasync), 0);
}

TEST(FileIOFlushFolderTest, FailedSyncAnswersItsCauseAndClosesTheFolder) {
  TemporaryFolder folder;
  FaultInjector faults;
  faults.fail(Call::fdatasync, EIO);
  EXPECT_EQ(FileIO::flushFolder(folder / "a.csv", true), "fcntl_EIO");
  EXPECT_EQ(faults.count(Call::close), 1);
}

// ---- atomic write

class AtomicWriteTest : public ::testing::Test {
 protected:
  // The mode 0600 differs from the one a fresh file gets, so a test can tell whether the old file
  // is still at the target. The log is cleared last, so only lines of the write itself are
  // counted.
  void SetUp() override {
    writeFile(target(), before);
    ::chmod(target().c_str(), 0600);
    Log::clear();
  }
  fs::path target() const { return folder / "table.csv"; }
  void write() { FileIO::atomicWrite(bytesOf(after), target()); }
  void expectOnlyTarget(const std::string& content) {
    EXPECT_EQ(readFile(target()), content);
    EXPECT_THAT(folder.names(), ElementsAre("table.csv"));
  }

  TemporaryFolder folder;
  const std::string before = "a,b\n1,2\n";
  const std::string after = "a,b\n1,2\n3,4\n";
};

TEST_F(AtomicWriteTest, ReplacesTheTargetWithAFreshFileOf0644) {
  // The leftover is longer than the new content and has another mode. If it were reused without
  // being emptied, its tail or its 0600 would show up in the target.
  writeFile(folder / "table.csv.tmp", "stale leftover of a crash, longer than the new file....");
  ::chmod((folder / "table.csv.tmp").c_str(), 0600);
  write();
  expectOnlyTarget(after);
  // The umask of whoever runs the test applies: 022 leaves 0644, while 077 leaves 0600.
  EXPECT_EQ(modeOf(target()), 0644 & ~currentUmask());
}

TEST_F(AtomicWriteTest, EmptyDataMakesAnEmptyFile) {
  // An empty span has a null data pointer, so the write must manage without touching it.
  FileIO::atomicWrite(std::span<const uint8_t>{}, folder / "empty.csv");
  EXPECT_EQ(readFile(folder / "empty.csv"), "");
  EXPECT_THAT(folder.names(), ElementsAre("empty.csv", "table.csv"));
}

TEST_F(AtomicWriteTest, MissingFolderFailsAtOpenAndCreatesNothing) {
  AppError error =
      testing::appErrorOf([&] { FileIO::atomicWrite(bytesOf(after), folder / "no" / "base.json"); });
  EXPECT_EQ(error.message(), "open base.json.tmp: " + text(ENOENT));
  EXPECT_EQ(error.cause(), "open_ENOENT");
  expectOnlyTarget(before);
}

TEST_F(AtomicWriteTest, LinkPlantedAtTheTemporaryNameIsNeverFollowed) {
  writeFile(folder / "victim", "keep me");
  fs::create_symlink(folder / "victim", folder / "table.csv.tmp");
  // Opening the temporary name through the link would put the new bytes into victim. The list of
  // names below shows that the link is gone too.
  write();
  EXPECT_EQ(readFile(folder / "victim"), "keep me");
  EXPECT_EQ(readFile(target()), after);
  EXPECT_THAT(folder.names(), ElementsAre("table.csv", "victim"));
}

TEST_F(AtomicWriteTest, TargetThatIsALinkBecomesTheFileAndItsTargetIsKept) {
  fs::rename(target(), folder / "real.csv");
  fs::create_symlink(folder / "real.csv", target());
  // Renaming over a link replaces the link and not the file it points to, so real.csv keeps the
  // old bytes.
  write();
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_EQ(readFile(target()), after);
  EXPECT_EQ(readFile(folder / "real.csv"), before);
}

TEST_F(AtomicWriteTest, TargetThatVanishedIsCreated) {
  fs::remove(target());
  write();
  expectOnlyTarget(after);
}

struct AtomicFault {
  Call call;
  // Counted from 1 among the calls of that one function.
  int nth;
  int errnoValue;
  const char* operation;  // of the message and cause
  bool subject;           // the message names "table.csv.tmp"
};

TEST_F(AtomicWriteTest, EachFailedCallLeavesTheTargetAsItWasAndNoTemporary) {
  const std::array<AtomicFault, 7> faults{{
      {Call::open, 1, EACCES, "open", true},
      {Call::open, 1, ENOSPC, "open", true},
      {Call::write, 1, ENOSPC, "write", false},
      {Call::write, 1, EDQUOT, "write", false},
      {Call::fsync, 1, EIO, "fsync", true},
      {Call::close, 1, EIO, "close", true},
      {Call::rename, 1, EXDEV, "rename", true},
  }};
  for (const auto& f : faults) {
    SCOPED_TRACE(std::string(testing::callName(f.call)) + " " + errnoName(f.errnoValue));
    Log::clear();
    FaultInjector injector;
    injector.fail(f.call, f.errnoValue, f.nth);
    AppError error = testing::appErrorOf([&] { write(); });
    std::string message = std::string(f.operation) + (f.subject ? " table.csv.tmp" : "") + ": " +
                          text(f.errnoValue);
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.cause(), std::string(f.operation) + "_" + errnoName(f.errnoValue));
    EXPECT_EQ(countOf(logMessages(), message), 1);
    // Together with the count above this means one line in all: cleaning up after the failure must
    // not log anything of its own.
    EXPECT_EQ(logMessages().size(), 1u);
    // After a failed fsync the kernel may treat the lost pages as written, so a second call could
    // succeed without the data being on disk.
    EXPECT_LE(injector.count(Call::fsync), 1);  // never retried
    expectOnlyTarget(before);
    // The mode set in SetUp() shows that this is the old file and not a new one with the same
    // bytes.
    EXPECT_EQ(modeOf(target()), 0600u);
  }
}

TEST_F(AtomicWriteTest, FirstErrorWinsOverALaterCloseFailure) {
  FaultInjector injector;
  // The temporary's descriptor is closed on the way out and that fails too. The close error must
  // neither replace the write error nor add a log line.
  injector.fail(Call::write, EIO).fail(Call::close, EBADF);
  AppError error = testing::appErrorOf([&] { write(); });
  EXPECT_EQ(error.cause(), "write_EIO");
  EXPECT_THAT(logMessages(), ElementsAre("write: " + text(EIO)));
  expectOnlyTarget(before);
}

TEST_F(AtomicWriteTest, BodyErrorsPassThroughAndRemoveTheTemporary) {
  AppError error = testing::appErrorOf([&] {
    FileIO::atomicWrite(target(), [](int fd) {
      ::write(fd, "half", 4);
      // By now the temporary holds half the data. The caller's own error must come out unchanged,
      // with no io error wrapped around it.
      throw AppError::notEncodable(3, 4);
    });
  });
  EXPECT_EQ(error, AppError::notEncodable(3, 4));
  expectOnlyTarget(before);
  // The cleanup may not depend on the type of the error, so one that is not an AppError is thrown
  // as well.
  EXPECT_THROW(FileIO::atomicWrite(target(), [](int) { throw std::bad_alloc(); }),
               std::bad_alloc);
  expectOnlyTarget(before);
}

// Every single call the write makes, failed in turn: either the write fails
// and the target is as before, or it succeeds and the target is all new.
TEST_F(AtomicWriteTest, AnySingleFailedCallLeavesOldOrNewNeverHalf) {
  std::size_t calls;
  {
    // A run without faults counts the calls, so the loop below reaches every position even when
    // the steps of the write change.
    FaultInjector probe;
    write();
    calls = probe.calls().size();
  }
  // Guards against a probe that recorded next to nothing, which would let the loop pass without
  // testing much.
  ASSERT_GE(calls, 5u);
  for (std::size_t i = 0; i < calls; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    // An earlier round may have succeeded and left the new content. The reset comes before the
    // injector exists, so it cannot use up the position to fail.
    writeFile(target(), before);
    FaultInjector injector;
    injector.failAt(i, EIO);
    bool failed = false;
    try {
      write();
    } catch (const AppError& error) {
      failed = true;
      EXPECT_EQ(error.kind(), AppError::Kind::io);
    }
    expectOnlyTarget(failed ? before : after);
  }
}

// ---- saved-file sync and identity

TEST(FileIOSyncFileTest, FullSyncOfTheSavedFile) {
  TemporaryFolder folder;
  writeFile(folder / "saved.csv", "x");
  FileIO::startTrace();
  FileIO::syncFile(folder / "saved.csv");
  EXPECT_THAT(FileIO::stopTrace(), ElementsAre("full:file"));
}

TEST(FileIOSyncFileTest, FailuresNameTheSavedFileAndTheDescriptorIsClosed) {
  TemporaryFolder folder;
  Log::clear();
  AppError missing = testing::appErrorOf([&] { FileIO::syncFile(folder / "gone.csv"); });
  EXPECT_EQ(missing.message(), "open the saved file: " + text(ENOENT));
  EXPECT_EQ(missing.cause(), "open_ENOENT");

  writeFile(folder / "saved.csv", "x");
  FaultInjector faults;
  // Both calls fail: the error of the sync is the one reported, and the failed close is not tried
  // again.
  faults.fail(Call::fsync, EIO).fail(Call::close, EIO);
  AppError failed = testing::appErrorOf([&] { FileIO::syncFile(folder / "saved.csv"); });
  EXPECT_EQ(failed.message(), "fcntl file: " + text(EIO));
  EXPECT_EQ(faults.count(Call::close), 1);
}

TEST(FileIOStatTest, AnswersSizeTimeInodeAndDevice) {
  TemporaryFolder folder;
  writeFile(folder / "o.csv", "12345");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "o.csv").c_str(), &st), 0);
  FileIO::StatRecord record = FileIO::stat(folder / "o.csv");
  EXPECT_EQ(record, (FileIO::StatRecord{5, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino,
                                        st.st_dev}));
  AppError error = testing::appErrorOf([&] { FileIO::stat(folder / "gone.csv"); });
  EXPECT_EQ(error.message(), "stat original: " + text(ENOENT));
  EXPECT_EQ(error.cause(), "stat_ENOENT");
}

// ---- replacement folder and swap

class SwapTest : public ::testing::Test {
 protected:
  // The original has 0640 and the new file 0600, so a mode carried over by swap() can be seen.
  // Some tests call this again in a loop to get a fresh target and replacement folder for each
  // fault.
  void SetUp() override {
    writeFile(target(), before);
    ::chmod(target().c_str(), 0640);
    held.emplace(FileIO::replacementFolder(target()));
    replacement = held->path();
    newFile = replacement / "table.csv";
    writeFile(newFile, after);
    ::chmod(newFile.c_str(), 0600);
    Log::clear();
  }
  fs::path target() const { return folder / "table.csv"; }
  // What the caller does after the swap, failed or not.
  void finish() { FileIO::removeFolder(replacement); }
  // The error of a replace that stopped half-way with the original at `aside`.
  static FileManagerError halfWay(const fs::path& aside) {
    FileManagerError error;
    error.error = PlatformError::posix(EIO, "replace stopped");
    error.originalItemLocation = aside;
    return error;
  }

  TemporaryFolder folder;
  std::optional<FileIO::ReplacementFolder> held;
  fs::path replacement;
  fs::path newFile;
  const std::string before = "old,content\n";
  const std::string after = "new,content\n1,2\n";
};

TEST_F(SwapTest, ReplacementFolderIsAPrivateFolderBesideTheTarget) {
  EXPECT_EQ(replacement.parent_path(), folder.path());
  EXPECT_TRUE(fs::is_directory(replacement));
  EXPECT_EQ(modeOf(replacement), 0700u);
  finish();
  EXPECT_THAT(folder.names(), ElementsAre("table.csv"));
}

TEST_F(SwapTest, NewFileTakesThePlaceAndTheModeOfTheOriginal) {
  struct stat st {};
  ::stat(newFile.c_str(), &st);
  // The same inode after the swap proves that the new file was moved into place and not copied.
  ino_t newInode = st.st_ino;
  FileIO::swap(target(), newFile);
  finish();
  EXPECT_EQ(readFile(target()), after);
  EXPECT_EQ(modeOf(target()), 0640u);
  ::stat(target().c_str(), &st);
  EXPECT_EQ(st.st_ino, newInode);
  EXPECT_THAT(folder.names(), ElementsAre("table.csv"));
}

TEST_F(SwapTest, NewFileTakesTheOwnerWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  ASSERT_EQ(::chown(target().c_str(), 4321, 4322), 0);
  FileIO::swap(target(), newFile);
  finish();
  struct stat st {};
  ::stat(target().c_str(), &st);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

TEST_F(SwapTest, VanishedTargetFailsAndNothingAppearsThere) {
  fs::remove(target());
  AppError error = testing::appErrorOf([&] { FileIO::swap(target(), newFile); });
  finish();
  EXPECT_EQ(error.cause(), "cocoa_ENOENT");
  EXPECT_THAT(logMessages(), Contains("FileIO: swap failed: " + error.message()));
  // With the target gone before the swap, the new file must not take its name, and finish() has
  // removed the folder that held it.
  EXPECT_THAT(folder.names(), IsEmpty());
}

TEST_F(SwapTest, TargetThatIsALinkIsReplacedAndTheLinkedFileKept) {
  fs::rename(target(), folder / "real.csv");
  fs::create_symlink(folder / "real.csv", target());
  FileIO::swap(target(), newFile);
  finish();
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_EQ(readFile(target()), after);
  // A link has no useful mode of its own on Linux, so 0640 can only come from the file it points
  // to.
  EXPECT_EQ(modeOf(target()), 0640u);
  EXPECT_EQ(readFile(folder / "real.csv"), before);
}

struct SwapFault {
  Call call;
  int errnoValue;
  bool succeeds;  // a fallback carries the swap through
};

TEST_F(SwapTest, EachFailedCallKeepsTheOriginalAndFailsWithTheCause) {
  const std::array<SwapFault, 7> faults{{
      {Call::stat, EIO, false},
      {Call::open, EMFILE, false},
      {Call::fstat, EIO, false},
      {Call::fchmod, EROFS, false},
      {Call::renameat2, EXDEV, false},
      {Call::renameat2, EBUSY, false},
      // A file system without exchange: the plain rename is taken.
      {Call::renameat2, EINVAL, true},
  }};
  for (const auto& f : faults) {
    SCOPED_TRACE(std::string(testing::callName(f.call)) + " " + errnoName(f.errnoValue));
    // Removes the replacement folder of the fixture or of the round before. SetUp() makes a new
    // one and forgets the old path, and a folder left over would spoil the check of the names
    // below.
    finish();
    SetUp();
    FaultInjector injector;
    injector.fail(f.call, f.errnoValue);
    if (f.succeeds) {
      FileIO::swap(target(), newFile);
      EXPECT_EQ(readFile(target()), after);
      EXPECT_EQ(modeOf(target()), 0640u);
    } else {
      AppError error = testing::appErrorOf([&] { FileIO::swap(target(), newFile); });
      EXPECT_EQ(error.cause(), "cocoa_" + errnoName(f.errnoValue));
      EXPECT_THAT(logMessages(), ElementsAre("FileIO: swap failed: " + error.message()));
      EXPECT_EQ(readFile(target()), before);
      EXPECT_EQ(modeOf(target()), 0640u);
    }
    finish();
    EXPECT_THAT(folder.names(), ElementsAre("table.csv"));
  }
}

TEST_F(SwapTest, FailedFallbackRenameKeepsTheOriginal) {
  FaultInjector injector;
  // The exchange is refused as unsupported and the plain rename taken in its place fails too, so
  // the cause names the rename's EIO and not EINVAL.
  injector.fail(Call::renameat2, EINVAL).fail(Call::rename, EIO);
  AppError error = testing::appErrorOf([&] { FileIO::swap(target(), newFile); });
  finish();
  EXPECT_EQ(error.cause(), "cocoa_EIO");
  EXPECT_EQ(readFile(target()), before);
  EXPECT_THAT(folder.names(), ElementsAre("table.csv"));
}

TEST_F(SwapTest, AnySingleFailedCallOfSwapAndCleanUpLeavesOldOrNewAndNoFolder) {
  std::size_t calls;
  {
    FaultInjector probe;
    FileIO::swap(target(), newFile);
    // The cleanup is part of the probe, so the loop also fails the calls that remove the folder.
    finish();
    calls = probe.calls().size();
  }
  for (std::size_t i = 0; i < calls; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    // Clears what is left of the last round before the injector exists, then SetUp() builds the
    // state again.
    fs::remove_all(replacement);
    SetUp();
    FaultInjector injector;
    injector.failAt(i, EIO);
    bool failed = false;
    try {
      FileIO::swap(target(), newFile);
    } catch (const AppError&) {
      failed = true;
    }
    finish();
    std::string now = readFile(target());
    if (failed) {
      EXPECT_EQ(now, before);
    }
    EXPECT_TRUE(now == before || now == after);
    // A failed removal may leave the folder; a second one clears it.
    if (fs::exists(replacement)) FileIO::removeFolder(replacement);
    EXPECT_THAT(folder.names(), ElementsAre("table.csv"));
  }
}

TEST_F(SwapTest, HalfWayFailurePutsTheOriginalBackWhenItsPlaceIsFree) {
  // The state a replace that stopped half-way leaves: the original moved
  // aside, nothing at the target.
  fs::path aside = replacement / "original-aside";
  fs::rename(target(), aside);
  FileManagerError half = halfWay(aside);
  AppError error = FileIO::swapFailed(target(), half);
  // The error handed in comes back with its own message and cause, although the original was put
  // back.
  EXPECT_EQ(error, AppError::io("replace stopped", "posix_EIO"));
  EXPECT_EQ(readFile(target()), before);
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_THAT(logMessages(), ElementsAre("FileIO: swap failed: replace stopped"));
}

TEST_F(SwapTest, HalfWayFailureMovesNothingOntoAnExistingItem) {
  fs::path aside = replacement / "original-aside";
  // Copied and not moved, so both places are taken, as if another program had made a file at the
  // target in the meantime.
  fs::copy_file(target(), aside);
  writeFile(target(), "someone else's file");
  FileManagerError half = halfWay(aside);
  FileIO::swapFailed(target(), half);
  EXPECT_EQ(readFile(target()), "someone else's file");
  EXPECT_EQ(readFile(aside), before);
}

TEST_F(SwapTest, HalfWayFailureThatCannotPutBackSaysSo) {
  fs::path aside = replacement / "original-aside";
  fs::rename(target(), aside);
  FileManagerError half = halfWay(aside);
  FaultInjector injector;
  // Putting the original back goes through renameat2, so this fault stops it.
  injector.fail(Call::renameat2, ENOSPC);
  AppError error = FileIO::swapFailed(target(), half);
  // The cause is still that of the swap. The ENOSPC of the failed return is only logged, as the
  // second line.
  EXPECT_EQ(error.cause(), "posix_EIO");
  auto lines = logMessages();
  ASSERT_EQ(lines.size(), 2u);
  // rfind() with position 0 matches at the start only, so this compares the prefix and leaves the
  // system's text open.
  EXPECT_EQ(lines[1].rfind("FileIO: the swapped-out file was not put back: ", 0), 0u) << lines[1];
  EXPECT_EQ(readFile(aside), before);
}

TEST_F(SwapTest, ErrorWithoutLocationMovesNothing) {
  FileManagerError plain;
  plain.error = PlatformError::posix(EXDEV);
  EXPECT_EQ(FileIO::originalItemLocation(plain), std::nullopt);
  // With its place free, the target would show up again if anything were moved.
  fs::remove(target());
  FileIO::swapFailed(target(), plain);
  EXPECT_FALSE(fs::exists(target()));
}

TEST(FileIOReplacementFolderTest, FailureIsLoggedWithItsDescription) {
  TemporaryFolder folder;
  Log::clear();
  FaultInjector faults;
  faults.fail(Call::mkdtemp, EACCES);
  AppError error = testing::appErrorOf([&] { FileIO::replacementFolder(folder / "t.csv"); });
  EXPECT_EQ(error.cause(), "cocoa_EACCES");
  EXPECT_THAT(error.message(), ::testing::EndsWith(text(EACCES)));
  EXPECT_THAT(logMessages(), ElementsAre("FileIO: no replacement folder: " + error.message()));
  EXPECT_THAT(folder.names(), IsEmpty());
}

TEST(FileIOReplacementFolderTest, RemovalTakesEverythingInsideAndFollowsNoLink) {
  TemporaryFolder folder;
  writeFile(folder / "outside.csv", "keep");
  FileIO::ReplacementFolder held = FileIO::replacementFolder(folder / "t.csv");
  const fs::path replacement = held.path();
  fs::create_directories(replacement / "a" / "b");
  writeFile(replacement / "a" / "b" / "f", "x");
  fs::create_symlink(folder / "outside.csv", replacement / "link");
  // This link leads back to the folder that holds outside.csv. A removal that followed it would
  // delete that file and come upon itself again.
  fs::create_directory_symlink(folder.path(), replacement / "a" / "up");
  FileIO::removeFolder(replacement);
  EXPECT_THAT(folder.names(), ElementsAre("outside.csv"));
  EXPECT_EQ(readFile(folder / "outside.csv"), "keep");
  FileIO::removeFolder(replacement);  // gone already: ignored
}

// ---- threads

TEST(FileIOThreadTest, ConcurrentWritesAndSyncsTraceEveryOne) {
  TemporaryFolder folder;
  constexpr int kThreads = 6;
  constexpr int kRounds = 10;
  // One trace collects the labels of all threads, so a label lost between two of them would lower
  // the totals below.
  FileIO::startTrace();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&folder, t] {
      // Each thread writes a file of its own, but all of them share the folder, so the folder
      // flushes run at the same time.
      fs::path target = folder / ("t" + std::to_string(t) + ".csv");
      for (int r = 0; r < kRounds; ++r) {
        FileIO::atomicWrite(bytesOf(std::to_string(r)), target);
        FileIO::syncFile(target);
        (void)FileIO::flushFolder(target, r % 2 == 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto labels = FileIO::stopTrace();
  // Each round adds two labels, one from syncFile() and one from flushFolder(), and atomicWrite()
  // adds none: 6 threads times 10 rounds times 2 makes 120, of which 60 are "full:file".
  EXPECT_EQ(labels.size(), static_cast<size_t>(kThreads * kRounds * 2));
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "full:file"), kThreads * kRounds);
  for (int t = 0; t < kThreads; ++t) {
    // Rounds count from 0, so the last text written by each thread is "9".
    EXPECT_EQ(readFile(folder / ("t" + std::to_string(t) + ".csv")), std::to_string(kRounds - 1));
  }
}

}  // namespace
}  // namespace tsr
