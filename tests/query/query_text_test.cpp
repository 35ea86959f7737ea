#include "core/query/query_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/foundation/utf8.h"

namespace tsr {
namespace {

// "a", é (2 bytes), 😀 (4 bytes, two units), a lone continuation byte (one
// U+FFFD) and "b": units 0 a, 1 é, 2-3 😀, 4 bad byte, 5 b, 6 the end.
constexpr std::string_view kMixed = "a\xC3\xA9\xF0\x9F\x98\x80\x80" "b";

TEST(QueryTextTest, ByteOffsetOfUnitsCountsAsLengthDoes) {
  struct Case {
    int64_t units;
    int64_t bytes;
  };
  const std::array<Case, 10> cases = {{
      {-3, 0},
      {0, 0},
      {1, 1},
      {2, 3},
      {3, 3},  // inside the pair: its start
      {4, 7},
      {5, 8},
      {6, 9},
      {7, 9},
      {100, 9},
  }};
  ASSERT_EQ(queryLength(kMixed), 6);
  for (const Case& c : cases) EXPECT_EQ(queryByteOffset(kMixed, c.units), c.bytes) << c.units;
}

TEST(QueryTextTest, EveryCutAtAByteOffsetKeepsWholeScalars) {
  constexpr std::string_view kText = "x\xF0\x9F\x98\x80\xF0\x9F\x91\x8D y\xE2\x89\xA4";
  for (int64_t units = 0; units <= queryLength(kText) + 1; ++units) {
    const int64_t at = queryByteOffset(kText, units);
    const std::string_view prefix = kText.substr(0, static_cast<size_t>(at));
    EXPECT_TRUE(isValidUTF8(prefix)) << units;
    EXPECT_TRUE(isValidUTF8(kText.substr(static_cast<size_t>(at)))) << units;
    // Rounded down, never up.
    EXPECT_LE(queryLength(prefix), units) << units;
    EXPECT_GE(queryLength(prefix), std::min(units, queryLength(kText)) - 1) << units;
  }
}

}  // namespace
}  // namespace tsr
