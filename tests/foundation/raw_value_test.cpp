/*
 * Tests a table class that does its own lookups: rawValue goes from enum value to text,
 * fromRawValue goes back, and entries exposes the rows.
 */
#include "core/foundation/raw_value.h"

#include <gtest/gtest.h>

namespace tsr {
namespace {

enum class Shade { light, dark, unlisted };

constexpr RawValueTable<Shade, 2> kShades({{
    {Shade::light, "light"},
    {Shade::dark, "dark_grey"},
}});

TEST(RawValueTableTest, EveryCaseRoundTripsThroughItsText) {
  for (const auto& [shade, text] : kShades.entries()) {
    EXPECT_EQ(kShades.rawValue(shade), text);
    EXPECT_EQ(kShades.fromRawValue(text), shade) << text;
  }
}

TEST(RawValueTableTest, UnknownCasesAndTextsGiveTheFallbackOrNothing) {
  EXPECT_EQ(kShades.rawValue(Shade::unlisted), "");
  EXPECT_EQ(kShades.rawValue(Shade::unlisted, "light"), "light");
  // Only an exact match counts: other case, a mere prefix such as dark, or a trailing space gives
  // nothing.
  for (std::string_view raw : {"", "Light", "dark", "dark_grey "}) {
    EXPECT_FALSE(kShades.fromRawValue(raw).has_value()) << raw;
  }
  // Six characters including the NUL, so this differs from the five of light.
  EXPECT_FALSE(kShades.fromRawValue(std::string_view("light\0", 6)).has_value());
  static_assert(kShades.fromRawValue("dark_grey") == Shade::dark);
}

}  // namespace
}  // namespace tsr
