#include "core/foundation/write_chain.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/manual_runtime.h"

namespace tsr {
namespace {

TEST(WriteChainTest, WritesRunInOrderOnTheLaneAndSettledWaitsForTheLast) {
  tsr::testing::ManualRuntime rt;
  WriteChain chain(rt.main, rt.io);
  std::vector<std::string> written;
  bool settled = false;
  Task<void> waiter;
  rt.main.enqueue([&] {
    EXPECT_FALSE(chain.isWriting());
    chain.enqueue([&] { written.push_back("a"); });
    chain.enqueue([&]() -> Task<void> {
      // A job with a step on the main actor keeps its turn.
      co_await resumeOn(rt.main);
      written.push_back("b on main");
      co_await resumeOn(rt.io);
      written.push_back("b");
    });
    chain.enqueue([&] { throw std::runtime_error("disk full"); });
    chain.enqueue([&] { written.push_back("d"); });
    EXPECT_TRUE(chain.isWriting());
    waiter = [](WriteChain& c, bool& flag) -> Task<void> {
      Task<void> done = c.settled();
      co_await done;
      flag = true;
    }(chain, settled);
  });
  rt.main.drain();
  // Nothing runs until the lane does, and one job at a time.
  EXPECT_TRUE(written.empty());
  while (rt.io.runOne() || rt.main.drain() > 0) {
    if (!settled) {
      EXPECT_TRUE(chain.isWriting());
    }
  }
  rt.settle();
  EXPECT_EQ(written, (std::vector<std::string>{"a", "b on main", "b", "d"}));
  EXPECT_TRUE(settled);
  EXPECT_FALSE(chain.isWriting());
}

TEST(WriteChainTest, SettledOfAnEmptyChainIsReadyAndALaterJobMakesItWaitAgain) {
  tsr::testing::ManualRuntime rt;
  WriteChain chain(rt.main, rt.io);
  EXPECT_TRUE(chain.settled().isReady());
  rt.main.enqueue([&] { chain.enqueue([] {}); });
  rt.main.drain();
  EXPECT_FALSE(chain.settled().isReady());
  rt.settle();
  EXPECT_TRUE(chain.settled().isReady());
}

}  // namespace
}  // namespace tsr
