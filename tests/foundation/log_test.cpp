#include "core/foundation/log.h"

#include <gtest/gtest.h>

#include <regex>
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
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ Owner: a: b\nc)")))
      << line;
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
