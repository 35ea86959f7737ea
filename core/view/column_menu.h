#pragma once

// The column menu's entries and the filter editor's pages, with their menu
// titles and the query-language hint of each view entry.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tsr {

// How the column menu was opened.
enum class ColumnMenuVia { button, rightClick };

// "button", "right_click".
std::string_view rawValue(ColumnMenuVia via);
std::optional<ColumnMenuVia> columnMenuViaFromRawValue(std::string_view raw);

enum class ColumnMenuItem { sortAscending, sortDescending, filter, hide };

inline constexpr std::array<ColumnMenuItem, 4> kAllColumnMenuItems = {
    ColumnMenuItem::sortAscending, ColumnMenuItem::sortDescending, ColumnMenuItem::filter,
    ColumnMenuItem::hide};

// "sort_asc", "sort_desc", "filter", "hide".
std::string_view rawValue(ColumnMenuItem item);
std::optional<ColumnMenuItem> columnMenuItemFromRawValue(std::string_view raw);
std::string_view title(ColumnMenuItem item);
// The same action in the query language; the name goes in as it is, unquoted.
std::string hint(ColumnMenuItem item, std::string_view columnName);

enum class ColumnEditItem { insertLeft, insertRight, remove, rename };

inline constexpr std::array<ColumnEditItem, 4> kAllColumnEditItems = {
    ColumnEditItem::insertLeft, ColumnEditItem::insertRight, ColumnEditItem::remove,
    ColumnEditItem::rename};

// "insert_columns_left", "insert_columns_right", "delete_columns", "rename".
std::string_view rawValue(ColumnEditItem item);
std::optional<ColumnEditItem> columnEditItemFromRawValue(std::string_view raw);
std::string_view title(ColumnEditItem item);

// The filter editor's pages: pick from distinct values, or a comparison.
enum class FilterEditorMode { values, condition };

// "values", "condition".
std::string_view rawValue(FilterEditorMode mode);
std::optional<FilterEditorMode> filterEditorModeFromRawValue(std::string_view raw);

}  // namespace tsr
