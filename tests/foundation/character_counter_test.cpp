#include "core/foundation/character_counter.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <thread>
#include <vector>

namespace tsr {
namespace {

struct Case {
  std::string_view text;
  int64_t characters;
};

constexpr std::array<Case, 14> kCases{{
    {"", 0},
    {"abc", 3},
    {"a\r\nb", 3},  // CR LF is one character
    {"a\n\rb", 4},  // LF CR is two
    {"\r\r\n", 2},
    {"\t \x7F", 3},  // controls are characters of their own
    {"e\u0301", 1},
    {"A\u030A\u0323x", 2},
    {"\u00E9t\u00E9", 3},
    {"\U0001F469\u200D\U0001F469\u200D\U0001F467", 1},
    {"\U0001F44D\U0001F3FD", 1},            // a skin-tone modifier joins its emoji
    {"\U0001F1E9\U0001F1EA\U0001F1EB", 2},  // a flag, then a lone indicator
    {"\u1100\u1161\u11A8", 1},              // a Hangul syllable from its jamo
    {"a\r\n\u00E9\r\n", 4},
}};

TEST(CharacterCounterTest, CountsUserPerceivedCharacters) {
  CharacterCounter counter;
  for (const Case& c : kCases) EXPECT_EQ(counter.count(c.text), c.characters) << c.text;
}

// The ends agree with the count on every well-formed case, and each piece
// between two ends counts as one character.
TEST(CharacterCounterTest, CharacterEndsCutTextsIntoCharacters) {
  CharacterCounter counter;
  for (const Case& c : kCases) {
    const std::vector<uint32_t> ends = characterEnds(c.text);
    ASSERT_EQ(static_cast<int64_t>(ends.size()), c.characters) << c.text;
    uint32_t begin = 0;
    for (uint32_t end : ends) {
      ASSERT_GT(end, begin);
      EXPECT_EQ(counter.count(c.text.substr(begin, end - begin)), 1) << c.text;
      begin = end;
    }
    EXPECT_EQ(begin, c.text.size());
  }
}

TEST(CharacterCounterTest, IllFormedBytesCountAsCharacters) {
  CharacterCounter counter;
  EXPECT_EQ(counter.count("a\xFF"
                          "b"),
            3);
  EXPECT_EQ(counter.count("\xC3"), 1);  // a lead byte cut off
}

// Each counter has its own iterator, so counters on many threads agree.
TEST(CharacterCounterTest, CountersOnManyThreadsAgree) {
  std::vector<std::thread> threads;
  std::array<int64_t, 4> mismatches{};
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&mismatches, t] {
      CharacterCounter counter;
      for (int round = 0; round < 200; ++round) {
        for (const Case& c : kCases) mismatches[t] += counter.count(c.text) != c.characters;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, (std::array<int64_t, 4>{}));
}

}  // namespace
}  // namespace tsr
