/*
 * Runs each case in a forked child, since a signal that ends a process has to be watched from
 * outside it. The child makes a folder, holds a cleanup over it and raises a signal; the parent
 * waits, then turns the wait status and the folder's presence into one result for the tests to
 * compare.
 */
#include "core/platform/signal_cleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;

// A child makes the folder and raises the signal while a cleanup lives (or
// after it ended); the parent sees how the child ended and what is left.
struct Ending {
  bool signalled = false;
  int signal = 0;
  bool folderLeft = true;
};

Ending runChild(const fs::path& folder, int signal, bool whileLiving, bool ignored = false) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Set before the cleanup is constructed, so that the cleanup finds the signal already ignored.
    if (ignored) ::signal(signal, SIG_IGN);
    fs::create_directory(folder);
    {
      SignalCleanup cleanup(folder.string());
      if (whileLiving) ::raise(signal);
    }
    if (!whileLiving) ::raise(signal);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WTERMSIG has a meaning only when WIFSIGNALED holds, so a normal exit reports signal 0.
  return {WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : 0, fs::exists(folder)};
}

TEST(SignalCleanupTest, EachSignalRemovesTheFolderAndStillEndsTheProcess) {
  for (int signal : SignalCleanup::kSignals) {
    testing::TemporaryFolder temp;
    const Ending ending = runChild(temp / "drafts", signal, true);
    EXPECT_TRUE(ending.signalled) << signal;
    EXPECT_EQ(ending.signal, signal);
    EXPECT_FALSE(ending.folderLeft) << signal;
  }
}

TEST(SignalCleanupTest, EndedCleanupsAndIgnoredSignalsLeaveThingsAsTheyWere) {
  testing::TemporaryFolder temp;
  const Ending after = runChild(temp / "after", SIGTERM, false);
  EXPECT_TRUE(after.signalled);
  EXPECT_EQ(after.signal, SIGTERM);
  EXPECT_TRUE(after.folderLeft);

  // The child passes the raise, leaves the cleanup's scope and exits normally, so the folder
  // staying also shows that the destructor does not remove it.
  const Ending ignored = runChild(temp / "ignored", SIGHUP, true, true);
  EXPECT_FALSE(ignored.signalled);
  EXPECT_TRUE(ignored.folderLeft);
}

}  // namespace
}  // namespace tsr
