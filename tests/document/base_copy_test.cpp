#include "core/document/base_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using tsr::testing::Call;
using tsr::testing::FaultInjector;
using tsr::testing::TemporaryFolder;

struct Source {
  TemporaryFolder folder;
  fs::path from;
  fs::path to;
  Fingerprint fingerprint;
  explicit Source(size_t bytes) {
    from = folder.write("original.csv", std::string(bytes, 'x'));
    to = folder / "base.csv";
    fingerprint = Fingerprint::of(from.string());
  }
};

TEST(BaseCopyTest, ACopyRunsToItsProvenEnd) {
  Source source(1 << 16);
  BaseCopyRun run(source.from, source.to, source.fingerprint);
  EXPECT_EQ(run.run(), std::nullopt);
  EXPECT_EQ(FileStamp::of(source.to.string()), source.fingerprint.stamp());
  EXPECT_EQ(fs::file_size(source.to), 1u << 16);
  run.stop();  // after the end: nothing to wait for
  EXPECT_TRUE(fs::exists(source.to));
}

TEST(BaseCopyTest, AStopBeforeTheStartMeansNoCopyAtAll) {
  Source source(1 << 16);
  BaseCopyRun run(source.from, source.to, source.fingerprint);
  run.stop();
  const std::optional<AppError> result = run.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->cause(), "clonefile_ECANCELED");
  EXPECT_EQ(tsr::testing::namesIn(source.folder.path()), std::vector<std::string>{"original.csv"});
}

// Holds the copy in its 20th chunk until a stop is asked, so that the stop
// lands midway however the threads are scheduled.
class PausingCopies : public FaultInjector {
 public:
  const BaseCopyRun* run = nullptr;
  std::atomic<bool> paused{false};

  ssize_t copyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset, size_t count,
                        unsigned int flags) override {
    if (++copies_ == 20) {
      paused = true;
      while (!run->stopped()) std::this_thread::yield();
    }
    return FaultInjector::copyFileRange(inFd, inOffset, outFd, outOffset, count, flags);
  }

 private:
  std::atomic<int> copies_{0};
};

// A byte copy that is stopped midway leaves nothing behind, and the stop
// returns only once the copy touches the disk no more.
TEST(BaseCopyTest, AStopDuringTheCopyWaitsItOutAndLeavesNothing) {
  Source source(8 << 20);
  PausingCopies faults;
  faults.fail(Call::ficlone, EOPNOTSUPP, 1, -1).limitWrites(4096);
  BaseCopyRun run(source.from, source.to, source.fingerprint);
  faults.run = &run;
  std::optional<AppError> result;
  std::thread worker([&] { result = run.run(); });
  while (!faults.paused) std::this_thread::yield();
  run.stop();
  const int callsAtStop = faults.count(Call::copyFileRange) + faults.count(Call::unlink);
  EXPECT_EQ(tsr::testing::namesIn(source.folder.path()), std::vector<std::string>{"original.csv"});
  worker.join();
  EXPECT_EQ(faults.count(Call::copyFileRange) + faults.count(Call::unlink), callsAtStop);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->cause(), "clonefile_ECANCELED");
  EXPECT_TRUE(run.stopped());
}

}  // namespace
}  // namespace tsr
