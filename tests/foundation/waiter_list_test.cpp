/*
 * Parks coroutines on a waiter list and checks when they go on after resumeAll() or after the list
 * is destroyed. Work is queued on a main actor that runs only when the test calls runMain(), so
 * the order of the log shows whether a waiter ran inside the step that resumed it or after that
 * step.
 */
#include "core/foundation/waiter_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/manual_runtime.h"

namespace tsr {
namespace {

Task<void> waitIn(WaiterList& list, std::vector<std::string>& log, std::string name) {
  co_await list.wait();
  log.push_back(name);
}

TEST(WaiterListTest, WaitersResumeInArrivalOrderAfterTheCurrentStep) {
  tsr::testing::ManualRuntime rt;
  WaiterList list(rt.main);
  std::vector<std::string> log;
  rt.main.enqueue([&] {
    (void)waitIn(list, log, "first");
    (void)waitIn(list, log, "second");
  });
  rt.runMain();
  EXPECT_EQ(list.count(), 2u);
  rt.main.enqueue([&] {
    list.resumeAll();
    log.push_back("settled");  // the step that resumed them ends first
    (void)waitIn(list, log, "later");  // waits for the next settling
  });
  rt.runMain();
  EXPECT_EQ(log, (std::vector<std::string>{"settled", "first", "second"}));
  EXPECT_EQ(list.count(), 1u);
  rt.main.enqueue([&] { list.resumeAll(); });
  rt.runMain();
  EXPECT_EQ(log.back(), "later");
  EXPECT_EQ(list.count(), 0u);
}

TEST(WaiterListTest, DroppingTheListResumesWhoStillWaits) {
  tsr::testing::ManualRuntime rt;
  auto list = std::make_unique<WaiterList>(rt.main);
  std::vector<std::string> log;
  Task<void> waiter;
  // The task is kept outside the step, so isReady() can still be asked after the list is gone.
  rt.main.enqueue([&] { waiter = waitIn(*list, log, "resumed"); });
  rt.runMain();
  list.reset();
  rt.runMain();
  EXPECT_TRUE(waiter.isReady());
  EXPECT_EQ(log, (std::vector<std::string>{"resumed"}));
}

}  // namespace
}  // namespace tsr
