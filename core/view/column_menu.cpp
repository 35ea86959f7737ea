/*
 * Maps the column menu's choices to and from text through constant tables. Each kind of choice has
 * one table of raw values that serves both directions, so what rawValue writes is what the
 * matching FromRawValue function looks up. Titles sit in tables of their own and are only read,
 * while hints are built on demand because they carry the column's name.
 */
#include "core/view/column_menu.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<ColumnMenuVia, 2> kVias{{
    {ColumnMenuVia::button, "button"},
    {ColumnMenuVia::rightClick, "right_click"},
}};

constexpr RawValueTable<ColumnMenuItem, 4> kMenuItems{{
    {ColumnMenuItem::sortAscending, "sort_asc"},
    {ColumnMenuItem::sortDescending, "sort_desc"},
    {ColumnMenuItem::filter, "filter"},
    {ColumnMenuItem::hide, "hide"},
}};
// Stops the build when the table and the list of all items differ, so a change to one must be made
// in the other.
static_assert(casesOf(kMenuItems) == kAllColumnMenuItems);

// Wording for display only: no lookup turns a title back into an item, so it can change without
// affecting the raw values.
constexpr RawValueTable<ColumnMenuItem, 4> kMenuTitles{{
    {ColumnMenuItem::sortAscending, "Sort ascending"},
    {ColumnMenuItem::sortDescending, "Sort descending"},
    {ColumnMenuItem::filter, "Filter\u2026"},
    {ColumnMenuItem::hide, "Hide column"},
}};

constexpr RawValueTable<ColumnEditItem, 4> kEditItems{{
    {ColumnEditItem::insertLeft, "insert_columns_left"},
    {ColumnEditItem::insertRight, "insert_columns_right"},
    {ColumnEditItem::remove, "delete_columns"},
    {ColumnEditItem::rename, "rename"},
}};
// The same build-time tie as for the view items, here between the edit items and their raw values.
static_assert(casesOf(kEditItems) == kAllColumnEditItems);

constexpr RawValueTable<ColumnEditItem, 4> kEditTitles{{
    {ColumnEditItem::insertLeft, "Insert columns left"},
    {ColumnEditItem::insertRight, "Insert columns right"},
    {ColumnEditItem::remove, "Delete columns"},
    {ColumnEditItem::rename, "Rename\u2026"},
}};

constexpr RawValueTable<FilterEditorMode, 2> kModes{{
    {FilterEditorMode::values, "values"},
    {FilterEditorMode::condition, "condition"},
}};

}  // namespace

std::string_view rawValue(ColumnMenuVia via) { return rawValueIn(kVias, via); }
std::optional<ColumnMenuVia> columnMenuViaFromRawValue(std::string_view raw) { return valueIn(kVias, raw); }

std::string_view rawValue(ColumnMenuItem item) { return rawValueIn(kMenuItems, item); }
// An optional result, since the text may name no item.
std::optional<ColumnMenuItem> columnMenuItemFromRawValue(std::string_view raw) {
  return valueIn(kMenuItems, raw);
}
std::string_view title(ColumnMenuItem item) { return rawValueIn(kMenuTitles, item); }

// For a column named price, sortDescending gives "sort by price desc" and filter gives "where
// price" followed by an ellipsis in place of the condition.
std::string hint(ColumnMenuItem item, std::string_view columnName) {
  const std::string name(columnName);
  switch (item) {
    case ColumnMenuItem::sortAscending: return "sort by " + name;
    case ColumnMenuItem::sortDescending: return "sort by " + name + " desc";
    case ColumnMenuItem::filter: return "where " + name + " \u2026";
    case ColumnMenuItem::hide: return "hide " + name;
  }
  // Reached only by a value outside the four enumerators; with no default in the switch, compilers
  // can warn about an unhandled item.
  return {};
}

std::string_view rawValue(ColumnEditItem item) { return rawValueIn(kEditItems, item); }
std::optional<ColumnEditItem> columnEditItemFromRawValue(std::string_view raw) {
  return valueIn(kEditItems, raw);
}
std::string_view title(ColumnEditItem item) { return rawValueIn(kEditTitles, item); }

std::string_view rawValue(FilterEditorMode mode) { return rawValueIn(kModes, mode); }
std::optional<FilterEditorMode> filterEditorModeFromRawValue(std::string_view raw) {
  return valueIn(kModes, raw);
}

}  // namespace tsr
