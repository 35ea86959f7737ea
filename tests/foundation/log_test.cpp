/*
 * Tests how many lines Log keeps, what a line looks like, writing from several threads, and how
 * outside text is made into one line. The stored lines are shared by the whole process, so each
 * test that logs clears them first and reads them back through Log::lines.
 */
#include "core/foundation/log.h"

#include <gtest/gtest.h>

#include <time.h>

#include <array>
#include <ctime>
#include <string>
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

// With utc false this gives local time under the same Z suffix, which is the wrong stamp the test
// below rules out.
std::string stampOf(time_t seconds, bool utc) {
  struct tm parts {};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

TEST(LogTest, LineIsUtcSecondStampThenMessage) {
  // A zone that is never at UTC's offset, so a local stamp cannot pass.
  setenv("TZ", "America/New_York", 1);
  // localtime_r need not read TZ again by itself, so the change is made known here.
  tzset();
  Log::clear();
  const time_t before = time(nullptr);
  Log::logg("Owner: a: b\nc");
  const time_t after = time(nullptr);
  const std::string line = Log::lines().at(0);
  const size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << line;
  const std::string stamp = line.substr(0, space);
  bool utcSecond = false;
  // The clock may move to the next second around the logg call, so each second from before to
  // after is accepted.
  for (time_t t = before; t <= after; ++t) {
    utcSecond = utcSecond || stamp == stampOf(t, true);
    EXPECT_NE(stamp, stampOf(t, false));
  }
  EXPECT_TRUE(utcSecond) << line << " logged between " << stampOf(before, true) << " and "
                         << stampOf(after, true);
  // The message keeps its own spaces, colons and line break; only the first space separates it
  // from the stamp.
  EXPECT_EQ(line.substr(space + 1), "Owner: a: b\nc");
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
  // 4 threads times 100 lines stays below the 500 kept, so a smaller count would mean a lost
  // write.
  EXPECT_EQ(Log::lines().size(), 400u);
}

// A server's text in the log: one line, readable, never cut inside a character.
TEST(LogTest, OneLineOfOutsideText) {
  struct Case {
    std::string text;
    size_t limit;
    std::string line;
  };
  // Each control character or Unicode line break becomes one space, so \r\t gives two. The stray
  // \xFF and the cut-off \xC3 each give U+FFFD. The limit counts characters, not bytes: two
  // accented letters of two bytes each fit a limit of 2.
  const std::array<Case, 6> cases{{
      {"a\nb\r\tc\x7F", 10, "a b  c "},
      {"x\xC2\x85y\xE2\x80\xA8z", 10, "x y z"},  // NEL, line separator
      {"bad \xFF\xC3", 10, "bad \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"abcdef", 3, "abc"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"e\xCC\x81x", 1, "e\xCC\x81"},  // a letter and its accent are one character
  }};
  for (const Case& c : cases) EXPECT_EQ(Log::oneLine(c.text, c.limit), c.line) << c.text;
}

}  // namespace
}  // namespace tsr
