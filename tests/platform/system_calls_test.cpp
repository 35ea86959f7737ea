/*
 * Checks that system calls go through a replaceable object: constructing an injector puts it in
 * force, destroying it brings back the one before, and chosen calls fail by their count.
 */
#include "core/platform/system_calls.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

#include "support/fault_injection.h"

namespace tsr {
namespace {

using testing::Call;
using testing::FaultInjector;

TEST(SystemCallsTest, ScopesNestAndRestoreTheCallsInForce) {
  SystemCalls& real = systemCalls();
  {
    FaultInjector outer;
    EXPECT_EQ(&systemCalls(), &outer);
    {
      FaultInjector inner;
      EXPECT_EQ(&systemCalls(), &inner);
    }
    EXPECT_EQ(&systemCalls(), &outer);
  }
  EXPECT_EQ(&systemCalls(), &real);
}

TEST(SystemCallsTest, InjectorFailsTheChosenCallsAndPassesTheRest) {
  FaultInjector faults;
  // Of the five calls below, the first gets ENOENT, the second and third get EACCES, and the last
  // two succeed.
  faults.fail(Call::access, EACCES, 2, 2).failAt(0, ENOENT);
  std::array<int, 5> errnos{};
  for (int& e : errnos) {
    errno = 0;
    e = systemCalls().access("/", F_OK) == 0 ? 0 : errno;
  }
  EXPECT_EQ(errnos, (std::array<int, 5>{ENOENT, EACCES, EACCES, 0, 0}));
  EXPECT_EQ(faults.count(Call::access), 5);
  // The -1 sets no end to the failures, so both calls below fail.
  faults.fail(Call::mkdtemp, EROFS, 1, -1);
  char pattern[] = "/tmp/never-XXXXXX";
  EXPECT_EQ(systemCalls().mkdtemp(pattern), nullptr);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(systemCalls().mkdtemp(pattern), nullptr);
}

}  // namespace
}  // namespace tsr
