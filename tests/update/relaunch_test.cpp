/*
 * Checks how a process starts a fresh copy of its own app bundle and how one process waits for
 * another to end. The argument functions run on literal lists, while opening and waiting use real
 * child processes and a throwaway bundle in a temporary folder. The flag that arguments writes is
 * the one waitPID reads, and passedOn strips it, so a relaunched copy that relaunches again hands
 * on just the newest pid.
 */
#include "core/update/relaunch.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/temporary_folder.h"

extern char** environ;

namespace tsr {
namespace {

using Args = std::vector<std::string>;

TEST(RelaunchTest, ArgumentsAndWaitPID) {
  EXPECT_EQ(Relaunch::arguments(4321), (Args{"--wait-for-pid", "4321"}));
  // The first flag decides: 7 wins over a later 8, and an unreadable "x" gives no pid although a
  // valid 8 follows. 99999999999 is beyond int32_t, whose top is 2147483647, and must give nothing
  // rather than a truncated pid.
  const std::pair<Args, std::optional<int32_t>> cases[] = {
      {{"--wait-for-pid", "812"}, 812},
      {{"x", "--wait-for-pid", "+812"}, 812},
      {{"--wait-for-pid"}, std::nullopt},
      {{"--wait-for-pid", "0"}, std::nullopt},
      {{"--wait-for-pid", "-3"}, std::nullopt},
      {{"--wait-for-pid", "12x"}, std::nullopt},
      {{"--wait-for-pid", ""}, std::nullopt},
      {{"--wait-for-pid", "99999999999"}, std::nullopt},
      {{"--wait-for-pid", "7", "--wait-for-pid", "8"}, 7},
      {{"--wait-for-pid", "x", "--wait-for-pid", "8"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(Relaunch::waitPID(args), expected);
}

TEST(RelaunchTest, PassedOnDropsPathWaitFlagAndProcessSerialNumbers) {
  EXPECT_EQ(Relaunch::passedOn({"/app/exe", "-psn_0_12345", "--wait-for-pid", "77",
                                "-tsrBackground", "YES", "file.csv"}),
            (Args{"-tsrBackground", "YES", "file.csv"}));
  EXPECT_TRUE(Relaunch::passedOn({"/app/exe"}).empty());
  EXPECT_TRUE(Relaunch::passedOn({}).empty());
  // A wait flag in last place has no value after it, so dropping the pair must not run past the
  // end of the list.
  EXPECT_TRUE(Relaunch::passedOn({"/app/exe", "--wait-for-pid"}).empty());
}

TEST(RelaunchTest, ConfigurationActivatesUnlessInBackground) {
  auto background = Relaunch::configuration(5, {"/exe", "-tsrBackground", "YES", "a.csv"});
  EXPECT_FALSE(background.activates);
  EXPECT_TRUE(background.createsNewApplicationInstance);
  EXPECT_FALSE(background.addsToRecentItems);
  EXPECT_EQ(background.arguments, (Args{"--wait-for-pid", "5", "-tsrBackground", "YES", "a.csv"}));
  EXPECT_TRUE(Relaunch::configuration(5, {"/exe", "-tsrBackground", "NO"}).activates);
  // YES counts as the flag's value only when it directly follows the flag.
  EXPECT_TRUE(Relaunch::configuration(5, {"/exe", "YES", "-tsrBackground"}).activates);
}

// The list must not be empty, because its first element is the path to run. posix_spawn wants
// mutable, null-terminated strings, hence the pointers into a local copy that lives until the call
// returns. The caller has to reap the pid.
pid_t spawnProcess(const Args& args) {
  std::vector<char*> argv;
  Args copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, copy[0].c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

TEST(RelaunchTest, OpenStartsTheBundleExecutableWithTheWaitArguments) {
  testing::TemporaryFolder dir;
  std::string bundle = (dir / "Tessarine.app").string();
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  std::ofstream(bundle + "/Contents/Info.json") << R"({"CFBundleExecutable":"Tessarine"})";
  std::string out = (dir / "args.txt").string();
  std::string script = bundle + "/Contents/MacOS/Tessarine";
  // The script writes its pid and then one argument per line to a .tmp name, and renames it last,
  // so args.txt exists only when complete.
  std::ofstream(script) << "#!/bin/sh\n{ echo $$; for a in \"$@\"; do echo \"$a\"; done; } > \"" + out +
                               ".tmp\"\nmv \"" + out + ".tmp\" \"" + out + "\"\n";
  chmod(script.c_str(), 0755);

  std::mutex lock;
  std::condition_variable cv;
  std::optional<Relaunch::OpenResult> result;
  Relaunch::open(bundle, {"/old/exe", "--wait-for-pid", "1", "-tsrBackground", "YES", "-psn_1"},
                 [&](Relaunch::OpenResult r) {
                   std::lock_guard guard(lock);
                   result = r;
                   cv.notify_all();
                 });
  std::unique_lock guard(lock);
  // The callback may come before this wait or from another thread; the predicate covers the first
  // case and the lock the second.
  cv.wait(guard, [&] { return result.has_value(); });
  ASSERT_TRUE(std::holds_alternative<pid_t>(*result));
  pid_t child = std::get<pid_t>(*result);
  int status = 0;
  // waitpid works only on a direct child, so this also proves that the reported pid is a process
  // started from here. Once it returns, args.txt is finished.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::ifstream in(out);
  Args lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (Args{std::to_string(child), "--wait-for-pid", std::to_string(getpid()),
                         "-tsrBackground", "YES"}));
}

TEST(RelaunchTest, OpenReportsAMissingOrUnsafeExecutable) {
  testing::TemporaryFolder dir;
  std::string bundle = (dir / "Tessarine.app").string();
  std::filesystem::create_directories(bundle + "/Contents");
  for (const char* info : {R"({"CFBundleExecutable":"../../../bin/sh"})", R"({})", "not json"}) {
    std::ofstream(bundle + "/Contents/Info.json") << info;
    std::optional<Relaunch::OpenResult> result;
    // The result is read without waiting, so these failures have to be reported before open
    // returns.
    Relaunch::open(bundle, {"/exe"}, [&](Relaunch::OpenResult r) { result = r; });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<PlatformError>(*result)) << info;
  }
}

TEST(RelaunchTest, WaitForExit) {
  pid_t exited = spawnProcess({"/bin/true"});
  int status = 0;
  ASSERT_EQ(waitpid(exited, &status, 0), exited);
  EXPECT_TRUE(Relaunch::waitForExit(exited, 5));  // already gone: no wait

  pid_t lingering = spawnProcess({"/bin/sleep", "30"});
  EXPECT_FALSE(Relaunch::waitForExit(lingering, 0.2));
  kill(lingering, SIGKILL);
  // A killed child keeps its pid until it is reaped, so waitForExit has to count such a leftover
  // entry as gone instead of waiting out the 5.
  EXPECT_TRUE(Relaunch::waitForExit(lingering, 5));  // exited, not yet reaped
  waitpid(lingering, &status, 0);

  pid_t quick = spawnProcess({"/bin/sleep", "0.1"});
  EXPECT_TRUE(Relaunch::waitForExit(quick, 10));
  waitpid(quick, &status, 0);
}

}  // namespace
}  // namespace tsr
