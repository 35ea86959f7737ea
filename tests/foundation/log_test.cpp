#include "core/foundation/log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>

namespace tsr {
namespace {

TEST(LogTest, KeepsTheNewest500LinesInOrder) {
  Log::clear();
  for (int i = 1; i <= 1000; ++i) Log::logg("line " + std::to_string(i));
  auto lines = Log::lines();
  ASSERT_EQ(lines.size(), Log::capacity);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string expected = " line " + std::to_string(501 + i);
    EXPECT_EQ(lines[i].substr(lines[i].size() - expected.size()), expected);
  }
  Log::clear();
  Log::logg("only");
  EXPECT_EQ(Log::lines().size(), 1u);
}

TEST(LogTest, LineIsUtcSecondStampThenMessage) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  Log::clear();
  Log::logg("Owner: a: b\nc");
  auto line = Log::lines().at(0);
  // YYYY-MM-DDTHH:MM:SSZ, then one space and the message unchanged.
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ ";
  ASSERT_EQ(line.size(), shape.size() + std::string("Owner: a: b\nc").size()) << line;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    } else {
      EXPECT_EQ(line[i], shape[i]) << line;
    }
  }
  EXPECT_EQ(line.substr(shape.size()), "Owner: a: b\nc");
  unsetenv("TZ");
  tzset();
}

TEST(LogTest, ConcurrentWritersLoseNothingBelowCapacity) {
  Log::clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) Log::logg("x");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Log::lines().size(), 400u);
}

}  // namespace
}  // namespace tsr
