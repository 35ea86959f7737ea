/*
 * Offers numbered snapshots to a LatestWriter and records which ones reach its write function. A
 * ManualPool lane holds the job back while several offers wait; a one-thread ThreadPool shows the
 * behaviour with real work.
 */
#include "core/foundation/latest_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/foundation/thread_pool.h"

namespace tsr {
namespace {

TEST(LatestWriterTest, WritesOnlyTheNewestWaitingSnapshotInOrder) {
  ManualPool lane;
  std::vector<std::string> written;
  LatestWriter<std::string> writer(lane, [&](const std::string& s) { written.push_back(s); });
  writer.offer(1, "a");
  writer.offer(3, "c");
  // The number decides, not the order of the calls: 2 arrives last but loses to 3.
  writer.offer(2, "b");  // older than one already offered
  EXPECT_EQ(lane.pending(), 1u) << "one job drains them all";
  lane.runAll();
  EXPECT_EQ(written, (std::vector<std::string>{"c"}));
  writer.offer(4, "d");
  lane.runAll();
  EXPECT_EQ(written, (std::vector<std::string>{"c", "d"}));
  writer.flush();
}

TEST(LatestWriterTest, AFailedWriteDoesNotStopTheNext) {
  ThreadPool lane(1);
  std::vector<std::string> written;
  LatestWriter<std::string> writer(lane, [&](const std::string& s) {
    if (s == "fails") throw std::runtime_error("disk full");
    written.push_back(s);
  });
  writer.offer(1, "fails");
  // Without this flush the second offer could replace the first before the failing write had run.
  writer.flush();
  writer.offer(2, "kept");
  writer.flush();
  EXPECT_EQ(written, (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace tsr
