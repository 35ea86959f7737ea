/*
 * Follows a replacement folder through its life beside the target: made, locked, filled, then
 * dropped or kept, with each making also sweeping away folders that others abandoned. An flock on
 * the folder is the sign of life, so a sweep may remove just what it can lock. Forked children act
 * as dead and live makers, while substituted system calls stage races and failures that real
 * processes would hit only by chance. The tests then judge by the names and contents left on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/log.h"
#include "core/platform/file_io.h"
#include "core/platform/file_manager.h"
#include "core/platform/system_calls.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::logMessages;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;
using ::testing::Contains;
using ::testing::ElementsAre;

// The names beside the target that replacement folders have.
std::vector<std::string> replacementNames(const TemporaryFolder& folder) {
  std::vector<std::string> names;
  for (const std::string& name : folder.names()) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(kReplacementFolderPrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// A process that makes a replacement folder beside `target`, puts a file in
// it, says where it is, and then waits until told to finish (or is killed).
class Maker {
 public:
  // Returns once the child has reported its folder's name, so the folder and its half-written file
  // exist by then. Each side closes the pipe ends it does not use: if the child kept its copy of
  // toChild[1], its own read could never see the end of the pipe.
  explicit Maker(const fs::path& target) {
    int toParent[2];
    int toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      {
        // The enclosing block matters: _exit runs no destructors, so the folder must go out of
        // scope before it for a finished child to remove its folder.
        FileIO::ReplacementFolder folder = FileIO::replacementFolder(target);
        writeFile(folder.path() / target.filename(), "half a file");
        const std::string name = folder.path().filename().string() + "\n";
        if (::write(toParent[1], name.data(), name.size()) < 0) ::_exit(2);
        char byte = 0;
        // Blocks until the parent closes its end, which makes read return 0, or until the child is
        // killed. Only an interrupted read is repeated.
        while (::read(toChild[0], &byte, 1) < 0 && errno == EINTR) {
        }
      }
      ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    // Nothing is ever written to this pipe; closing it is the message.
    tell_ = toChild[1];
    std::string line;
    char c = 0;
    while (::read(toParent[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(toParent[0]);
    // Stays empty if the child dies before reporting, since its death ends the pipe. Tests assert
    // that it is not empty before using it.
    name_ = line;
  }
  ~Maker() {
    // reap sets pid_ to -1, so a child already killed or finished is left alone here. The guard is
    // vital: kill with a pid of -1 would signal every process this user may signal.
    if (pid_ > 0) kill();
  }
  Maker(const Maker&) = delete;
  Maker& operator=(const Maker&) = delete;

  const std::string& name() const { return name_; }
  void kill() {
    ::kill(pid_, SIGKILL);
    // SIGKILL gives the child no chance to clean up, so its folder stays while the kernel releases
    // its lock: exactly an abandoned folder.
    reap();
  }
  // Lets it drop its folder and exit.
  int finish() {
    ::close(tell_);
    // The child's read ends, its folder is dropped, and it exits with 0. A raw status of 0
    // therefore means a normal exit, not death by a signal.
    return reap();
  }

 private:
  // Once waitpid returns, the dead child's descriptors are closed and its flock is gone, so a
  // sweep started afterwards cannot find the lock still held.
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(tell_);
    return status;
  }
  pid_t pid_ = -1;
  int tell_ = -1;
  std::string name_;
};

TEST(ReplacementFolderTest, AKilledMakersFolderIsRemovedAndALiveMakersIsNot) {
  TemporaryFolder folder;
  const fs::path target = folder / "t.csv";
  writeFile(target, "old");
  Maker killed(target);
  // Forked second, this child inherits the parent's end of the first child's pipe. Of two living
  // makers, finish() therefore works first on the later one; the earlier would not see its pipe
  // end while the later lives.
  Maker live(target);
  ASSERT_FALSE(killed.name().empty());
  ASSERT_FALSE(live.name().empty());
  killed.kill();
  // Death alone removes nothing; both folders stay until somebody sweeps.
  EXPECT_THAT(replacementNames(folder),
              ::testing::UnorderedElementsAre(killed.name(), live.name()));

  // Emptying the log lets the exact match below show that the sweep reported one removal and
  // passed over the live folder silently.
  Log::clear();
  std::optional<FileIO::ReplacementFolder> made;
  made.emplace(FileIO::replacementFolder(target));
  EXPECT_FALSE(fs::exists(folder / killed.name()));
  EXPECT_EQ(readFile(folder / live.name() / "t.csv"), "half a file");
  EXPECT_THAT(logMessages(),
              ElementsAre("FileIO: removed the abandoned replacement folder " + killed.name()));

  // The live one is gone once its maker is done with it, and ours once dropped.
  EXPECT_EQ(live.finish(), 0);
  EXPECT_FALSE(fs::exists(folder / live.name()));
  made.reset();
  EXPECT_THAT(folder.names(), ElementsAre("t.csv"));
  EXPECT_EQ(readFile(target), "old");
}

// flock belongs to an open of the folder, not to the process, so a second open in the same process
// is still refused. Locks owned by the process, as with fcntl, would let the second making sweep
// away the first.
TEST(ReplacementFolderTest, AFolderThisProcessHoldsIsLive) {
  TemporaryFolder folder;
  const fs::path target = folder / "t.csv";
  FileIO::ReplacementFolder first = FileIO::replacementFolder(target);
  writeFile(first.path() / "t.csv", "being written");
  FileIO::ReplacementFolder second = FileIO::replacementFolder(target);
  EXPECT_NE(first.path(), second.path());
  EXPECT_EQ(readFile(first.path() / "t.csv"), "being written");
  EXPECT_EQ(replacementNames(folder).size(), 2u);
}

TEST(ReplacementFolderTest, NoLinkIsFollowedAndWhatIsNoFolderIsLeft) {
  TemporaryFolder folder;
  const fs::path outside = folder / "outside";
  fs::create_directories(outside / "inner");
  writeFile(outside / "keep.csv", "keep");
  writeFile(outside / "inner" / "deep.csv", "deep");
  // Three entries carry the swept prefix: a link to a folder, a plain file, and a real stale
  // folder. Just the last may go, and the links inside it must be unlinked without touching what
  // they point to.
  fs::create_directory_symlink(outside, folder / ".tsr-replace-linked");
  writeFile(folder / ".tsr-replace-a-file", "a file");
  const fs::path stale = folder / ".tsr-replace-stale1";
  fs::create_directories(stale / "sub");
  writeFile(stale / "sub" / "f", "x");
  fs::create_symlink(outside / "keep.csv", stale / "file-link");
  fs::create_directory_symlink(outside, stale / "sub" / "folder-link");

  { FileIO::ReplacementFolder made = FileIO::replacementFolder(folder / "t.csv"); }
  EXPECT_THAT(folder.names(), ElementsAre(".tsr-replace-a-file", ".tsr-replace-linked", "outside"));
  EXPECT_TRUE(fs::is_symlink(folder / ".tsr-replace-linked"));
  EXPECT_EQ(readFile(folder / ".tsr-replace-a-file"), "a file");
  EXPECT_EQ(readFile(outside / "keep.csv"), "keep");
  EXPECT_EQ(readFile(outside / "inner" / "deep.csv"), "deep");
}

// Another process's sweep can meet a folder between its making and its
// locking; the maker then leaves it and makes another.
class SweptOnce : public SystemCalls {
 public:
  // The moments at which the imagined sweeper strikes: it locks the folder before the maker does,
  // or removes it before the maker's open or before the maker's lock.
  enum class When { holdsTheLock, removedBeforeTheOpen, removedBeforeTheLock };
  explicit SweptOnce(When when) : when_(when) {}
  ~SweptOnce() override {
    if (sweeperFd_ >= 0) ::close(sweeperFd_);
  }
  fs::path first;

  char* mkdtemp(char* pattern) override {
    char* made = SystemCalls::mkdtemp(pattern);
    // Interferes with the first folder alone, so the maker's next attempt can succeed.
    if (made && first.empty()) {
      first = made;
      if (when_ == When::holdsTheLock) {
        // A separate open gives a lock that conflicts with the maker's. It is held until this
        // object is destroyed, so waiting for it would never succeed.
        sweeperFd_ = ::open(made, O_RDONLY | O_DIRECTORY);
        ::flock(sweeperFd_, LOCK_EX | LOCK_NB);
      } else if (when_ == When::removedBeforeTheOpen) {
        ::rmdir(made);
      }
    }
    return made;
  }
  int flock(int fd, int operation) override {
    // The maker already has the folder open here, and locking a removed folder still succeeds. A
    // successful flock is thus no proof that the path still exists; the maker has to check that
    // too.
    if (when_ == When::removedBeforeTheLock && !removed_) {
      removed_ = true;
      ::rmdir(first.c_str());
    }
    return SystemCalls::flock(fd, operation);
  }

 private:
  When when_;
  int sweeperFd_ = -1;
  bool removed_ = false;
};

TEST(ReplacementFolderTest, AFolderSweptBeforeItIsLockedIsMadeAgain) {
  for (SweptOnce::When when : {SweptOnce::When::holdsTheLock, SweptOnce::When::removedBeforeTheOpen,
                               SweptOnce::When::removedBeforeTheLock}) {
    SCOPED_TRACE(static_cast<int>(when));
    TemporaryFolder folder;
    SweptOnce swept(when);
    std::optional<FileIO::ReplacementFolder> made;
    {
      // The substitution ends before the checks, while the made folder lives on outside the block
      // and is later removed through the real calls.
      ScopedSystemCalls scope(swept);
      made.emplace(FileIO::replacementFolder(folder / "t.csv"));
    }
    EXPECT_NE(made->path(), swept.first);
    EXPECT_TRUE(fs::is_directory(made->path()));
    // In the holdsTheLock case nothing in SweptOnce removes the folder, so its absence is the work
    // of replacementFolder itself.
    EXPECT_FALSE(fs::exists(swept.first));
    made.reset();
    EXPECT_TRUE(folder.names().empty());
  }
}

// Where the file system has no flock, folders are made as before, and none is
// ever taken for abandoned (no sweep can lock it either).
TEST(ReplacementFolderTest, WithoutLocksFoldersAreMadeAndNeverSwept) {
  TemporaryFolder folder;
  FaultInjector faults;
  // The failure has to last, not strike once: both makings and the second one's sweep ask for
  // locks.
  faults.fail(Call::flock, ENOLCK, 1, -1);
  std::optional<FileIO::ReplacementFolder> first;
  first.emplace(FileIO::replacementFolder(folder / "t.csv"));
  const fs::path firstPath = first->path();
  { FileIO::ReplacementFolder second = FileIO::replacementFolder(folder / "t.csv"); }
  // The first folder holds no lock, yet the second making left it: a lock that cannot be had for
  // lack of support is not taken as a sign of abandonment.
  EXPECT_TRUE(fs::is_directory(firstPath));
  first.reset();
  EXPECT_TRUE(folder.names().empty());
}

TEST(ReplacementFolderTest, AFailedSweepStillMakesTheFolder) {
  for (Call call : {Call::open, Call::openat, Call::fdopendir, Call::readdir, Call::flock,
                    Call::unlinkat}) {
    SCOPED_TRACE(testing::callName(call));
    TemporaryFolder folder;
    // Gives the sweep something to open, read, lock and remove. Whether it survives is not
    // checked; a failed sweep may leave it for a later one.
    fs::create_directory(folder / ".tsr-replace-stale1");
    FaultInjector faults;
    faults.fail(call, EIO);
    std::optional<FileIO::ReplacementFolder> made;
    EXPECT_NO_THROW(made.emplace(FileIO::replacementFolder(folder / "t.csv")));
    EXPECT_TRUE(made && fs::is_directory(made->path()));
  }
}

TEST(ReplacementFolderTest, AKeptFolderIsSetAsideAndNeverSwept) {
  TemporaryFolder folder;
  const fs::path target = folder / "t.csv";
  fs::path kept;
  {
    FileIO::ReplacementFolder made = FileIO::replacementFolder(target);
    writeFile(made.path() / "t.csv", "the other program's version");
    // keep() moves the folder to a name without the swept prefix, and path() follows the move.
    // Leaving the block then no longer removes it, and the next making's sweep does not match it.
    kept = made.keep();
    EXPECT_EQ(made.path(), kept);
  }
  EXPECT_EQ(kept.filename().string().rfind(".tsr-kept-", 0), 0u);
  { FileIO::ReplacementFolder next = FileIO::replacementFolder(target); }
  EXPECT_EQ(readFile(kept / "t.csv"), "the other program's version");
  EXPECT_THAT(folder.names(), ElementsAre(kept.filename().string()));
}

}  // namespace
}  // namespace tsr
