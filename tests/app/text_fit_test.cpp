/*
 * Checks that truncation keeps the longest run of whole characters that fits a width together with
 * a closing ellipsis. One test checks random texts against the offsets from characterEnds and
 * counts how often the measure is called; the other pins the edges in a table. Most widths come
 * from byteWidth, 1.5 per byte, so they can be worked out by hand: the ellipsis has 3 bytes and
 * measures 4.5.
 */
#include "core/app/text_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/character_counter.h"

namespace tsr {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// A width per byte: grows with the text, and makes a character of several
// bytes (or scalars) wider than one letter.
double byteWidth(std::string_view text) { return 1.5 * static_cast<double>(text.size()); }

// Characters of several bytes and scalars: an accent, a skin tone, a flag,
// CR LF, a letter of another script.
constexpr std::array<std::string_view, 8> kCharacters = {
    "a", "Z", "e\xCC\x81", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
    "\r\n", "\xE4\xB8\xAD", " "};

TEST(TextFitTest, CutsToTheMostWholeCharactersThatFitWithTheEllipsis) {
  std::mt19937 random(57);
  // The seed is fixed, so a failing round comes back on the next run.
  for (int round = 0; round < 800; ++round) {
    const int count = static_cast<int>(random() % 40);
    // Every other text plain ASCII, which takes a road of its own.
    const size_t pool = round % 2 == 0 ? kCharacters.size() : 2;
    std::string text;
    for (int i = 0; i < count; ++i) text += kCharacters[random() % pool];
    const double width = static_cast<double>(random() % 80);
    int calls = 0;
    const auto measure = [&](std::string_view piece) {
      ++calls;
      return byteWidth(piece);
    };
    const std::string fitted = TextFit::truncate(text, width, measure);
    const std::vector<uint32_t> ends = characterEnds(text);
    const auto n = static_cast<int64_t>(ends.size());
    SCOPED_TRACE("text \"" + text + "\" width " + std::to_string(width));
    // The allowance is one measure for the whole text, one for the ellipsis and a binary search
    // over the n possible cuts: 8 characters allow 3 + 2 = 5 calls.
    EXPECT_LE(calls, (n > 1 ? static_cast<int>(std::ceil(std::log2(n))) : 0) + 2);
    // A text that fits comes back unchanged even where the ellipsis would not fit: "a" measures
    // 1.5 and stays whole at width 2.
    if (byteWidth(text) <= width) {
      EXPECT_EQ(fitted, text);
      continue;
    }
    if (byteWidth(kEllipsis) > width) {
      EXPECT_EQ(fitted, "");
      continue;
    }
    ASSERT_GE(fitted.size(), kEllipsis.size());
    ASSERT_EQ(fitted.substr(fitted.size() - kEllipsis.size()), kEllipsis);
    const std::string kept = fitted.substr(0, fitted.size() - kEllipsis.size());
    EXPECT_LE(byteWidth(fitted), width);
    ASSERT_EQ(text.compare(0, kept.size(), kept), 0);
    // Whole characters, and one more would not fit (short of the whole text).
    const auto at = std::find(ends.begin(), ends.end(), kept.size());
    ASSERT_TRUE(kept.empty() || at != ends.end());
    // Each entry of ends is the offset just past a character, so index i means i + 1 characters
    // kept.
    const auto keptCount = kept.empty() ? 0 : at - ends.begin() + 1;
    // With n - 1 characters kept, one more would be the whole text, which needs no ellipsis and
    // was already found too wide.
    if (keptCount < n - 1) {
      EXPECT_GT(byteWidth(text.substr(0, ends[static_cast<size_t>(keptCount)]) + kEllipsis), width);
    }
  }
}

TEST(TextFitTest, EdgesOfTheWidthAndOfTheMeasure) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    std::string text;
    double width;
    TextFit::Measure measure;
    std::string expected;
  };
  // In the accent case the text measures 7.5 against 7; "a" and the ellipsis take 6, while adding
  // the accented e would take 10.5. Comparisons with NaN are false, so at a NaN width the text
  // does not count as fitting, nor the ellipsis as too wide.
  const std::vector<Case> cases = {
      {"fits", "abc", 4.5, byteWidth, "abc"},
      {"narrower than the ellipsis", "abcdef", 4, byteWidth, ""},
      {"only the ellipsis", "abcdef", 5, byteWidth, kEllipsis},
      {"one character that does not fit", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 5, byteWidth,
       kEllipsis},
      {"cut before the accent", "ae\xCC\x81z", 7, byteWidth, "a" + kEllipsis},
      {"empty text", "", 1, byteWidth, ""},
      {"empty text that measures wide", "", 2,
       [](std::string_view t) { return t.empty() ? 5.0 : 1.0; }, kEllipsis},
      {"NaN width", "abcdef", nan, byteWidth, kEllipsis},
      {"a measure that never grows", "abcdef", 1, [](std::string_view) { return 1.5; },
       ""},
      {"a measure that jumps at the whole text", "abcdef", 3,
       [](std::string_view t) { return t == "abcdef" ? 100.0 : 1.0; }, "abcde" + kEllipsis},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextFit::truncate(c.text, c.width, c.measure), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace tsr
