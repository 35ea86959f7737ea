#pragma once

// The host's own menu items, each reported to telemetry by its raw value.

#include <array>
#include <optional>
#include <string_view>

#include "core/foundation/raw_value_table.h"

namespace tsr {

// `new_` is the item "new" (a keyword in C++).
enum class MenuItemID {
  about, hide, hideOthers, showAll, quit,
  new_, open, save, saveAs, drafts, close,
  undo, redo, cut, copy, paste, selectAll,
  minimize, zoom, bringAllToFront,
  insertRowsAbove, insertRowsBelow, insertColumnsLeft, insertColumnsRight,
  deleteRows, deleteColumns,
};

// The items with their raw values, in declaration order.
inline constexpr RawValueTable<MenuItemID, 26> kMenuItems = {{
    {MenuItemID::about, "about"},
    {MenuItemID::hide, "hide"},
    {MenuItemID::hideOthers, "hide_others"},
    {MenuItemID::showAll, "show_all"},
    {MenuItemID::quit, "quit"},
    {MenuItemID::new_, "new"},
    {MenuItemID::open, "open"},
    {MenuItemID::save, "save"},
    {MenuItemID::saveAs, "save_as"},
    {MenuItemID::drafts, "drafts"},
    {MenuItemID::close, "close"},
    {MenuItemID::undo, "undo"},
    {MenuItemID::redo, "redo"},
    {MenuItemID::cut, "cut"},
    {MenuItemID::copy, "copy"},
    {MenuItemID::paste, "paste"},
    {MenuItemID::selectAll, "select_all"},
    {MenuItemID::minimize, "minimize"},
    {MenuItemID::zoom, "zoom"},
    {MenuItemID::bringAllToFront, "bring_all_to_front"},
    {MenuItemID::insertRowsAbove, "insert_rows_above"},
    {MenuItemID::insertRowsBelow, "insert_rows_below"},
    {MenuItemID::insertColumnsLeft, "insert_columns_left"},
    {MenuItemID::insertColumnsRight, "insert_columns_right"},
    {MenuItemID::deleteRows, "delete_rows"},
    {MenuItemID::deleteColumns, "delete_columns"},
}};

inline constexpr std::array<MenuItemID, 26> kAllMenuItemIDs = casesOf(kMenuItems);

// "about", "hide_others", "bring_all_to_front", ...
std::string_view rawValue(MenuItemID item);
// Exactly the 26 raw values, case-sensitive; nothing for any other text.
std::optional<MenuItemID> menuItemIDFromRawValue(std::string_view raw);

}  // namespace tsr
