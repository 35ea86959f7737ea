/*
 * Tests the free functions that search a constexpr table of enum values and texts in both
 * directions, at run time and in static_assert.
 */
#include "core/foundation/raw_value_table.h"

#include <gtest/gtest.h>

namespace tsr {
namespace {

// unlisted has no row in kShades, which makes it the value that the table cannot name.
enum class Shade { light, dark, unlisted };

constexpr RawValueTable<Shade, 2> kShades{{
    {Shade::light, "light"},
    {Shade::dark, "dark_grey"},
}};

TEST(RawValueTableTest, EveryCaseRoundTripsThroughItsText) {
  for (const auto& [shade, text] : kShades) {
    EXPECT_EQ(rawValueIn(kShades, shade), text);
    EXPECT_EQ(valueIn(kShades, text), shade) << text;
  }
  static_assert(casesOf(kShades) == std::array{Shade::light, Shade::dark});
}

TEST(RawValueTableTest, UnknownCasesAndTextsGiveTheFallbackOrNothing) {
  EXPECT_EQ(rawValueIn(kShades, Shade::unlisted), "");
  EXPECT_EQ(rawValueIn(kShades, Shade::unlisted, "light"), "light");
  // A listed value ignores the fallback.
  EXPECT_EQ(rawValueIn(kShades, Shade::dark, "light"), "dark_grey");
  for (std::string_view raw : {"", "Light", "dark", "dark_grey "}) {
    EXPECT_FALSE(valueIn(kShades, raw).has_value()) << raw;
  }
  // The explicit length keeps the NUL in the view; a comparison that stopped there would accept it
  // as light.
  EXPECT_FALSE(valueIn(kShades, std::string_view("light\0", 6)).has_value());
  static_assert(valueIn(kShades, "dark_grey") == Shade::dark);
}

}  // namespace
}  // namespace tsr
