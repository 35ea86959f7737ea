#include "core/foundation/write_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/manual_runtime.h"

namespace tsr {
namespace {

// Runs queue() on the main actor, then the lane and the main actor a step
// at a time: nothing is written before the lane runs, and the chain is
// writing until its settled() ends, and idle then.
void runChain(tsr::testing::ManualRuntime& rt, WriteChain& chain,
              const std::vector<std::string>& written, const std::function<void()>& queue) {
  bool settled = false;
  Task<void> waiter;
  rt.main.enqueue([&] {
    queue();
    EXPECT_TRUE(chain.isWriting());
    waiter = [](WriteChain& c, bool& flag) -> Task<void> {
      Task<void> done = c.settled();
      co_await done;
      flag = true;
    }(chain, settled);
  });
  rt.main.drain();
  EXPECT_TRUE(written.empty());
  while (rt.io.runOne() || rt.main.drain() > 0) {
    if (!settled) {
      EXPECT_TRUE(chain.isWriting());
    }
  }
  rt.settle();
  EXPECT_TRUE(settled);
  EXPECT_FALSE(chain.isWriting());
}

TEST(WriteChainTest, WritesRunInOrderOnTheLaneAndSettledWaitsForTheLast) {
  tsr::testing::ManualRuntime rt;
  WriteChain chain(rt.main, rt.io);
  std::vector<std::string> written;
  runChain(rt, chain, written, [&] {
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
  });
  EXPECT_EQ(written, (std::vector<std::string>{"a", "b on main", "b", "d"}));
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

// A job of enqueueLatest() waiting is replaced by the next such job; a plain
// job queued behind it keeps it in place.
TEST(WriteChainTest, ALatestJobWaitingIsReplacedAndTheRestKeepTheirOrder) {
  tsr::testing::ManualRuntime rt;
  WriteChain chain(rt.main, rt.io);
  std::vector<std::string> written;
  const auto latest = [&](std::string name) {
    chain.enqueueLatest([&written, name] { written.push_back(name); });
  };
  runChain(rt, chain, written, [&] {
    latest("a");  // nothing before it: it runs
    EXPECT_FALSE(chain.latestWaits());
    latest("b");
    EXPECT_TRUE(chain.latestWaits());
    chain.enqueueLatest([&written] {
      written.push_back("c");
      throw std::runtime_error("disk full");
    });
    chain.enqueue([&written] { written.push_back("d"); });
    EXPECT_FALSE(chain.latestWaits());  // c keeps its place before d
    latest("e");
    latest("f");
    EXPECT_TRUE(chain.latestWaits());
    EXPECT_EQ(chain.queued(), 4u);  // a, c, d, f: a replaced job took its turn
  });
  EXPECT_EQ(written, (std::vector<std::string>{"a", "c", "d", "f"}));
  EXPECT_FALSE(chain.latestWaits());
}

// The waiting job is taken in the main actor's turn that ends the one before,
// so no lane step lies between a write's end and the next one's start.
TEST(WriteChainTest, ALatestJobStartsAsTheOneBeforeEndsOnTheMainActor) {
  tsr::testing::ManualRuntime rt;
  rt.main.bindToCurrentThread();
  WriteChain chain(rt.main, rt.io);
  std::vector<std::string> written;
  chain.enqueueLatest([&]() -> Task<void> {
    written.push_back("a");
    co_await resumeOn(rt.main);
    written.push_back("a on main");
    throw std::runtime_error("reported on main");
  });
  chain.enqueueLatest([&written] { written.push_back("b"); });
  ASSERT_TRUE(rt.io.runOne());
  EXPECT_TRUE(chain.latestWaits());
  rt.runMain();
  EXPECT_EQ(written, (std::vector<std::string>{"a", "a on main"}));
  EXPECT_FALSE(chain.latestWaits());  // b runs now
  EXPECT_EQ(rt.io.pending(), 1u);
  EXPECT_TRUE(chain.isWriting());

  // A dropped job passes its turn with nothing run.
  chain.enqueueLatest([&written] { written.push_back("c"); });
  chain.dropLatest();
  EXPECT_FALSE(chain.latestWaits());
  rt.settle();
  EXPECT_EQ(written, (std::vector<std::string>{"a", "a on main", "b"}));
  EXPECT_FALSE(chain.isWriting());
}

TEST(WriteChainTest, DrainedWaitsForAJobQueuedMeanwhileAndSettledDoesNot) {
  tsr::testing::ManualRuntime rt;
  rt.main.bindToCurrentThread();
  WriteChain chain(rt.main, rt.io);
  EXPECT_TRUE(chain.drained().isReady());
  chain.enqueueLatest([] {});
  const Task<void> settled = chain.settled();
  const Task<void> drained = chain.drained();
  chain.enqueueLatest([] {});  // behind the running one
  ASSERT_TRUE(rt.io.runOne());
  rt.runMain();
  EXPECT_TRUE(settled.isReady());
  EXPECT_FALSE(drained.isReady());
  EXPECT_TRUE(chain.isWriting());
  rt.settle();
  EXPECT_TRUE(drained.isReady());
  EXPECT_FALSE(chain.isWriting());
  EXPECT_TRUE(chain.drained().isReady());
}

}  // namespace
}  // namespace tsr
