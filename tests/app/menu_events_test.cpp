/*
 * Pins the names under which menu choices are reported. Menu items map to raw strings and back,
 * and the first test walks the full list to show that the mapping loses nothing. The second test
 * sends choices to a recorder: a known item is reported by its raw string, while a system action
 * is reported as "system" with its selector text cleaned first.
 */
#include "core/app/menu_events.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/recording_telemetry.h"

namespace tsr {
namespace {

using Event = RecordingTelemetry::Event;

TEST(MenuItemIDTest, RawValuesAreExactAndRoundTrip) {
  const std::vector<std::pair<MenuItemID, const char*>> samples = {
      {MenuItemID::about, "about"},
      {MenuItemID::hideOthers, "hide_others"},
      {MenuItemID::new_, "new"},
      {MenuItemID::saveAs, "save_as"},
      {MenuItemID::bringAllToFront, "bring_all_to_front"},
      {MenuItemID::insertColumnsRight, "insert_columns_right"},
      {MenuItemID::deleteColumns, "delete_columns"},
  };
  for (const auto& [item, raw] : samples) {
    EXPECT_EQ(rawValue(item), raw);
    EXPECT_EQ(menuItemIDFromRawValue(raw), item) << raw;
  }
  ASSERT_EQ(kAllMenuItemIDs.size(), 26u);
  EXPECT_EQ(kAllMenuItemIDs.front(), MenuItemID::about);
  // Positions are pinned as well as membership, so reordering the list fails here.
  EXPECT_EQ(kAllMenuItemIDs[5], MenuItemID::new_);
  EXPECT_EQ(kAllMenuItemIDs.back(), MenuItemID::deleteColumns);
  std::set<std::string_view> raws;
  for (MenuItemID item : kAllMenuItemIDs) {
    raws.insert(rawValue(item));
    EXPECT_EQ(menuItemIDFromRawValue(rawValue(item)), item) << rawValue(item);
  }
  // A set drops duplicates, so 26 entries from 26 items mean that no two items share a raw string.
  EXPECT_EQ(raws.size(), 26u);
  // Lookup is exact about case, spaces and underscores. The word "system" is no item either, which
  // keeps it free to mark system actions.
  for (const char* text : {"saveAs", "Save_as", "save_as ", "", "new_", "system"}) {
    EXPECT_EQ(menuItemIDFromRawValue(text), std::nullopt) << text;
  }
}

TEST(MenuEventsTest, ChosenItemsAndCleanedSystemActions) {
  RecordingTelemetry telemetry;
  MenuEvents::chosen(MenuItemID::bringAllToFront, telemetry);
  MenuEvents::chosen(MenuItemID::new_, telemetry);
  EXPECT_EQ(telemetry.events(),
            (std::vector<Event>{{"menu_chosen", {{"item", "bring_all_to_front"}}},
                                {"menu_chosen", {{"item", "new"}}}}));

  // Letters, digits and colons of ASCII survive, while underscores, spaces, dots and other signs
  // are dropped. An action with nothing left is still reported, with an empty text.
  const std::vector<std::pair<std::string, std::string>> actions = {
      {"toggleFullScreen:", "toggleFullScreen:"},
      {"performZoom:42", "performZoom:42"},
      {"_private:", "private:"},
      {"make key.window", "makekeywindow"},
      {"caf\xC3\xA9:", "caf:"},                // an accented letter goes whole
      {"\xE6\x97\xA5\xE6\x9C\xAC:x", ":x"},    // so does a non-Latin script
      {"\xF0\x9F\x98\x80ok", "ok"},            // and a scalar of four bytes
      {"", ""},
      {"!@#", ""},
  };
  for (const auto& [action, cleaned] : actions) {
    // A fresh recorder for each action keeps earlier events out of the comparison.
    RecordingTelemetry one;
    MenuEvents::chosenSystem(action, one);
    EXPECT_EQ(one.events(),
              (std::vector<Event>{{"menu_chosen", {{"item", "system"}, {"action", cleaned}}}}))
        << action;
  }
}

}  // namespace
}  // namespace tsr
