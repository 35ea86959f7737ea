#include "core/document/title_path.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace tsr {
namespace {

TEST(TitlePathTest, ViaRawValuesRoundTripAndNothingElseDecodes) {
  EXPECT_EQ(kAllTitlePathVias,
            (std::array<TitlePathVia, 2>{TitlePathVia::hover, TitlePathVia::click}));
  EXPECT_EQ(rawValue(TitlePathVia::hover), "hover");
  EXPECT_EQ(rawValue(TitlePathVia::click), "click");
  for (TitlePathVia via : kAllTitlePathVias)
    EXPECT_EQ(titlePathViaFromRawValue(rawValue(via)), via);
  for (std::string_view text : {"Hover", "CLICK", "clicked", " hover", ""}) {
    EXPECT_EQ(titlePathViaFromRawValue(text), std::nullopt) << text;
  }
}

TEST(TitlePathTest, ItemsAreEqualInCaseAndLevel) {
  EXPECT_EQ(TitlePathItem::reveal(2), TitlePathItem::reveal(2));
  EXPECT_NE(TitlePathItem::reveal(2), TitlePathItem::reveal(3));
  EXPECT_NE(TitlePathItem::reveal(0), TitlePathItem::copyPath());
  EXPECT_NE(TitlePathItem::copyPath(), TitlePathItem::saveAs());
  EXPECT_EQ(TitlePathItem::saveAs(), TitlePathItem::saveAs());
  EXPECT_EQ(TitlePathItem::reveal(4).kind(), TitlePathItem::Case::reveal);
  EXPECT_EQ(std::get<TitlePathItem::Reveal>(TitlePathItem::reveal(4).value).level, 4);
}

}  // namespace
}  // namespace tsr
