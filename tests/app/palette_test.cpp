/*
 * Checks the colour table and the contrast formula applied to it. A token and an appearance select
 * a hex string, the same colour is available as red, green and blue fractions, and those fractions
 * feed the contrast ratio. The listed text and background pairs are run through the ratio in both
 * appearances. Token names and the alignment badge are plain lookups with their own checks.
 */
#include "core/app/palette.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/view/column_settings.h"

namespace tsr {
namespace {

// Small bytes keep their leading zero: the last byte of the light warn colour is 0 and prints as
// 00.
TEST(PaletteTest, HexIsZeroPaddedAndRgbTakesTheBytes) {
  const std::vector<std::tuple<PaletteToken, Appearance, std::string>> hexes = {
      {PaletteToken::paper, Appearance::light, "#ecf0ea"},
      {PaletteToken::paper, Appearance::dark, "#111714"},
      {PaletteToken::onPen, Appearance::light, "#ffffff"},
      {PaletteToken::onPen, Appearance::dark, "#0e1420"},
      {PaletteToken::warn, Appearance::light, "#855600"},
      {PaletteToken::redTint, Appearance::dark, "#3b201d"},
  };
  for (const auto& [token, appearance, hex] : hexes) {
    EXPECT_EQ(Palette::hex(token, appearance), hex) << rawValue(token);
  }
  EXPECT_EQ(Palette::rgb(PaletteToken::onPen, Appearance::light), (RGB{1, 1, 1}));
  const RGB warn = Palette::rgb(PaletteToken::warn, Appearance::light);
  // Each byte is divided by 255, so 0x85 becomes 133 / 255 and white becomes exactly 1 in each
  // channel.
  EXPECT_EQ(warn, (RGB{0x85 / 255.0, 0x56 / 255.0, 0}));
  // Every token has its own row in both appearances, seven characters each.
  std::set<std::string> seen;
  for (PaletteToken token : kAllPaletteTokens) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
      const std::string hex = Palette::hex(token, appearance);
      EXPECT_EQ(hex.size(), 7u) << rawValue(token);
      seen.insert(hex);
    }
  }
  // Twenty tokens in two appearances give 40 strings, so a colour used twice, even across
  // appearances, would lower the count.
  EXPECT_EQ(seen.size(), 40u);
}

TEST(PaletteTest, TokensRoundTripByTheirCaseNames) {
  ASSERT_EQ(kAllPaletteTokens.size(), 20u);
  EXPECT_EQ(kAllPaletteTokens.front(), PaletteToken::paper);
  EXPECT_EQ(kAllPaletteTokens.back(), PaletteToken::redTint);
  for (PaletteToken token : kAllPaletteTokens) {
    EXPECT_EQ(paletteTokenFromRawValue(rawValue(token)), token) << rawValue(token);
  }
  EXPECT_EQ(rawValue(PaletteToken::penTint), "penTint");
  // Names match exactly: another case, an underscore, an empty text or an unknown token gives
  // none.
  for (const char* text : {"PenTint", "pen_tint", "", "ink4"}) {
    EXPECT_EQ(paletteTokenFromRawValue(text), std::nullopt) << text;
  }
}

TEST(PaletteTest, ContrastIsSymmetricFromOneToTwentyOne) {
  const RGB white{1, 1, 1};
  const RGB black{0, 0, 0};
  // White has luminance 1 and black 0, so the ratio is (1 + 0.05) / (0 + 0.05) = 21. The lighter
  // colour goes on top whichever comes first, which makes the order of arguments irrelevant.
  EXPECT_DOUBLE_EQ(Palette::contrast(white, black), 21);
  EXPECT_DOUBLE_EQ(Palette::contrast(black, white), 21);
  EXPECT_DOUBLE_EQ(Palette::contrast(white, white), 1);
  // Just below and above the sRGB threshold 0.04045, and a mid grey.
  EXPECT_DOUBLE_EQ(Palette::contrast(RGB{0.04, 0.04, 0.04}, black),
                   (0.04 / 12.92 + 0.05) / 0.05);
  // Above the threshold the curve is a power: ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.2140, and
  // (0.2140 + 0.05) / 0.05 gives about 5.28.
  EXPECT_NEAR(Palette::contrast(RGB{0.5, 0.5, 0.5}, black), 5.2808, 1e-3);
  // This loop checks the bounds and symmetry of the formula on real colours. It sets no minimum
  // for readable text.
  for (const Palette::TextPair& pair : Palette::textPairs) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
      const RGB text = Palette::rgb(pair.text, appearance);
      const RGB background = Palette::rgb(pair.background, appearance);
      const double ratio = Palette::contrast(text, background);
      EXPECT_DOUBLE_EQ(ratio, Palette::contrast(background, text));
      EXPECT_GE(ratio, 1);
      EXPECT_LE(ratio, 21);
    }
  }
  ASSERT_EQ(Palette::textPairs.size(), 24u);
  // Two fixed positions guard the order of the pairs, and the last one also marks the end of the
  // list.
  EXPECT_EQ(Palette::textPairs[15], (Palette::TextPair{PaletteToken::onPen, PaletteToken::pen}));
  EXPECT_EQ(Palette::textPairs[23], (Palette::TextPair{PaletteToken::ink, PaletteToken::warnTint}));
}

TEST(PaletteTest, TypeBadgeOfAnAlignment) {
  EXPECT_EQ(TypeBadge::text(ColumnAlignment::trailing), "123");
  EXPECT_EQ(TypeBadge::text(ColumnAlignment::leading), "abc");
}

}  // namespace
}  // namespace tsr
